// The relay's video fan-out on loopback, in two modes, each against a baseline measured in the
// same run and in alternating rounds.
//
// Copies: a camera frame handed to the relay service as the room client hands it, one reliable
// copy to each watcher's natlink endpoint, in copies per second delivered whole. Baseline: a
// minimal forwarder that takes the frame's datagrams with recvmmsg and sends a copy of each to
// every watcher's plain UDP socket with sendmmsg. Both carry the frame in datagrams of the same
// size, to the same number of sockets, each read by a thread of its own that sleeps in poll().
// Goal: the relay at least 0.5 times the forwarder at 1, 4 and 60 watchers (aim 0.7 at 1 and 4).
//
// End to end: the sender's room client hands each frame over its local link to its relay
// service, which sends a copy over natlink to each watcher's relay service, which hands it over
// its own local link to its room client's link reader (the room client's own, counting the
// frames its video sink gets), in whole frames per second per watcher, each checked to come in
// order with none missing. Baseline: the same chain of plain sockets, a thread at each hop: TCP
// to a forwarder that cuts the frames into the same datagrams and sends them with sendmmsg to
// each watcher's UDP socket, a thread there that puts the frames together again and writes them
// on a TCP connection, and a reader that cuts them out of that stream. Goals: the relay chain
// at least 0.5 times the plain chain at 1 and 4 watchers and 0.3 times at 60, no frame lost or
// out of order, and one watcher at least as fast as each of four (what one connection carries
// is not bounded below what the machine gives each of several). At 60 watchers the machine's
// processors are the bound for both chains, and there each of the relay chain's frames costs
// about four times the processor time of a plain one: 60 relay services of ten threads each
// with their room clients pass it through five threads with reliable delivery, its framing and
// the member checks, where the plain chain has two threads per watcher and no such work.
//
// KATO_BENCH_SHORT=1 runs a small count once (for CI, where any ratio passes); otherwise the
// exit status is non-zero when a goal is missed.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/benchmode.h"
#include "common/natlink.h"
#include "common/peerlink/peertransport.h"
#include "proto/codec.h"
#include "proto/locallink.h"
#include "proto/messages.h"
#include "relay/katoserver.h"
#include "relay/relayservice.h"
#include "relay/localserver.h"
#include "relay/usertable.h"
#include "roomclient/room/roomlink.h"
#include "tests/relay/support/service_access.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kPayload = 3000;  // a coded 320 x 240 frame
// natlink's data per datagram as the relay sets it, and its datagram header.
constexpr int kSegment = PeerTransport::kSegmentData;
constexpr int kWireHeader = int(natlink_wire::kHeaderSize);
constexpr size_t kCopiesPerRound = 30000;
// What one read of a watcher takes at most: datagrams of either kind, and room for each.
constexpr int kWatcherBatch = 32;
constexpr size_t kWatcherRoom = 2048;
constexpr uint32_t kOwnUser = 1, kRoom = 7;
// End to end: copies in flight at most: a sender well ahead of one watcher (deeper than the
// relay's queue for one connection), 64 frames for each of many (their copies stay well within
// the transport's queue bound, so none is dropped there). And the goal of one watcher's rate
// against each of four's.
constexpr size_t kEndToEndWindow = 256;
constexpr size_t kEndToEndWindowEach = 64;
constexpr double kOneAgainstFour = 1.0;

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);


sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kLoopback;
    a.sin_port = htons(port);
    return a;
}

uint16_t PortOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

int UdpSocket() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    sockaddr_in a = Loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// A member of the room at the loopback address on `port`, as the room server would report it.
MemberRecord LoopbackMember(uint32_t user_id, uint16_t port) {
    MemberRecord r{};
    r.user_id = user_id;
    r.room_id = kRoom;
    r.public_address = r.private_address = kLoopback;
    r.public_port = r.private_port = port;
    r.gateway = inet_addr("10.0.0.1");
    r.SetName("member");
    return r;
}

// A watcher's reads of plain datagrams: its thread sleeps in poll() and takes what is queued with
// one recvmmsg, as a natlink endpoint reads its socket, so both kinds wake the same threads.
class DatagramReads {
public:
    // Waits up to 20 ms for datagrams; how many one read took (0 when none).
    int Read(int fd) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) return 0;
        for (int i = 0; i < kWatcherBatch; ++i) {
            vectors_[i] = {buffers_.data() + size_t(i) * kWatcherRoom, kWatcherRoom};
            messages_[i] = {};
            messages_[i].msg_hdr.msg_iov = &vectors_[i];
            messages_[i].msg_hdr.msg_iovlen = 1;
        }
        return std::max(0, recvmmsg(fd, messages_, kWatcherBatch, MSG_DONTWAIT, nullptr));
    }
    const uint8_t* data(int i) const { return buffers_.data() + size_t(i) * kWatcherRoom; }
    size_t size(int i) const { return messages_[i].msg_len; }

