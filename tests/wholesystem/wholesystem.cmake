# The whole system on one machine: the testbed servers, the directory client's logic, relay services, room client windows and
# processes on Xvfb, a private PulseAudio daemon with null sinks.
if(KATO_WITH_QT)
  kato_test_dir(wholesystem LABEL integration
                LIBS katopc_core test_support_qt roomserver_core relaycore dirserver_core
                     pv_meeting_models XVFB)
  if(TARGET test_wholesystem)
    target_sources(test_wholesystem PRIVATE
      ${CMAKE_CURRENT_SOURCE_DIR}/e2e/support/roomrig.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/integration/support/progdir.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/integration/support/linkdriver.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/audio/support/pulsedaemon.cpp)
    target_include_directories(test_wholesystem PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/e2e
      ${CMAKE_CURRENT_SOURCE_DIR}/integration ${CMAKE_CURRENT_SOURCE_DIR}/audio)
    # The student enters through pv_meeting, played by the testbed's driver.
    if(TARGET pvdrive)
      add_dependencies(test_wholesystem pvdrive)
    endif()
  endif()
endif()
