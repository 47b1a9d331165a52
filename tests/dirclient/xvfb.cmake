# The login window's Caps Lock hint on a real X server (Xvfb): only an X display tells the
# lock's state. The test sets the lock through the X11 client library.
kato_xvfb_cases(dirclient_login_capslock_xvfb test_dirclient "LoginCapsLock.*" X11)
