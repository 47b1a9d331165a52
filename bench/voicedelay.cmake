# The voice delay benchmark runs two relay services and the testbed room server on a private
# sound server, with the process, link and sound helpers of the tests.
if(TARGET bench_voicedelay)
  if(NOT TARGET test_support_links)
    add_subdirectory(${CMAKE_SOURCE_DIR}/tests/support/links
                     ${CMAKE_BINARY_DIR}/bench/support_links)
  endif()
  # The audio tests' helpers: their library where the tree builds the tests, else the sources.
  if(TARGET test_audio_support)
    target_link_libraries(bench_voicedelay PRIVATE test_audio_support)
  else()
    target_sources(bench_voicedelay PRIVATE
      ${CMAKE_SOURCE_DIR}/tests/audio/support/pulsedaemon.cpp
      ${CMAKE_SOURCE_DIR}/tests/audio/support/voicemember.cpp)
    target_include_directories(bench_voicedelay PRIVATE ${CMAKE_SOURCE_DIR}/tests
      ${CMAKE_SOURCE_DIR}/tests/audio)
  endif()
  target_link_libraries(bench_voicedelay PRIVATE roomserver_core test_support_links)
  add_dependencies(bench_voicedelay katops roomserver)
endif()