private:
    std::vector<uint8_t> buffers_ = std::vector<uint8_t>(kWatcherBatch * kWatcherRoom);
    mmsghdr messages_[kWatcherBatch];
    iovec vectors_[kWatcherBatch];
};

// Sends each datagram to every address, address by address (so each receiver's thread finds
// its datagrams together), in few calls.
class Scatter {
public:
    void Send(int fd, const iovec* datagrams, size_t count, std::vector<sockaddr_in>& to) {
        out_.assign(count * to.size(), mmsghdr{});
        vectors_.resize(out_.size());
        size_t k = 0;
        for (sockaddr_in& address : to) {
            for (size_t d = 0; d < count; ++d, ++k) {
                vectors_[k] = datagrams[d];
                out_[k].msg_hdr.msg_name = &address;
                out_[k].msg_hdr.msg_namelen = sizeof address;
                out_[k].msg_hdr.msg_iov = &vectors_[k];
                out_[k].msg_hdr.msg_iovlen = 1;
            }
        }
        for (size_t done = 0; done < out_.size();) {
            int r = sendmmsg(fd, out_.data() + done,
                             unsigned(std::min<size_t>(1024, out_.size() - done)), 0);
            if (r <= 0) break;
            done += size_t(r);
        }
    }

private:
    std::vector<mmsghdr> out_;
    std::vector<iovec> vectors_;
};

// How long the driver waits for a copy before it counts it lost. The plain forwarder drops
// (a copy not there soon never comes); the relay's copies are reliable and come late at worst,
// so counting them lost early would only make the driver queue more than its window behind them.
constexpr auto kDroppedAfter = std::chrono::milliseconds(5);
// The plain chain's frames pass more threads and two TCP hops on the way.
constexpr auto kChainDroppedAfter = std::chrono::milliseconds(20);
constexpr auto kStuckAfter = std::chrono::seconds(2);

// Runs `send_frame` while at most `window` copies are on their way; a copy that does not come
// within `lost_after` counts as lost. Copies per second.
template <class Send, class Delivered>
double Drive(size_t frames, size_t watchers, size_t window, Clock::duration lost_after,
             Send send_frame, Delivered delivered) {
    const size_t start = delivered();
    size_t sent = 0;
    auto t0 = Clock::now();
    // Waits while more than `limit` copies are on their way; false when nothing arrived for
    // lost_after (the rest counts as lost).
    // Copies counted lost may still arrive afterwards: never below zero on the way.
    auto in_flight = [&](size_t seen) {
        const size_t arrived = seen - start;
        return sent > arrived ? sent - arrived : 0;
    };
    auto wait_below = [&](size_t limit) {
        size_t seen = delivered();
        auto progress = Clock::now();
        while (in_flight(seen) > limit) {
            std::this_thread::yield();
            size_t now = delivered();
            if (now != seen) {
                seen = now;
                progress = Clock::now();
            } else if (Clock::now() - progress > lost_after) {
                sent = seen - start;
                return false;
            }
        }
        return true;
    };
    for (size_t f = 0; f < frames; ++f) {
        wait_below(window);
        send_frame();
        sent += watchers;
    }
    wait_below(0);
    auto last = Clock::now();
    return double(delivered() - start) / std::chrono::duration<double>(last - t0).count();
}

// ---- the relay service with its real peer transport; watchers are natlink endpoints ----

class NullLocal final : public LocalLink {
public:
    bool SendToClient(uint16_t, const uint8_t*, uint32_t) override { return true; }
};
class NullServer final : public ServerLink {
public:
    bool Connect(uint32_t, uint16_t) override { return true; }
    bool SendToServer(uint16_t, const uint8_t*, uint32_t) override { return true; }
    void Drop() override {}
};
class NullPeerEvents final : public peer_event_handler {
public:
    bool on_peer_packet(const sockaddr_in&, const uint8_t*, uint32_t) override { return true; }
    bool on_peer_closed(const sockaddr_in&) override { return true; }
};

