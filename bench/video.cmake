# The video benchmark runs the room client's windowless video; its bare loop calls libxvidcore.
if(TARGET bench_video)
  target_link_libraries(bench_video PRIVATE katopc_capture)
endif()
