# The directory core's link tests use the scripted server end of the link's own tests.
if(TARGET test_dircore)
  target_sources(test_dircore PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/linkhub/support/linkpeer.cpp)
endif()
