// The room's sound mixer on the PulseAudio server: the recording line is the default source,
// the playback line the default sink, and line 3 the loop-backs that play the microphone back
// (none where the system has none). Each call opens its own short connection to the server.
#pragma once

#include <string>

#include "roomclient/room/roomflows.h"

class PulseMixer : public RoomMixer {
public:
    // server: a PulseAudio server address; empty takes the user's default.
    explicit PulseMixer(std::string server = {}) : server_(std::move(server)) {}
    // When the default source is a monitor of a sink, the first real capture source becomes the
    // default. False when there is no server or no capture source.
    bool SelectMic() override;
    bool SetMute(int line, bool mute) override;

private:
    std::string server_;
};
