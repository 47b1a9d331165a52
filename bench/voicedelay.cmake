# The voice delay benchmark runs two relay services and the testbed room server on a private
# sound server, with the process, link and sound helpers of the audio tests.
if(TARGET bench_voicedelay)
  target_sources(bench_voicedelay PRIVATE
    ${CMAKE_SOURCE_DIR}/tests/integration/support/linkdriver.cpp
    ${CMAKE_SOURCE_DIR}/tests/integration/support/progdir.cpp
    ${CMAKE_SOURCE_DIR}/tests/audio/support/pulsedaemon.cpp
    ${CMAKE_SOURCE_DIR}/tests/audio/support/voicemember.cpp)
  target_include_directories(bench_voicedelay PRIVATE ${CMAKE_SOURCE_DIR}/tests
    ${CMAKE_SOURCE_DIR}/tests/audio ${CMAKE_SOURCE_DIR}/tests/integration)
  target_link_libraries(bench_voicedelay PRIVATE roomserver_core)
  add_dependencies(bench_voicedelay katops roomserver)
endif()
