# Notification sounds go to the sound server through the simple PulseAudio client.
pkg_check_modules(KATO_PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
target_link_libraries(platform PUBLIC PkgConfig::KATO_PULSE_SIMPLE)
