# peerlink: PeerHeader-framed messages over natlink, the UDP link that the relay service and the
# testbed's room server both speak. A library of its own below both, so the test equipment runs
# none of the relay's code.
file(GLOB PEERLINK_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/peerlink/*.cpp)
add_library(peerlink STATIC ${PEERLINK_SOURCES})
target_include_directories(peerlink PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(peerlink PUBLIC common proto Threads::Threads)
