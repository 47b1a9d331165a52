# The whole system on one machine: the testbed servers, the directory client's logic, relay services, room client windows and
# processes on Xvfb, a private PulseAudio daemon with null sinks.
if(KATO_WITH_QT)
  kato_test_dir(wholesystem LABEL audio
                LIBS katopc_core test_support_qt roomserver_core relaycore dirserver_core
                     pv_meeting_models test_support_links XVFB)
  if(TARGET test_wholesystem)
    # The room rig of the end-to-end tests and the sound server of the audio tests.
    target_link_libraries(test_wholesystem PRIVATE test_e2e_support test_audio_support)
    # The student enters through pv_meeting, played by the testbed's driver (built before the
    # test's link, as the programs are).
    if(TARGET pvdrive)
      set_property(TARGET test_wholesystem APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:pvdrive>)
    endif()
  endif()
endif()
