/*
 * Checks what arrives on the local link and builds the login request sent over it. A packet's
 * number is looked up in one table, whose row says whether its body is decoded, copied and posted,
 * shown as video or dropped. Each posted copy carries the generation counter's value, which
 * Connect, Drop and Close raise, so the receiver can tell stale messages with Current(). Init has
 * to succeed before Connect will try anything.
 */
#include "roomclient/room/roomlink.h"

#include <arpa/inet.h>

#include "common/launchparams.h"

namespace {

using A = InboundAction;
using namespace proto::to_client;

// Decodes into a scratch record and keeps only the verdict. As a template it gives the table one
// plain function pointer type for all the record types.
template <class M>
bool Decodes(std::span<const uint8_t> body) {
    typename M::Body record{};
    return Decode(body, record);
}

}  // namespace

// Built on the first call and kept for the life of the process, so pointers to rows stay valid.
// The size has to match the rows: with a larger one, the spare row would have number 0, kPost and
// a null decodes pointer, which on_packet would call.
const std::array<InboundMessage, 25>& InboundMessages() {
    static const std::array<InboundMessage, 25> table = {{
        {UserEnter::kType, "UserEnter", A::kPost, &Decodes<UserEnter>},
        {UserPresent::kType, "UserPresent", A::kPost, &Decodes<UserPresent>},
        {UserLeave::kType, "UserLeave", A::kPost, &Decodes<UserLeave>},
        {ServerLinkLost::kType, "ServerLinkLost", A::kPost, &Decodes<ServerLinkLost>},
        {RelayNotice::kType, "RelayNotice", A::kDrop, &Decodes<RelayNotice>},
        {VideoFrame::kType, "VideoFrame", A::kVideo, &Decodes<VideoFrame>},
        {VideoStreamInfo::kType, "VideoStreamInfo", A::kPost, &Decodes<VideoStreamInfo>},
        {DocViewSync::kType, "DocViewSync", A::kPost, &Decodes<DocViewSync>},
        {DocShareStart::kType, "DocShareStart", A::kPost, &Decodes<DocShareStart>},
        {DocShareStop::kType, "DocShareStop", A::kPost, &Decodes<DocShareStop>},
        {HandRaise::kType, "HandRaise", A::kPost, &Decodes<HandRaise>},
        {ViewControl::kType, "ViewControl", A::kPost, &Decodes<ViewControl>},
        {SpeakingState::kType, "SpeakingState", A::kPost, &Decodes<SpeakingState>},
        {WatcherState::kType, "WatcherState", A::kPost, &Decodes<WatcherState>},
        {RightsChange::kType, "RightsChange", A::kPost, &Decodes<RightsChange>},
        {MuteAll::kType, "MuteAll", A::kPost, &Decodes<MuteAll>},
        {RoomInfo::kType, "RoomInfo", A::kPost, &Decodes<RoomInfo>},
        {LoginResult::kType, "LoginResult", A::kPost, &Decodes<LoginResult>},
        {ChatReceive::kType, "ChatReceive", A::kPost, &Decodes<ChatReceive>},
        {WhiteboardReceive::kType, "WhiteboardReceive", A::kPost, &Decodes<WhiteboardReceive>},
        {LogoutResult::kType, "LogoutResult", A::kPost, &Decodes<LogoutResult>},
        {Dismissed::kType, "Dismissed", A::kPost, &Decodes<Dismissed>},
        {AddPeerResult::kType, "AddPeerResult", A::kIgnore, &Decodes<AddPeerResult>},
        {PeerAdded::kType, "PeerAdded", A::kIgnore, &Decodes<PeerAdded>},
        {FirstPeerRemoved::kType, "FirstPeerRemoved", A::kIgnore, &Decodes<FirstPeerRemoved>},
    }};
    return table;
}

const InboundMessage* FindInboundMessage(uint16_t type) {
    for (const InboundMessage& m : InboundMessages())
        if (m.type == type) return &m;
    return nullptr;
}

