# The video coder stands on libxvidcore (no pkg-config file ships with it).
find_path(KATO_XVID_INCLUDE xvid.h REQUIRED)
find_library(KATO_XVID_LIBRARY xvidcore REQUIRED)
target_include_directories(common PRIVATE ${KATO_XVID_INCLUDE})
target_link_libraries(common PUBLIC ${KATO_XVID_LIBRARY})
