# The skin screenshot once more on a real X server (Xvfb).
if(TARGET test_gui)
  add_test(NAME gui_skin_screenshot_xvfb
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/../support/run_xvfb.sh $<TARGET_FILE:test_gui>
            --gtest_filter=SkinScreenshot.*)
  set_tests_properties(gui_skin_screenshot_xvfb PROPERTIES
    LABELS gui TIMEOUT 300
    ENVIRONMENT "KATO_PROG_DIR=${KATO_PROG_DIR}")
endif()
