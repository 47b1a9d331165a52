# The document converter: a library of its own (QtGui for pictures, poppler for PDF pages).
pkg_check_modules(KATO_POPPLER REQUIRED IMPORTED_TARGET poppler-cpp)
find_package(Qt6 COMPONENTS Gui REQUIRED)
kato_glob(DOCFLASH_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/docflash)
add_library(katopc_docflash STATIC ${DOCFLASH_SOURCES})
target_include_directories(katopc_docflash PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(katopc_docflash PUBLIC proto common platform Qt6::Gui
                                      PRIVATE PkgConfig::KATO_POPPLER)
target_link_libraries(katopc_core PUBLIC katopc_docflash)