bool MakeLoginRequest(const LoginFields& f, proto::LoginRequest& out) {
    // Checked before the output is touched, so a refusal leaves the caller's record as it was: 40
    // characters pass, 41 do not.
    if (f.key_text.size() > static_cast<size_t>(kLaunchMaxKeyIdLength)) return false;
    out = proto::LoginRequest{};
    HexToBytes(out.key.data(), out.key.size(), f.key_text.data(),
               static_cast<int>(f.key_text.size()));
    out.flags = f.reconnect ? uint32_t{proto::kLoginFlagReconnect} : 0u;
    out.app_type = static_cast<uint32_t>(f.apptype);
    out.user_id = f.user_id;
    out.room_id = f.room_id;
    out.time_stamp = f.time_stamp;
    out.window = f.window;
    out.server_address = f.server_address;
    out.server_port = f.server_port;
    out.transfer_mode = f.transfer_mode;
    return true;
}

RoomLink::RoomLink(Deliver deliver) : deliver_(std::move(deliver)) {
    client_.set_handler(this);
}

// Members are destroyed in reverse order, so the lock and the deliver function go before the
// client. Callbacks must therefore have ended by then, which Close sees to.
RoomLink::~RoomLink() {
    Close();
}

bool RoomLink::Init() {
    initialised_ = client_.init();
    return initialised_;
}

bool RoomLink::Connect(uint16_t port) {
    if (!initialised_) return false;
    // The new connection's messages carry the new number.
    ++generation_;
    // The number is raised before this call because packets may arrive on the link's thread before
    // it returns. Counting starts at 1, so the first Connect makes it 2; after a Drop it is 3 and
    // a copy marked 2 is no longer current. A failed attempt uses up a number too.
    return client_.changeip(htonl(INADDR_LOOPBACK), port, 0);
}

void RoomLink::Drop() {
    ++generation_;
    client_.close_socket();
}

void RoomLink::Close() {
    ++generation_;
    client_.close();
}

PacketBuffer* RoomLink::GetSendBuffer(uint32_t size, uint8_t** body) {
    return client_.get_send_buff(size, body);
}

bool RoomLink::SendPacket(PacketBuffer* buffer, uint16_t type) {
    return buffer && client_.send_packet(buffer, type);
}

void RoomLink::SetVideoSink(VideoSink* sink) {
    // on_packet holds the same lock while the sink runs, so the old sink is out of use once this
    // returns. A sink must not call this from ShowVideoFrame: the lock is not recursive.
    std::lock_guard<std::mutex> guard(sink_lock_);
    sink_ = sink;
}

int RoomLink::on_packet(uint16_t type, const uint8_t* body, uint32_t len) {
    const InboundMessage* message = FindInboundMessage(type);
    // An empty body may come with a null pointer; a null pointer with a length may not.
    if (!message || (len > 0 && !body)) return 0;
    const std::span<const uint8_t> bytes(body, len);
    if (message->action == InboundAction::kVideo) {
        proto::VideoFrame frame;
        if (!Decode(bytes, frame)) return 0;
        // Decoding is done before the lock is taken, so SetVideoSink waits only for the sink's own
        // work.
        std::lock_guard<std::mutex> guard(sink_lock_);
        if (sink_) sink_->ShowVideoFrame(frame);
        return 0;
    }
    // Unknown numbers and bodies that do not decode are dropped here.
    if (message->action != InboundAction::kPost || !message->decodes(bytes) || !deliver_)
        return 0;
    try {
        deliver_(type, generation_.load(), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    } catch (...) {
        // Out of memory: this message is lost, the link goes on.
    }
    return 0;
}

// The generation stays as it is, so messages posted before the close still count as current.
int RoomLink::on_closed() {
    // The relay ended without telling of a lost room server: the window stays without a link.
    return 0;
}
