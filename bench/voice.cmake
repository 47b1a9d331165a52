# The voice benchmark's bare loop calls speexdsp and bcg729 directly.
if(TARGET bench_voice)
  target_include_directories(bench_voice PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endif()