class NatlinkWatcher {
public:
    explicit NatlinkWatcher(std::atomic<size_t>& bytes) : bytes_(bytes) {
        handle_ = natlink_init(4, 1);
        sockaddr_in a = Loopback(0);
        natlink_bind(handle_, reinterpret_cast<sockaddr*>(&a), sizeof a, 1);
        natlink_start(handle_);
        sockaddr_in b{};
        socklen_t len = sizeof b;
        natlink_getsockname(handle_, reinterpret_cast<sockaddr*>(&b), &len);
        port_ = ntohs(b.sin_port);
        thread_ = std::thread([this] {
            // As much as one read of the forwarder's watchers takes, so neither kind of watcher
            // calls in more often for the same bytes.
            std::vector<uint8_t> buffer(kWatcherBatch * kWatcherRoom);
            for (;;) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                natlink_user_slot* slot = nullptr;
                int r = natlink_recvfrom2(handle_, buffer.data(), int(buffer.size()),
                                          reinterpret_cast<sockaddr*>(&from), &len, &slot);
                if (r == NATLINK_ESHUTDOWN) return;
                if (r > 0) bytes_ += size_t(r);
                if (r == NATLINK_ECLOSED || r == NATLINK_ETIMEDOUT)
                    natlink_closeconn(handle_, reinterpret_cast<sockaddr*>(&from), len);
            }
        });
    }
    ~NatlinkWatcher() {
        natlink_cleanup(handle_);
        thread_.join();
    }
    uint16_t port() const { return port_; }

private:
    std::atomic<size_t>& bytes_;
    int handle_;
    uint16_t port_ = 0;
    std::thread thread_;
};

class RelayFanout {
public:
    explicit RelayFanout(int watchers)
        : users_(256),
          transport_(&events_),
          link_(transport_),
          service_(RelayServiceConfig{}, users_, local_, server_, link_, nullptr) {
        transport_.init(kLoopback, 0, 48);
        transport_.set_keepalive(10000, 3);
        transport_.set_retries(12);
        transport_.start();
        RelayServiceTestAccess::SetLogin(service_, kOwnUser, kRoom);
        RelayServiceTestAccess::SetPublicAddress(service_, inet_addr("10.9.9.9"));
        for (int i = 0; i < watchers; ++i) {
            auto w = std::make_unique<NatlinkWatcher>(bytes_);
            const MemberRecord r = LoopbackMember(100 + uint32_t(i), w->port());
            users_.add_user(r);
            users_.add_watcher(MemberKey{r.user_id, kRoom});
            watchers_.push_back(std::move(w));
        }
        std::vector<uint8_t> payload(kPayload);
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7);
        proto::VideoFrame frame;
        frame.raw_size = 320 * 240 * 3;
        frame.data = payload;
        frame_ = proto::ToBytes(frame);
        message_size_ = frame_.size() + proto::kPeerHeaderSize;
    }
    ~RelayFanout() {
        transport_.stop();
        watchers_.clear();
    }
    void SendFrame() {
        service_.OnLocalPacket(proto::local_in::kVideoFrame, frame_.data(),
                               uint32_t(frame_.size()));
    }
    size_t Delivered() const { return bytes_.load() / message_size_; }

private:
    std::atomic<size_t> bytes_{0};
    std::vector<std::unique_ptr<NatlinkWatcher>> watchers_;
    UserTable users_;
    NullLocal local_;
    NullServer server_;
    NullPeerEvents events_;
    PeerTransport transport_;
    PeerTransportLink link_;
    RelayService service_;
    std::vector<uint8_t> frame_;
    size_t message_size_ = 0;
};

// ---- the baseline: recvmmsg in, sendmmsg out, plain UDP watchers ----

