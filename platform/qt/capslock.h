// Whether Caps Lock is on, for the hint beside a password box. Only an X display can tell a
// program that; elsewhere (offscreen, Wayland) the answer is false and no hint shows.
#pragma once

bool CapsLockOn();
