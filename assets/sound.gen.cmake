# Synthesises the notification sounds into the program directory's sound folder at build time.
add_executable(kato_soundgen ${CMAKE_CURRENT_SOURCE_DIR}/generators/soundgen.cpp)
set_target_properties(kato_soundgen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
set(KATO_SOUND_FILE ${KATO_PROG_DIR}/sound/newuser.wav)
add_custom_command(OUTPUT ${KATO_SOUND_FILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KATO_PROG_DIR}/sound
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:kato_soundgen> ${KATO_PROG_DIR}/sound
  DEPENDS kato_soundgen
  COMMENT "Synthesising the notification sounds"
  VERBATIM)
add_custom_target(sounds ALL DEPENDS ${KATO_SOUND_FILE})
