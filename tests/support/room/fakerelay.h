// A stand-in for the relay service on a free loopback port: accepts the room window's link and
// reads and writes whole frames on it, so tests see the window's bytes and feed it messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/links/rawsocket.h"

using Frame = RawFrame;

class FakeRelay {
public:
    FakeRelay();
    ~FakeRelay();
    FakeRelay(const FakeRelay&) = delete;
    FakeRelay& operator=(const FakeRelay&) = delete;

    uint16_t port() const { return port_; }
    // Takes the next connection, dropping the one before; false when none comes in time.
    bool Accept(int timeout_ms = 20000);
    bool Send(uint16_t type, const std::vector<uint8_t>& body = {});
    // The next frame from the window; false on time-out or a closed link.
    bool Receive(Frame& frame, int timeout_ms = 20000);
    // Frames up to and including the first of the given type.
    bool ReceiveUntil(uint16_t type, std::vector<Frame>& frames, int timeout_ms = 20000);
    // True when the window closed the current link within the time.
    bool PeerClosed(int timeout_ms = 20000);

private:
    int listen_fd_ = -1;
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Body builders of the relay's messages.
std::vector<uint8_t> LoginResultBody(uint32_t result, uint32_t rights, const char* name,
                                     uint32_t volume = 80);
std::vector<uint8_t> MemberInfoBody(uint32_t user_id, uint32_t rights, const char* name);
std::vector<uint8_t> UserLeaveBody(uint32_t user_id, uint32_t rights);
std::vector<uint8_t> U32Body(uint32_t value);
