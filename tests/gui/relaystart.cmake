# The relay start tests run the real katops against the testbed room server, with the
# integration tests' program-directory helpers.
if(TARGET test_gui AND TARGET roomserver_core)
  target_sources(test_gui PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/integration/support/progdir.cpp)
  target_include_directories(test_gui PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/integration)
  target_link_libraries(test_gui PRIVATE roomserver_core)
endif()
