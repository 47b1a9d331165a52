# Filling the member list with 10,000 members against a plain tree widget filled with the same
# rows, in the same run; built with the room client.
if(KATO_WITH_QT AND TARGET katopc_core)
  add_executable(bench_memberlist ${CMAKE_CURRENT_SOURCE_DIR}/memberlist_bench.cpp)
  set_target_properties(bench_memberlist PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(bench_memberlist PRIVATE katopc_core benchmark::benchmark)
  kato_bench_test(bench_memberlist)
endif()
