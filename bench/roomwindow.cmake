# The room window's first paint against a window with one label, in the same run; built with
# the room client.
if(KATO_WITH_QT AND TARGET katopc_core)
  add_executable(bench_roomwindow ${CMAKE_CURRENT_SOURCE_DIR}/roomwindow_bench.cpp)
  set_target_properties(bench_roomwindow PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(bench_roomwindow PRIVATE katopc_core benchmark::benchmark)
  target_compile_definitions(bench_roomwindow PRIVATE KATO_PROG_DIR="${KATO_PROG_DIR}")
  kato_bench_test(bench_roomwindow)
endif()
if(TARGET bench_roomwindow AND TARGET assets)
  add_dependencies(bench_roomwindow assets)
endif()
