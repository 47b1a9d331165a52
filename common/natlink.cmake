# natlink: the UDP link behind common/natlink.h. Its implementation stands in common/natlink/,
# one file per concern, and is part of the common library like the rest of common/.
file(GLOB NATLINK_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/natlink/*.cpp)
target_sources(common PRIVATE ${NATLINK_SOURCES})
