# The directory core's link tests use the scripted server end of the link's own tests.
if(TARGET test_dircore)
  target_link_libraries(test_dircore PRIVATE test_linkhub_support)
endif()
