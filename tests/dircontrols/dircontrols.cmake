# The controls' tests share the Qt tests' one QApplication.
if(TARGET test_dircontrols)
  target_link_libraries(test_dircontrols PRIVATE test_support_qt)
endif()
