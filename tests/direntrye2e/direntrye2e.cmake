# From the directory login into a room: pv_meeting's windows in this process against a real
# dirserver, the real katopc it starts joining the testbed room server, all on Xvfb.
kato_test_dir(direntrye2e LABEL e2e XVFB
              LIBS pv_meeting_core test_support_qt dirserver_core roomserver_core)
if(TARGET test_direntrye2e)
  target_sources(test_direntrye2e PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../integration/support/progdir.cpp)
  target_include_directories(test_direntrye2e PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../integration)
endif()
