# The room test of the audio folder runs relay services and the testbed room server as the
# integration tests do.
if(TARGET test_audio AND TARGET roomserver_core)
  target_link_libraries(test_audio PRIVATE roomserver_core)
endif()

# The room client's mixer is plain C++ over libpulse: its source joins the audio tests directly,
# so the test also builds in trees without Qt.
if(TARGET test_audio AND TARGET katopc_models)
  pkg_check_modules(KATO_PULSE_MIXER_TEST REQUIRED IMPORTED_TARGET libpulse)
  target_sources(test_audio PRIVATE ${CMAKE_SOURCE_DIR}/roomclient/pulsemixer.cpp)
  target_link_libraries(test_audio PRIVATE katopc_models PkgConfig::KATO_PULSE_MIXER_TEST)
endif()
