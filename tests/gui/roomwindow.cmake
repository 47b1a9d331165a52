# The room window's screenshot and the room client as a process on a real X server (Xvfb); the
# process test reads the display through the X11 client library.
if(TARGET test_gui)
  find_package(X11 QUIET)
  if(X11_FOUND)
    target_link_libraries(test_gui PRIVATE X11::X11)
    target_compile_definitions(test_gui PRIVATE KATO_HAVE_X11=1)
  endif()
  add_test(NAME gui_room_window_xvfb
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/../support/run_xvfb.sh $<TARGET_FILE:test_gui>
            --gtest_filter=RoomWindowScreenshot.*:RoomProcess.*)
  set_tests_properties(gui_room_window_xvfb PROPERTIES
    LABELS gui TIMEOUT 300
    ENVIRONMENT "KATO_PROG_DIR=${KATO_PROG_DIR}")
endif()
