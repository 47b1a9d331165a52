# The directory client on a real X server (Xvfb), read back through the X11 client library: the
# login window's Caps Lock hint (only an X display tells the lock's state; the test sets the lock
# itself), and the windows' place, task bar state and stacking.
kato_xvfb_cases(dirclient_login_capslock_xvfb test_dirclient "LoginCapsLock.*" X11)
kato_xvfb_cases(dirclient_desktop_xvfb test_dirclient "PvMeetingDesktop.*" X11)
