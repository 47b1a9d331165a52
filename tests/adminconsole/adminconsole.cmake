# The administration console's management pages against a directory server in the test
# process, on an X server of its own.
kato_test_dir(adminconsole LABEL gui LIBS pv_meeting_core test_support_qt dirserver_core XVFB)
if(TARGET test_adminconsole)
  target_link_libraries(test_adminconsole PRIVATE test_dirserver_support)
endif()
