# The room client reads the local link's bodies with the relay service's own codecs.
target_link_libraries(katopc_core PUBLIC relaycore)
