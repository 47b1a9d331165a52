// One member of a voice room: a relay service on its own sink and source of a private sound
// server, logged in to the testbed room server, its local link driven as the room client would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/links/linkdriver.h"
#include "support/links/progdir.h"

class PulseDaemon;

class VoiceMember {
public:
    static constexpr int kWaitMs = 20000;

    VoiceMember() = default;
    // A relay whose room client went away ends by itself; one that does not is ended.
    ~VoiceMember();
    VoiceMember(const VoiceMember&) = delete;
    VoiceMember& operator=(const VoiceMember&) = delete;

    // Starts the relay, connects, logs in and waits for the room information. The login result
    // must show a running voice engine (a playback volume above 0). Empty on success, else what
    // went wrong.
    std::string Enter(const PulseDaemon& daemon, uint16_t server_port, uint32_t user_id,
                      uint32_t room_id, const std::string& sink, const std::string& source);

    bool OpenMicrophone();
    bool CloseMicrophone();
    LinkDriver& link() { return link_; }
    ProcessHandle& relay() { return relay_; }

private:
    std::unique_ptr<TempProgramDir> dir_;
    ProcessHandle relay_;
    LinkDriver link_;
};

// SpeakingState {user id, 1, state}: state 0 started, 1 stopped.
bool IsSpeakingState(const LinkMessage& m, uint32_t user_id, uint8_t state);
