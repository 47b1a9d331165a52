# The room window's screenshot and the room client as a process on a real X server (Xvfb); the
# process test reads the display through the X11 client library.
kato_xvfb_cases(gui_room_window_xvfb test_gui "RoomWindowScreenshot.*:RoomProcess.*" X11)
