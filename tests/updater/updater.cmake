# The window tests share the room client tests' application object.
if(TARGET test_updater)
  target_sources(test_updater PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../roomclient/support/qt_app.cpp)
endif()
