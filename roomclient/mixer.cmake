# The room's sound mixer talks to the PulseAudio server through libpulse's introspection.
pkg_check_modules(KATO_PULSE_MIXER REQUIRED IMPORTED_TARGET libpulse)
target_link_libraries(katopc_core PUBLIC PkgConfig::KATO_PULSE_MIXER)
