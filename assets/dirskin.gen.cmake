# Draws the directory client's pictures into the program directory's resource folder at build
# time.
if(KATO_WITH_QT)
  add_executable(kato_dirskingen ${CMAKE_CURRENT_SOURCE_DIR}/generators/dirskingen.cpp)
  target_link_libraries(kato_dirskingen PRIVATE Qt6::Gui)
  set_target_properties(kato_dirskingen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
  set(KATO_DIRSKIN_STAMP ${KATO_PROG_DIR}/resource/.pictures.stamp)
  add_custom_command(OUTPUT ${KATO_DIRSKIN_STAMP}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:kato_dirskingen> ${KATO_PROG_DIR}/resource
    COMMAND ${CMAKE_COMMAND} -E touch ${KATO_DIRSKIN_STAMP}
    DEPENDS kato_dirskingen
    COMMENT "Drawing the directory client's pictures"
    VERBATIM)
  add_custom_target(dirskin ALL DEPENDS ${KATO_DIRSKIN_STAMP})
endif()
