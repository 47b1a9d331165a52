# The room test of the audio folder runs relay services and the testbed room server as the
# integration tests do.
if(TARGET test_audio AND TARGET roomserver_core)
  target_link_libraries(test_audio PRIVATE roomserver_core)
endif()
