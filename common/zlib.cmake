# The document movies are deflated.
find_package(ZLIB REQUIRED)
target_link_libraries(common PUBLIC ZLIB::ZLIB)
