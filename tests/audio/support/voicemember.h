// One member of a voice room: a relay service on its own sink and source of a private sound
// server, logged in to the testbed room server, its local link driven as the room client would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/room/relaymember.h"

class PulseDaemon;

class VoiceMember {
public:
    static constexpr int kWaitMs = 20000;

    // Starts the relay, connects, logs in and waits for the room information. The login result
    // must show a running voice engine (a playback volume above 0). Empty on success, else what
    // went wrong.
    std::string Enter(const PulseDaemon& daemon, uint16_t server_port, uint32_t user_id,
                      uint32_t room_id, const std::string& sink, const std::string& source);

    bool OpenMicrophone();
    bool CloseMicrophone();
    LinkDriver& link() { return member_.link(); }
    ProcessHandle& relay() { return member_.relay(); }

private:
    RelayMember member_;
};

// SpeakingState {user id, 1, state}: state 0 started, 1 stopped.
bool IsSpeakingState(const LinkMessage& m, uint32_t user_id, uint8_t state);
