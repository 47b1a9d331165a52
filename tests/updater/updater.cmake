# The window tests share the Qt tests' application object.
if(TARGET test_updater)
  target_link_libraries(test_updater PRIVATE test_support_qt)
endif()
