# Draws the skin's pictures into the program directory's ui folder at build time.
if(KATO_WITH_QT)
  add_executable(kato_skingen ${CMAKE_CURRENT_SOURCE_DIR}/generators/skingen.cpp)
  target_link_libraries(kato_skingen PRIVATE Qt6::Gui)
  set_target_properties(kato_skingen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
  # The stamp's leading dot keeps it out of the picture cache.
  set(KATO_SKIN_STAMP ${KATO_PROG_DIR}/ui/.pictures.stamp)
  add_custom_command(OUTPUT ${KATO_SKIN_STAMP}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:kato_skingen> ${KATO_PROG_DIR}/ui
    COMMAND ${CMAKE_COMMAND} -E touch ${KATO_SKIN_STAMP}
    DEPENDS kato_skingen
    COMMENT "Drawing the skin pictures"
    VERBATIM)
  add_custom_target(skin ALL DEPENDS ${KATO_SKIN_STAMP})
endif()
