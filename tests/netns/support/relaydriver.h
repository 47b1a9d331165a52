// Plays the room client toward one relay service: connects to its local port from inside the
// relay's namespace, logs in, asks for video, sends frames and keeps what the relay reports.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/framelink.h"

namespace netlab {

struct LocalMessage {
    uint16_t type;
    std::vector<uint8_t> body;
};

class RelayDriver : private server_event_handler {
public:
    RelayDriver();
    ~RelayDriver();
    RelayDriver(const RelayDriver&) = delete;
    RelayDriver& operator=(const RelayDriver&) = delete;

    // Connects to 127.0.0.1:port inside the namespace, retrying while the relay starts.
    bool Connect(const std::string& ns, uint16_t port, int timeout_ms);
    bool Send(uint16_t type, const std::vector<uint8_t>& body);
    // Drops the local link, which ends the relay service.
    void Close();

    // LoginRequest with the relay's own room server setting.
    bool Login(uint32_t user_id, uint32_t room_id);
    bool WatchVideo(uint32_t member, bool start);
    // A VideoFrame of `size` payload bytes whose first four carry `sequence`.
    bool SendFrame(uint32_t sequence, uint32_t size);

    // Waits for a message of the type that `match` accepts (null: any); true when one came.
    bool WaitFor(uint16_t type, int timeout_ms,
                 const std::function<bool(const LocalMessage&)>& match = nullptr,
                 LocalMessage* out = nullptr);
    // The same for any message that `match` accepts.
    bool WaitForAny(int timeout_ms, const std::function<bool(const LocalMessage&)>& match,
                    LocalMessage* out = nullptr);
    std::vector<LocalMessage> Received(uint16_t type);
    // Video frames received from the member so far.
    size_t FramesFrom(uint32_t member);
    bool link_lost() const;

private:
    int on_packet(uint16_t type, const uint8_t* body, uint32_t length) override;
    int on_closed() override;

    tcpclient link_;
    mutable std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<LocalMessage> received_;
    bool closed_ = false;
};

}  // namespace netlab
