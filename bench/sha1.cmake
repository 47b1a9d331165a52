# The SHA-1 benchmark measures OpenSSL's digest as its baseline.
if(TARGET bench_sha1)
  find_package(OpenSSL REQUIRED)
  target_link_libraries(bench_sha1 PRIVATE OpenSSL::Crypto)
endif()
