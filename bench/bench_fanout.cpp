// The relay's video fan-out on loopback: a camera frame handed to the relay service as the room
// client hands it, one reliable copy to each watcher's natlink endpoint, in copies per second
// delivered whole. Baseline, measured in the same run and in alternating rounds: a minimal
// forwarder that takes the frame's datagrams with recvmmsg and sends a copy of each to every
// watcher's plain UDP socket with sendmmsg. Both carry the frame in datagrams of the same size,
// to the same number of sockets, each read by a thread of its own that sleeps in poll().
// Goal: the relay at least 0.5 times the forwarder at 1, 4 and 60 watchers (aim 0.7 at 1 and 4).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/natlink.h"
#include "common/peerlink/peertransport.h"
#include "proto/codec.h"
#include "proto/locallink.h"
#include "proto/messages.h"
#include "relay/katoserver.h"
#include "relay/relayservice.h"
#include "relay/usertable.h"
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

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

std::map<int, double> g_relay, g_forwarder;  // copies per second by watcher count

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

// How long the driver waits for a copy before it counts it lost. The plain forwarder drops
// (a copy not there soon never comes); the relay's copies are reliable and come late at worst,
// so counting them lost early would only make the driver queue more than its window behind them.
constexpr auto kDroppedAfter = std::chrono::milliseconds(5);
constexpr auto kStuckAfter = std::chrono::seconds(2);

// Runs `send_frame` while at most `window` copies are on their way; a copy that does not come
// within `lost_after` counts as lost. Copies per second.
template <class Send, class Delivered>
double Drive(size_t frames, size_t watchers, Clock::duration lost_after, Send send_frame,
             Delivered delivered) {
    const size_t window = std::max<size_t>(64, watchers * 4);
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
            MemberRecord r{};
            r.user_id = 100 + uint32_t(i);
            r.room_id = kRoom;
            r.public_address = kLoopback;
            r.public_port = w->port();
            r.private_address = kLoopback;
            r.private_port = w->port();
            r.gateway = inet_addr("10.0.0.1");
            r.SetName("watcher");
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
        iovec rv[kBatch];
        std::vector<mmsghdr> out;
        std::vector<iovec> ov;
        const size_t n = watcher_addresses_.size();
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
            out.assign(size_t(got) * n, mmsghdr{});
            ov.resize(size_t(got) * n);
            // Watcher by watcher, so each receiver finds the batch's datagrams together.
            for (size_t w = 0; w < n; ++w) {
                for (int d = 0; d < got; ++d) {
                    size_t k = w * size_t(got) + size_t(d);
                    ov[k] = {in[d], rm[d].msg_len};
                    out[k].msg_hdr.msg_name = &watcher_addresses_[w];
                    out[k].msg_hdr.msg_namelen = sizeof(sockaddr_in);
                    out[k].msg_hdr.msg_iov = &ov[k];
                    out[k].msg_hdr.msg_iovlen = 1;
                }
            }
            for (size_t done = 0; done < out.size();) {
                int r = sendmmsg(in_, out.data() + done,
                                 unsigned(std::min<size_t>(1024, out.size() - done)), 0);
                if (r <= 0) break;
                done += size_t(r);
            }
        }
    }
    // A watcher as a natlink endpoint reads its socket: a thread of its own that sleeps in
    // poll() and takes what is queued with one recvmmsg, so both sides wake the same threads.
    void Receive(int fd) {
        std::vector<uint8_t> buffers(kWatcherBatch * kWatcherRoom);
        mmsghdr m[kWatcherBatch];
        iovec v[kWatcherBatch];
        while (!quit_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            for (int i = 0; i < kWatcherBatch; ++i) {
                v[i] = {buffers.data() + size_t(i) * kWatcherRoom, kWatcherRoom};
                m[i] = {};
                m[i].msg_hdr.msg_iov = &v[i];
                m[i].msg_hdr.msg_iovlen = 1;
            }
            int got = recvmmsg(fd, m, kWatcherBatch, MSG_DONTWAIT, nullptr);
            if (got > 0) received_ += size_t(got);
        }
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

// Both are measured round by round in turn, so both see the same machine load.
void BM_Fanout(benchmark::State& state) {
    const int watchers = int(state.range(0));
    RelayFanout relay(watchers);
    PlainForwarder plain(watchers);
    const size_t frames = std::max<size_t>(1, kCopiesPerRound / size_t(watchers));
    // Warm up: connections open, buffers and pools fill.
    Drive(frames / 10 + 1, size_t(watchers), kStuckAfter, [&] { relay.SendFrame(); },
          [&] { return relay.Delivered(); });
    Drive(frames / 10 + 1, size_t(watchers), kDroppedAfter, [&] { plain.SendFrame(); },
          [&] { return plain.Delivered(); });
    double relay_sum = 0, plain_sum = 0;
    for (auto _ : state) {
        relay_sum += Drive(frames, size_t(watchers), kStuckAfter, [&] { relay.SendFrame(); },
                           [&] { return relay.Delivered(); });
        plain_sum += Drive(frames, size_t(watchers), kDroppedAfter, [&] { plain.SendFrame(); },
                           [&] { return plain.Delivered(); });
    }
    double rounds = double(state.iterations());
    g_relay[watchers] = relay_sum / rounds;
    g_forwarder[watchers] = plain_sum / rounds;
    state.counters["relay_copies_per_s"] = g_relay[watchers];
    state.counters["forwarder_copies_per_s"] = g_forwarder[watchers];
    state.counters["ratio"] = g_relay[watchers] / g_forwarder[watchers];
}

BENCHMARK(BM_Fanout)->Arg(1)->Arg(4)->Arg(60)->Iterations(5)->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    constexpr double kGoal = 0.5;
    bool met = true;
    for (const auto& [watchers, relay] : g_relay) {
        double plain = g_forwarder[watchers];
        double ratio = plain > 0 ? relay / plain : 0.0;
        std::printf(
            "fan-out to %d: relay %.0f copies/s, recvmmsg/sendmmsg forwarder %.0f copies/s, "
            "ratio %.2f (goal >= %.1f%s)%s\n",
            watchers, relay, plain, ratio, kGoal, watchers <= 4 ? ", aim 0.7" : "",
            ratio >= kGoal ? "" : ": GOAL MISSED");
        met = met && ratio >= kGoal;
    }
    return met ? 0 : 1;
}
