# linkhub: the directory link (client library, framing and body cipher) on libcrypto. A library
# of its own, so only the programs that speak the directory protocol link libcrypto.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
file(GLOB LINKHUB_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/linkhub/*.cpp)
add_library(linkhub STATIC ${LINKHUB_SOURCES})
target_include_directories(linkhub PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(linkhub PUBLIC common OpenSSL::Crypto Threads::Threads)
