// The room's sound mixer on the PulseAudio server: the recording line is the default source,
// the playback line the default sink, and line 3 the loop-backs that play the microphone back
// (none where the system has none). Each call opens its own short connection to the server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "roomclient/room/roomflows.h"

// One sound device of the server: its name (for the server) and its description (for people).
struct SoundDeviceEntry {
    std::string name;
    std::string description;
};

class PulseMixer : public RoomMixer {
public:
    // server: a PulseAudio server address; empty takes the user's default.
    explicit PulseMixer(std::string server = {}) : server_(std::move(server)) {}
    // When the default source is a monitor of a sink, the first real capture source becomes the
    // default. False when there is no server or no capture source.
    bool SelectMic() override;
    bool SetMute(int line, bool mute) override;

    // ---- the media panel's mixer: volumes 0 to 100 of the playback line (0, the chosen sink)
    // and the recording line (4, the chosen source)
    // The capture sources (monitors of sinks left out) or the sinks, in the server's order.
    std::vector<SoundDeviceEntry> ListDevices(bool capture) const;
    // Device indexes as the setup dialog numbers them: 0 the server's default device, n the
    // n-th entry of ListDevices (an index past the list falls back to the default).
    void SetInputIndex(int32_t index) { input_index_ = index; }
    void SetOutputIndex(int32_t index) { output_index_ = index; }
    int32_t InputIndex() const { return input_index_; }
    // Nothing when there is no server or no such device.
    std::optional<int> GetVolume(int line) const;
    bool SetVolume(int line, int volume);
    std::optional<bool> GetMute(int line) const;

private:
    std::string server_;
    int32_t input_index_ = 0;
    int32_t output_index_ = 0;
};
