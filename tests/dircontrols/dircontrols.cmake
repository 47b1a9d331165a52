# The controls' tests share the room client tests' one QApplication.
if(TARGET test_dircontrols)
  target_sources(test_dircontrols PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../roomclient/support/qt_app.cpp)
endif()
