# Writes the converter folder's blank movie (cc/blank.swf) at build time.
add_executable(kato_swfgen ${CMAKE_CURRENT_SOURCE_DIR}/generators/swfgen.cpp)
target_link_libraries(kato_swfgen PRIVATE common)
set_target_properties(kato_swfgen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
set(KATO_BLANK_SWF ${KATO_PROG_DIR}/cc/blank.swf)
add_custom_command(OUTPUT ${KATO_BLANK_SWF}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KATO_PROG_DIR}/cc
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:kato_swfgen> ${KATO_PROG_DIR}/cc
  DEPENDS kato_swfgen
  COMMENT "Writing the blank document movie"
  VERBATIM)
add_custom_target(blankswf ALL DEPENDS ${KATO_BLANK_SWF})
