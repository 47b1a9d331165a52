# The login window's Caps Lock hint on a real X server (Xvfb): only an X display tells the
# lock's state. The test sets the lock through the X11 client library.
if(TARGET test_dirclient)
  find_package(X11 REQUIRED)
  target_link_libraries(test_dirclient PRIVATE X11::X11)
  target_compile_definitions(test_dirclient PRIVATE KATO_HAVE_X11=1)
  add_test(NAME dirclient_login_capslock_xvfb
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/../support/run_xvfb.sh $<TARGET_FILE:test_dirclient>
            --gtest_filter=LoginCapsLock.*)
  set_tests_properties(dirclient_login_capslock_xvfb PROPERTIES
    LABELS gui TIMEOUT 300
    ENVIRONMENT "KATO_PROG_DIR=${KATO_PROG_DIR}")
endif()
