# The skin screenshot once more on a real X server (Xvfb).
kato_xvfb_cases(gui_skin_screenshot_xvfb test_gui "SkinScreenshot.*")
