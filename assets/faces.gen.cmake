# Draws the chat's face pictures (Faces/00.gif to 89.gif) and the conversion window's working
# animation (cc/ani.gif) into the program directory at build time, with our own GIF writer.
add_library(kato_gifwriter STATIC ${CMAKE_CURRENT_SOURCE_DIR}/generators/gifwriter.cpp)
target_include_directories(kato_gifwriter PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/generators)
if(KATO_WITH_QT)
  add_executable(kato_facegen ${CMAKE_CURRENT_SOURCE_DIR}/generators/facegen.cpp)
  target_link_libraries(kato_facegen PRIVATE kato_gifwriter Qt6::Gui)
  set_target_properties(kato_facegen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
  set(KATO_FACES_STAMP ${KATO_PROG_DIR}/Faces/.pictures.stamp)
  add_custom_command(OUTPUT ${KATO_FACES_STAMP}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:kato_facegen> ${KATO_PROG_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${KATO_FACES_STAMP}
    DEPENDS kato_facegen
    COMMENT "Drawing the face pictures"
    VERBATIM)
  add_custom_target(faces ALL DEPENDS ${KATO_FACES_STAMP})
endif()
