// A private PulseAudio daemon for a test: its own runtime folder and socket, no other clients,
// the modules the test asks for (null sinks, mostly). Programs reach it through server().
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class PulseDaemon {
public:
    // `modules`: module arguments as "--load=" takes them, e.g.
    // "module-null-sink sink_name=mic rate=8000 channels=1 format=s16le".
    explicit PulseDaemon(const std::vector<std::string>& modules);
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    bool ready() const { return ready_; }
    // The address for pa_context_connect and PULSE_SERVER.
    std::string server() const { return "unix:" + socket_; }
    // Environment entries that point libpulse clients at this daemon and at the given devices.
    std::vector<std::string> ClientEnvironment(const std::string& sink,
                                               const std::string& source) const;

    // A mono 8 kHz null sink's module arguments.
    static std::string NullSink(const std::string& name);

private:
    std::string dir_;
    std::string socket_;
    pid_t pid_ = 0;
    bool ready_ = false;
};
