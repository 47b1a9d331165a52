# The relay start tests run the real katops against the testbed room server.
if(TARGET test_gui AND TARGET roomserver_core)
  target_link_libraries(test_gui PRIVATE roomserver_core)
endif()
