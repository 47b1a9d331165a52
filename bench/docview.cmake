# Time to the first page of a converted document, against the office suite plus a page
# rasteriser; a measuring program (each run takes seconds), built with the room client.
if(KATO_WITH_QT AND TARGET katopc_core)
  add_executable(bench_docview ${CMAKE_CURRENT_SOURCE_DIR}/docview_bench.cpp)
  set_target_properties(bench_docview PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(bench_docview PRIVATE katopc_core)
  target_compile_definitions(bench_docview PRIVATE KATO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # Even one round runs the office suite twice, each with a fresh profile.
  kato_bench_test(bench_docview TIMEOUT 900)
endif()
