// The room client's side of the local link to its relay service. On the link's thread it checks
// each message against its record (a body that does not decode is dropped there), copies it and
// hands the copy on with the number of the connection it came on, so that the user-interface
// thread drops what a connection that has gone meanwhile sent. Video frames are the one
// exception: they go to the video sink on the link's thread.
#pragma once

#include <atomic>
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "common/framelink.h"
#include "proto/linkmessages.h"

// What the room client does with a message from the relay service.
enum class InboundAction : uint8_t {
    kPost,    // copied and handled on the user-interface thread
    kVideo,   // handed to the video sink on the link's thread
    kDrop,    // arrives but nothing shows it (relay notices)
    kIgnore,  // numbers the room client does not act on
};

struct InboundMessage {
    uint16_t type;
    const char* name;
    InboundAction action;
    // True when the body decodes as the message's record.
    bool (*decodes)(std::span<const uint8_t> body);
};

// One row for every message number the relay sends; other numbers are ignored.
const std::array<InboundMessage, 25>& InboundMessages();
// The row of a message number; null for numbers without one.
const InboundMessage* FindInboundMessage(uint16_t type);

// Members' video frames, taken on the link's thread. The sink decodes and posts its pictures;
// it must not wait for the user-interface thread.
class VideoSink {
public:
    // A frame that decoded; its data is valid only during the call.
    virtual void ShowVideoFrame(const proto::VideoFrame& frame) = 0;

protected:
    ~VideoSink() = default;
};

// LoginRequest fields from the launch and the window.
struct LoginFields {
    bool reconnect = false;
    int32_t apptype = 0;
    uint32_t user_id = 0;
    uint32_t room_id = 0;
    std::string_view key_text = {};  // up to 40 hexadecimal digits
    uint64_t time_stamp = 0;
    uint32_t window = 0;          // the room window's handle, for the sound device
    uint32_t server_address = 0;  // network order; 0: the relay's own setting
    uint16_t server_port = 0;     // 0: the relay's own setting
    uint32_t transfer_mode = 0;
};
// False when the key text has more than 40 characters (it would not fit the key field).
bool MakeLoginRequest(const LoginFields& fields, proto::LoginRequest& out);

class RoomLink : private server_event_handler {
public:
    // A checked copy for the user-interface thread: its number, the connection it came on, its
    // body. Called on the link's thread.
    using Deliver =
        std::function<void(uint16_t type, uint32_t generation, std::vector<uint8_t> body)>;

    explicit RoomLink(Deliver deliver);
    ~RoomLink();
    RoomLink(const RoomLink&) = delete;
    RoomLink& operator=(const RoomLink&) = delete;

    // Starts the link's threads; false when the client cannot run.
    bool Init();
    bool Initialised() const { return initialised_; }
    // Connects to 127.0.0.1 at the port (a new connection, a new generation); true when
    // connected.
    bool Connect(uint16_t port);
    bool Connected() const { return client_.connected(); }
    // Drops the connection; whatever it sent and was not handled yet is stale from here.
    void Drop();
    // The end: no callback comes after it.
    void Close();

    // The connection messages of this generation came on is the current one.
    bool Current(uint32_t generation) const { return generation == generation_.load(); }

    // Sends (any thread).
    PacketBuffer* GetSendBuffer(uint32_t size, uint8_t** body);
    bool SendPacket(PacketBuffer* buffer, uint16_t type);

    // The sink of members' frames (null: frames are dropped). Setting it waits for a frame that
    // is being handed over.
    void SetVideoSink(VideoSink* sink);

    // The link's callback, public for tests that feed bytes as the link would.
    int on_packet(uint16_t type, const uint8_t* body, uint32_t len) override;
    int on_closed() override;

private:
    tcpclient client_;
    Deliver deliver_;
    bool initialised_ = false;
    std::atomic<uint32_t> generation_{1};
    std::mutex sink_lock_;
    VideoSink* sink_ = nullptr;
};