class PlainForwarder {
public:
    explicit PlainForwarder(int watchers) {
        source_ = UdpSocket();
        in_ = UdpSocket();
        in_address_ = Loopback(PortOf(in_));
        for (int i = 0; i < watchers; ++i) {
            int fd = UdpSocket();
            watcher_fds_.push_back(fd);
            watcher_addresses_.push_back(Loopback(PortOf(fd)));
        }
        // The frame as the relay's transport cuts it: header, then segments of kSegment.
        const size_t message = kPayload + proto::kVideoFrameHeaderSize + proto::kPeerHeaderSize;
        for (size_t off = 0; off < message; off += kSegment)
            datagrams_.push_back(std::vector<uint8_t>(
                kWireHeader + std::min<size_t>(kSegment, message - off), uint8_t(off)));
        forwarder_ = std::thread([this] { Forward(); });
        for (int fd : watcher_fds_) receivers_.emplace_back([this, fd] { Receive(fd); });
    }
    ~PlainForwarder() {
        quit_ = true;
        forwarder_.join();
        for (std::thread& t : receivers_) t.join();
        for (int fd : watcher_fds_) close(fd);
        close(in_);
        close(source_);
    }
    void SendFrame() {
        mmsghdr m[8] = {};
        iovec v[8];
        size_t n = datagrams_.size();
        for (size_t i = 0; i < n; ++i) {
            v[i] = {datagrams_[i].data(), datagrams_[i].size()};
            m[i].msg_hdr.msg_name = &in_address_;
            m[i].msg_hdr.msg_namelen = sizeof in_address_;
            m[i].msg_hdr.msg_iov = &v[i];
            m[i].msg_hdr.msg_iovlen = 1;
        }
        sendmmsg(source_, m, unsigned(n), 0);
    }
    size_t Delivered() const { return received_.load() / datagrams_.size(); }

private:
    void Forward() {
        constexpr int kBatch = 32;
        static uint8_t in[kBatch][2048];
        mmsghdr rm[kBatch];
        iovec rv[kBatch], got_datagrams[kBatch];
        Scatter scatter;
        while (!quit_) {
            pollfd p{in_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            for (int i = 0; i < kBatch; ++i) {
                rv[i] = {in[i], sizeof in[i]};
                rm[i] = {};
                rm[i].msg_hdr.msg_iov = &rv[i];
                rm[i].msg_hdr.msg_iovlen = 1;
            }
            int got = recvmmsg(in_, rm, kBatch, MSG_DONTWAIT, nullptr);
            if (got <= 0) continue;
            for (int d = 0; d < got; ++d) got_datagrams[d] = {in[d], rm[d].msg_len};
            scatter.Send(in_, got_datagrams, size_t(got), watcher_addresses_);
        }
    }
    void Receive(int fd) {
        DatagramReads reads;
        while (!quit_) received_ += size_t(reads.Read(fd));
    }

    int source_ = -1, in_ = -1;
    sockaddr_in in_address_{};
    std::vector<int> watcher_fds_;
    std::vector<sockaddr_in> watcher_addresses_;
    std::vector<std::vector<uint8_t>> datagrams_;
    std::atomic<bool> quit_{false};
    std::atomic<size_t> received_{0};
    std::thread forwarder_;
    std::vector<std::thread> receivers_;
};

// ---- end to end: room client, relay, natlink, relay, room client ----

// The first payload bytes of each frame number it, so a reader sees a frame missing or late.
void PutSequence(uint8_t* payload, uint32_t sequence) {
    std::memcpy(payload, &sequence, sizeof sequence);
}
uint32_t SequenceOf(const uint8_t* payload) {
    uint32_t sequence;
    std::memcpy(&sequence, payload, sizeof sequence);
    return sequence;
}

// Frames a reader took whole, and those that did not follow the one before (missing or late).
struct FrameTally {
    void Take(uint32_t sequence) {
        if (started_ && sequence != next_) faults.fetch_add(1, std::memory_order_relaxed);
        started_ = true;
        next_ = sequence + 1;
        frames.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<size_t> frames{0};
    std::atomic<size_t> faults{0};

private:
    bool started_ = false;  // the reader's thread alone
    uint32_t next_ = 0;
};

class NullServerLink final : public ServerLink {
public:
    bool Connect(uint32_t, uint16_t) override { return true; }
    bool SendToServer(uint16_t, const uint8_t*, uint32_t) override { return true; }
    void Drop() override {}
};

// A relay service joined to its local server and its peer transport as the process joins them
// (katoserver), without the room server link and the voice engine the video path never uses.
class RelayNode final : public client_event_handler, public peer_event_handler {
public:
    explicit RelayNode(uint32_t user_id)
        : users_(256),
          transport_(this),
          local_(this),
          local_link_(local_),
          peer_link_(transport_),
          service_(RelayServiceConfig{}, users_, local_link_, server_, peer_link_, nullptr) {
        local_.set_droppable_type(proto::local_out::kVideoFrame);
        transport_.init(kLoopback, 0, 48);
        transport_.set_keepalive(10000, 3);
        transport_.set_retries(12);
        local_.listen(kLoopback, 0);
        local_.start();
        transport_.start();
        RelayServiceTestAccess::SetLogin(service_, user_id, kRoom);
        RelayServiceTestAccess::SetPublicAddress(service_, inet_addr("10.9.9.9"));
    }
    ~RelayNode() {
        local_.stop();
        transport_.stop();
    }
    uint16_t local_port() const { return local_.port(); }
    uint16_t peer_port() { return transport_.local_port(); }
    // Its local server took its room client's connection: frames for the client are not
    // dropped for want of one.
    bool serving() const { return local_.client_connected(); }
    void AddMember(uint32_t user_id, uint16_t port, bool watches) {
        users_.add_user(LoopbackMember(user_id, port));
        if (watches) users_.add_watcher(MemberKey{user_id, kRoom});
    }

