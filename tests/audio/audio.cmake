# The room test of the audio folder runs relay services and the testbed room server as the
# integration tests do.
if(TARGET test_audio AND TARGET roomserver_core)
  target_link_libraries(test_audio PRIVATE roomserver_core)
endif()

# The room client's mixer (katopc_mixer) is plain C++ over libpulse, so the test also builds in
# trees without Qt.
if(TARGET test_audio AND TARGET katopc_mixer)
  target_link_libraries(test_audio PRIVATE katopc_mixer)
endif()
