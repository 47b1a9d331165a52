# The voice engine: PulseAudio streams, the speex preprocessor and echo canceller, G.729 Annex A.
pkg_check_modules(KATO_VOICE REQUIRED IMPORTED_TARGET libpulse speexdsp libbcg729)
target_link_libraries(relaycore PUBLIC PkgConfig::KATO_VOICE)
