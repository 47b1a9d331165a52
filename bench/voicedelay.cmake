# The voice delay benchmark runs two relay services and the testbed room server on a private
# sound server, with the process, link and sound helpers of the tests.
if(TARGET bench_voicedelay)
  if(NOT TARGET test_support_links)
    add_subdirectory(${CMAKE_SOURCE_DIR}/tests/support/links
                     ${CMAKE_BINARY_DIR}/bench/support_links)
  endif()
  # The tests' helpers: their libraries where the tree builds the tests, else the sources.
  if(TARGET test_audio_support AND TARGET test_support_roomrelay)
    target_link_libraries(bench_voicedelay PRIVATE test_audio_support test_support_roomrelay)
  else()
    target_sources(bench_voicedelay PRIVATE
      ${CMAKE_SOURCE_DIR}/tests/audio/support/pulsedaemon.cpp
      ${CMAKE_SOURCE_DIR}/tests/audio/support/voicemember.cpp
      ${CMAKE_SOURCE_DIR}/tests/support/room/relaymember.cpp)
    target_include_directories(bench_voicedelay PRIVATE ${CMAKE_SOURCE_DIR}/tests
      ${CMAKE_SOURCE_DIR}/tests/audio)
  endif()
  target_link_libraries(bench_voicedelay PRIVATE roomserver_core test_support_links)
  add_dependencies(bench_voicedelay katops roomserver)
  # It plays real-time sound: it runs with the sound tests, one at a time.
  set_property(TEST bench_voicedelay APPEND PROPERTY LABELS audio)
endif()
