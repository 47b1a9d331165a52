# The fan-out benchmark's end-to-end mode reads the watchers' frames with the room client's link.
if(TARGET bench_fanout)
  target_link_libraries(bench_fanout PRIVATE katopc_models)
endif()