    int on_client_packet(const uint8_t* frame, uint32_t total_len) override {
        return DeliverLocalFrame(service_, frame, total_len);
    }
    bool on_client_accept(const sockaddr_in& peer) override {
        return peer.sin_addr.s_addr == kLoopback;
    }
    int on_client_closed() override { return 0; }
    bool on_peer_packet(const sockaddr_in& source, const uint8_t* msg, uint32_t len) override {
        return DeliverPeerMessage(service_, source, msg, len);
    }
    bool on_peer_closed(const sockaddr_in&) override { return true; }

private:
    UserTable users_;
    NullServerLink server_;
    PeerTransport transport_;
    LocalServer local_;
    LocalServerLink local_link_;
    PeerTransportLink peer_link_;
    RelayService service_;
};

// A watcher: its relay service and its room client's link, whose video sink counts frames.
class WatcherClient final : public VideoSink {
public:
    explicit WatcherClient(uint32_t user_id) : relay_(user_id), link_(nullptr) {}
    ~WatcherClient() { link_.Close(); }
    bool Connect() {
        link_.SetVideoSink(this);
        return link_.Init() && link_.Connect(relay_.local_port());
    }
    RelayNode& relay() { return relay_; }
    const RelayNode& relay() const { return relay_; }
    const FrameTally& tally() const { return tally_; }
    void ShowVideoFrame(const proto::VideoFrame& frame) override {
        if (frame.data.size() >= sizeof(uint32_t)) tally_.Take(SequenceOf(frame.data.data()));
    }

private:
    RelayNode relay_;
    RoomLink link_;
    FrameTally tally_;
};

class RelayChain {
public:
    explicit RelayChain(int watchers) : sender_(kOwnUser), link_(nullptr) {
        for (int i = 0; i < watchers; ++i) {
            const uint32_t user = 100 + uint32_t(i);
            auto w = std::make_unique<WatcherClient>(user);
            w->relay().AddMember(kOwnUser, sender_.peer_port(), false);
            sender_.AddMember(user, w->relay().peer_port(), true);
            ok_ = w->Connect() && ok_;
            watchers_.push_back(std::move(w));
        }
        ok_ = link_.Init() && link_.Connect(sender_.local_port()) && ok_;
        // The local servers take their clients on threads of their own.
        const auto give_up = Clock::now() + kStuckAfter * 5;
        auto serving = [&] {
            for (const auto& w : watchers_)
                if (!w->relay().serving()) return false;
            return sender_.serving();
        };
        while (ok_ && !serving()) {
            if (Clock::now() > give_up) ok_ = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        payload_.resize(kPayload);
        for (size_t i = 0; i < payload_.size(); ++i) payload_[i] = uint8_t(i * 7);
    }
    ~RelayChain() {
        link_.Close();
        watchers_.clear();
    }
    bool ok() const { return ok_; }
    // As the room client's camera thread sends a frame.
    void SendFrame() {
        PutSequence(payload_.data(), sequence_++);
        proto::VideoFrame frame;
        frame.raw_size = 320 * 240 * 3;
        frame.data = payload_;
        uint8_t* body = nullptr;
        const size_t size = proto::EncodedSize(frame);
        PacketBuffer* buffer = link_.GetSendBuffer(uint32_t(size), &body);
        if (!buffer) return;
        ByteWriter w(body, size);
        proto::Encode(frame, w);
        link_.SendPacket(buffer, proto::local_in::kVideoFrame);
    }
    size_t Delivered() const {
        size_t n = 0;
        for (const auto& w : watchers_) n += w->tally().frames.load(std::memory_order_relaxed);
        return n;
    }
    // Frames that came out of order, and those that never came (every watcher gets each one).
    size_t Faults() const {
        size_t n = 0;
        for (const auto& w : watchers_) n += w->tally().faults.load(std::memory_order_relaxed);
        const size_t sent = size_t(sequence_) * watchers_.size();
        const size_t delivered = Delivered();
        return n + (sent > delivered ? sent - delivered : 0);
    }

private:
    RelayNode sender_;
    RoomLink link_;
    std::vector<std::unique_ptr<WatcherClient>> watchers_;
    std::vector<uint8_t> payload_;
    uint32_t sequence_ = 0;
    bool ok_ = true;
};

// ---- the end-to-end baseline: the same hops with plain sockets ----

// A connected pair of loopback TCP sockets: {writer, reader}.
std::pair<int, int> TcpPair() {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    a = Loopback(PortOf(listener));
    int writer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connect(writer, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int reader = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    SetNoDelay(writer);
    SetNoDelay(reader);
    return {writer, reader};
}

bool WriteAll(int fd, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

// Cuts PacketHeader frames out of what a TCP socket brings: `frame` gets each whole frame's body,
// `read_done` is called once the frames of a read are cut.
template <class Frame, class ReadDone>
void ReadFrames(int fd, const std::atomic<bool>& quit, Frame frame, ReadDone read_done) {
    std::vector<uint8_t> buffer(FrameCutter::kStagingSize * 4);
    size_t have = 0;
    while (!quit) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        ssize_t n = recv(fd, buffer.data() + have, buffer.size() - have, MSG_DONTWAIT);
        if (n <= 0) continue;
        have += size_t(n);
        size_t at = 0;
        while (have - at >= proto::PacketHeader::kSize) {
            uint32_t body;
            std::memcpy(&body, buffer.data() + at + 4, sizeof body);
            const size_t whole = proto::PacketHeader::kSize + body;
            if (have - at < whole) break;
            frame(buffer.data() + at + proto::PacketHeader::kSize, body);
            at += whole;
        }
        std::memmove(buffer.data(), buffer.data() + at, have - at);
        have -= at;
        read_done();
    }
}

class PlainChain {
public:
    explicit PlainChain(int watchers) {
        auto [source, in] = TcpPair();
        source_ = source;
        in_ = in;
        out_ = UdpSocket();
        for (int i = 0; i < watchers; ++i) {
            auto w = std::make_unique<Watcher>();
            w->udp = UdpSocket();
            addresses_.push_back(Loopback(PortOf(w->udp)));
            auto [to_reader, reader] = TcpPair();
            w->to_reader = to_reader;
            w->reader = reader;
            watchers_.push_back(std::move(w));
        }
        // What the room client hands over: the local header and the frame.
        proto::VideoFrame frame;
        frame.raw_size = 320 * 240 * 3;
        std::vector<uint8_t> payload(kPayload);
        frame.data = payload;
        const size_t body = proto::EncodedSize(frame);
        frame_.resize(proto::PacketHeader::kSize + body);
        ByteWriter w(frame_.data(), frame_.size());
        w.U16(0);
        w.U16(proto::local_in::kVideoFrame);
        w.U32(uint32_t(body));
        proto::Encode(frame, w);
        forwarder_ = std::thread([this] { Forward(); });
        for (auto& w : watchers_) {
            Watcher* watcher = w.get();
            watcher->relay = std::thread([this, watcher] { Join(*watcher); });
            watcher->client = std::thread([this, watcher] {
                ReadFrames(watcher->reader, quit_, [watcher](const uint8_t* body, uint32_t size) {
                    if (size >= proto::kVideoFrameHeaderSize + sizeof(uint32_t))
                        watcher->tally.Take(SequenceOf(body + proto::kVideoFrameHeaderSize));
                }, [] {});
            });
        }
    }
    ~PlainChain() {
        quit_ = true;
        forwarder_.join();
        for (auto& w : watchers_) {
            w->relay.join();
            w->client.join();
            close(w->udp);
            close(w->to_reader);
            close(w->reader);
        }
        close(out_);
        close(in_);
        close(source_);
    }
    void SendFrame() {
        PutSequence(frame_.data() + proto::PacketHeader::kSize + proto::kVideoFrameHeaderSize,
                    sequence_++);
        WriteAll(source_, frame_.data(), frame_.size());
    }
    size_t Delivered() const {
        size_t n = 0;
        for (const auto& w : watchers_) n += w->tally.frames.load(std::memory_order_relaxed);
        return n;
    }

private:
    struct Watcher {
        int udp = -1, to_reader = -1, reader = -1;
        std::thread relay, client;
        FrameTally tally;
    };

    // Cuts each frame from the room client into datagrams (the peer header in front, as the
    // relay sends it) and sends them to every watcher: all that one read brought in few calls.
    // A datagram holds the frame's number, the part's index and the number of parts in the
    // room of natlink's header, then up to a segment of the message.
    void Forward() {
        std::vector<std::array<uint8_t, kWireHeader + kSegment>> datagrams(64);
        std::vector<size_t> sizes(datagrams.size());
        std::vector<iovec> sent;
        size_t count = 0;
        Scatter scatter;
        uint32_t number = 0;
        auto cut = [&](const uint8_t* body, uint32_t size) {
            const size_t message = proto::kPeerHeaderSize + size;
            const size_t parts = (message + kSegment - 1) / kSegment;
            for (size_t i = 0; i < parts; ++i) {
                if (count == datagrams.size()) {
                    datagrams.resize(count * 2);
                    sizes.resize(count * 2);
                }
                uint8_t* d = datagrams[count].data();
                const size_t from = i * kSegment;
                const size_t n = std::min<size_t>(kSegment, message - from);
                std::memcpy(d, &number, sizeof number);
                d[4] = uint8_t(i);
                d[5] = uint8_t(parts);
                // The message's bytes from `from`: the peer header first, then the body.
                uint8_t* at = d + kWireHeader;
                size_t left = n, skip = from;
                if (skip < proto::kPeerHeaderSize) {
                    uint8_t header[proto::kPeerHeaderSize];
                    proto::WritePeerHeader(header, uint32_t(message), proto::peer::kPeerVideoFrame);
                    const size_t h = proto::kPeerHeaderSize - skip;
                    std::memcpy(at, header + skip, h);
                    at += h;
                    left -= h;
                    skip = 0;
                } else {
                    skip -= proto::kPeerHeaderSize;
                }
                std::memcpy(at, body + skip, left);
                sizes[count++] = kWireHeader + n;
            }
            ++number;
        };
        auto send = [&] {
            sent.resize(count);
            for (size_t d = 0; d < count; ++d) sent[d] = {datagrams[d].data(), sizes[d]};
            scatter.Send(out_, sent.data(), count, addresses_);
            count = 0;
        };
        ReadFrames(in_, quit_, cut, send);
    }

    // Puts the frames together again and writes each whole one, with its local header, on the
    // reader's TCP connection: all that one read completed in one send.
    void Join(Watcher& w) {
        DatagramReads reads;
        std::vector<uint8_t> message, out;
        uint32_t number = 0;
        size_t next_part = 0;
        while (!quit_) {
            const int got = reads.Read(w.udp);
            for (int i = 0; i < got; ++i) {
                const uint8_t* d = reads.data(i);
                const size_t size = reads.size(i);
                if (size < size_t(kWireHeader)) continue;
                uint32_t n;
                std::memcpy(&n, d, sizeof n);
                const size_t part = d[4], parts = d[5];
                if (part == 0) {
                    message.clear();
                    number = n;
                    next_part = 0;
                }
                // A part missing (the plain chain drops under load) loses its frame.
                if (n != number || part != next_part) continue;
                message.insert(message.end(), d + kWireHeader, d + size);
                if (++next_part < parts) continue;
                const size_t body = message.size() - proto::kPeerHeaderSize;
                const size_t at = out.size();
                out.resize(at + proto::PacketHeader::kSize + body);
                ByteWriter h(out.data() + at, proto::PacketHeader::kSize);
                h.U16(0);
                h.U16(proto::local_out::kVideoFrame);
                h.U32(uint32_t(body));
                std::memcpy(out.data() + at + proto::PacketHeader::kSize,
                            message.data() + proto::kPeerHeaderSize, body);
            }
            if (!out.empty()) WriteAll(w.to_reader, out.data(), out.size());
            out.clear();
        }
    }

    int source_ = -1, in_ = -1, out_ = -1;
    std::vector<std::unique_ptr<Watcher>> watchers_;
    std::vector<sockaddr_in> addresses_;  // the watchers' UDP sockets
    std::vector<uint8_t> frame_;
    uint32_t sequence_ = 0;
    std::atomic<bool> quit_{false};
    std::thread forwarder_;
};

// What a run does: the full count, or a small one once in the short mode.
struct RunSize {
    size_t copies_per_round;
    int rounds;
};
const RunSize g_size{benchmode::Count<size_t>(kCopiesPerRound, 600), benchmode::Count(5, 1)};

// Copies per second by watcher count.
std::map<int, double> g_relay, g_forwarder;
// End to end: frames per second per watcher, and frames lost or out of order in the relay chain.
std::map<int, double> g_chain, g_plain_chain;
std::map<int, size_t> g_chain_faults;

// Warms both up (connections open, buffers and pools fill), then measures them round by round
// in turn, so both see the same machine load. Their mean rates, in copies per second.
template <class Relay, class Plain>
std::pair<double, double> Alternate(benchmark::State& state, size_t watchers, size_t window,
                                    Relay& relay, Plain& plain, Clock::duration plain_lost_after) {
    const size_t frames = std::max<size_t>(1, g_size.copies_per_round / watchers);
    auto run = [&](size_t count, auto& side, Clock::duration lost_after) {
        return Drive(count, watchers, window, lost_after, [&] { side.SendFrame(); },
                     [&] { return side.Delivered(); });
    };
    run(frames / 10 + 1, relay, kStuckAfter);
    run(frames / 10 + 1, plain, plain_lost_after);
    double relay_sum = 0, plain_sum = 0;
    for (auto _ : state) {
        relay_sum += run(frames, relay, kStuckAfter);
        plain_sum += run(frames, plain, plain_lost_after);
    }
    const double rounds = double(state.iterations());
    return {relay_sum / rounds, plain_sum / rounds};
}

void BM_Fanout(benchmark::State& state) {
    const int watchers = int(state.range(0));
    RelayFanout relay(watchers);
    PlainForwarder plain(watchers);
    const size_t window = std::max<size_t>(64, size_t(watchers) * 4);
    std::tie(g_relay[watchers], g_forwarder[watchers]) =
        Alternate(state, size_t(watchers), window, relay, plain, kDroppedAfter);
    state.counters["relay_copies_per_s"] = g_relay[watchers];
    state.counters["forwarder_copies_per_s"] = g_forwarder[watchers];
    state.counters["ratio"] = g_relay[watchers] / g_forwarder[watchers];
}

void BM_EndToEnd(benchmark::State& state) {
    const int watchers = int(state.range(0));
    RelayChain relay(watchers);
    PlainChain plain(watchers);
    if (!relay.ok()) {
        state.SkipWithError("a room client could not connect to its relay service");
        return;
    }
    const size_t window = std::max(kEndToEndWindow, size_t(watchers) * kEndToEndWindowEach);
    auto [relay_rate, plain_rate] =
        Alternate(state, size_t(watchers), window, relay, plain, kChainDroppedAfter);
    g_chain[watchers] = relay_rate / watchers;
    g_plain_chain[watchers] = plain_rate / watchers;
    g_chain_faults[watchers] = relay.Faults();
    state.counters["relay_frames_per_s_each"] = g_chain[watchers];
    state.counters["plain_frames_per_s_each"] = g_plain_chain[watchers];
    state.counters["ratio"] = g_chain[watchers] / g_plain_chain[watchers];
}

}  // namespace

int main(int argc, char** argv) {
    using Bench = void (*)(benchmark::State&);
    for (auto [name, fn] : {std::pair<const char*, Bench>{"BM_Fanout", BM_Fanout},
                            {"BM_EndToEnd", BM_EndToEnd}}) {
        benchmark::RegisterBenchmark(name, fn)
            ->Arg(1)
            ->Arg(4)
            ->Arg(60)
            ->Iterations(g_size.rounds)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmode::Args args(argc, argv);
    benchmark::Initialize(args.argc(), args.argv());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    constexpr double kGoal = 0.5;
    constexpr double kManyWatchersGoal = 0.3;  // end to end at 60 watchers
    bool met = true;
    for (const auto& [watchers, relay] : g_relay) {
        double plain = g_forwarder[watchers];
        double ratio = plain > 0 ? relay / plain : 0.0;
        std::printf(
            "fan-out to %d: relay %.0f copies/s, recvmmsg/sendmmsg forwarder %.0f copies/s, "
            "ratio %.2f (goal >= %.1f%s) %s\n",
            watchers, relay, plain, ratio, kGoal, watchers <= 4 ? ", aim 0.7" : "",
            ratio >= kGoal ? "met" : "NOT met");
        met = met && ratio >= kGoal;
    }
    for (const auto& [watchers, relay] : g_chain) {
        const double goal = watchers >= 60 ? kManyWatchersGoal : kGoal;
        double plain = g_plain_chain[watchers];
        double ratio = plain > 0 ? relay / plain : 0.0;
        size_t faults = g_chain_faults[watchers];
        bool ok = ratio >= goal && faults == 0;
        std::printf(
            "end to end to %d: relay chain %.0f frames/s each, plain socket chain %.0f frames/s "
            "each, ratio %.2f (goal >= %.1f), frames lost or out of order %zu (goal 0) %s\n",
            watchers, relay, plain, ratio, goal, faults, ok ? "met" : "NOT met");
        met = met && ok;
    }
    if (g_chain.count(1) && g_chain.count(4)) {
        double one = g_chain[1], four = g_chain[4];
        double ratio = four > 0 ? one / four : 0.0;
        bool ok = ratio >= kOneAgainstFour;
        std::printf(
            "end to end, one watcher against each of four: %.0f against %.0f frames/s, ratio "
            "%.2f (goal >= %.2f) %s\n",
            one, four, ratio, kOneAgainstFour, ok ? "met" : "NOT met");
        met = met && ok;
    }
    // Every figure is needed for the judgement: one missing means the run could not measure.
    if (g_relay.size() != 3 || g_chain.size() != 3) return benchmode::kNoFigures;
    return benchmode::ExitCode(met);
}
