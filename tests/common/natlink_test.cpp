#include "common/natlink.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr auto kWait = 60s;  // generous: sanitizers and parallel runs slow everything down

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

const sockaddr* Sa(const sockaddr_in& a) {
    return reinterpret_cast<const sockaddr*>(&a);
}

int SetOpt(int h, int option, int value) {
    return natlink_setsockopt(h, 0, option, &value, sizeof value);
}

Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}

// One natlink instance on 127.0.0.1 with a thread that takes everything natlink hands out,
// the way the transport does: bytes per peer port, ends recorded, ended connections closed.
class Endpoint {
public:
    explicit Endpoint(int max_connections = 8, bool collect = true, uint16_t port = 0) {
        handle_ = natlink_init(max_connections, 1);
        sockaddr_in a = Loopback(port);
        bound_ = natlink_bind(handle_, Sa(a), sizeof a, 1) == NATLINK_OK;
        if (!bound_) return;
        EXPECT_EQ(natlink_start(handle_), NATLINK_OK);
        if (collect) Collect();
    }
    ~Endpoint() { Close(); }

    void Collect() {
        thread_ = std::thread([this] { Run(); });
    }
    void Close() {
        natlink_cleanup(handle_);
        if (thread_.joinable()) thread_.join();
    }

    int h() const { return handle_; }
    bool bound() const { return bound_; }
    uint16_t port() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        natlink_getsockname(handle_, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    sockaddr_in address() const { return Loopback(port()); }

    bool WaitBytes(uint16_t from, size_t n, std::chrono::milliseconds limit = kWait) {
        std::unique_lock<std::mutex> lk(lock_);
        return cv_.wait_for(lk, limit, [&] { return bytes_[from].size() >= n; });
    }
    // The code of the first end reported for `from` after `skip` earlier ones, or 0.
    int WaitEnd(uint16_t from, size_t skip = 0, std::chrono::milliseconds limit = kWait) {
        std::unique_lock<std::mutex> lk(lock_);
        cv_.wait_for(lk, limit, [&] { return ends_[from].size() > skip; });
        return ends_[from].size() > skip ? ends_[from][skip] : 0;
    }
    Bytes BytesFrom(uint16_t from) {
        std::lock_guard<std::mutex> lk(lock_);
        return bytes_[from];
    }
    size_t EndCount(uint16_t from) {
        std::lock_guard<std::mutex> lk(lock_);
        return ends_[from].size();
    }
    // Called on the collecting thread with every delivery, before it is recorded.
    std::function<void(const sockaddr_in& from, const Bytes& bytes)> on_bytes;
    int slot_faults() const { return slot_faults_; }

private:
    void Run() {
        uint8_t buffer[1472];
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            natlink_user_slot* slot = nullptr;
            int r = natlink_recvfrom2(handle_, buffer, sizeof buffer,
                                      reinterpret_cast<sockaddr*>(&from), &len, &slot);
            if (r == NATLINK_ESHUTDOWN) return;
            uint16_t port = ntohs(from.sin_port);
            if (r > 0) {
                // A connection's slot starts empty and keeps what the application put there.
                if (*slot == nullptr)
                    *slot = slot;
                else if (*slot != slot)
                    ++slot_faults_;
                if (on_bytes) on_bytes(from, Bytes(buffer, buffer + r));
                std::lock_guard<std::mutex> lk(lock_);
                bytes_[port].insert(bytes_[port].end(), buffer, buffer + r);
            } else if (r == NATLINK_ECLOSED || r == NATLINK_ETIMEDOUT) {
                *slot = nullptr;
                natlink_closeconn(handle_, reinterpret_cast<sockaddr*>(&from), len);
                std::lock_guard<std::mutex> lk(lock_);
                ends_[port].push_back(r);
            } else {
                ADD_FAILURE() << "unexpected recvfrom2 result " << r;
                return;
            }
            cv_.notify_all();
        }
    }

    int handle_ = 0;
    bool bound_ = false;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable cv_;
    std::map<uint16_t, Bytes> bytes_;
    std::map<uint16_t, std::vector<int>> ends_;
    std::atomic<int> slot_faults_{0};
};

// Sends everything, retrying while the queue is full; the last result that was not positive.
int SendAll(int h, const Bytes& data, const sockaddr_in& to) {
    size_t done = 0;
    auto give_up = std::chrono::steady_clock::now() + kWait;
    while (done < data.size()) {
        int r = natlink_sendto(h, data.data() + done, int(data.size() - done), Sa(to), sizeof to);
        if (r < 0) return r;
        done += size_t(r);
        if (std::chrono::steady_clock::now() > give_up) return 0;
    }
    return 1;
}

TEST(NatlinkWire, ParseRefusesMalformedDatagrams) {
    using namespace natlink_wire;
    uint8_t payload[kMaxSegmentData + 1] = {1, 2, 3};
    Packet data;
    data.type = kData;
    data.src_nonce = 7;
    data.dst_nonce = 9;
    data.seq = 0xFFFFFFFF;
    data.ack = 3;
    data.edge = 259;
    data.sack = 0x80000001;
    data.data = payload;
    data.length = 3;
    uint8_t good[kMaxDatagram + 8];
    size_t good_size = Encode(data, good, sizeof good);
    ASSERT_EQ(good_size, kHeaderSize + 3);
    Packet back;
    ASSERT_TRUE(Parse(good, good_size, &back));
    EXPECT_EQ(back.seq, 0xFFFFFFFFu);
    EXPECT_EQ(back.sack, 0x80000001u);
    EXPECT_EQ(back.length, 3);
    EXPECT_EQ(back.data, good + kHeaderSize);

    struct Case {
        const char* name;
        size_t cut;  // bytes of the datagram offered
        size_t byte = SIZE_MAX;
        uint8_t value = 0;
    };
    const Case cases[] = {
        {"empty", 0},
        {"one short of the header", kHeaderSize - 1},
        {"data cut short", good_size - 1},
        {"magic", good_size, 0, 0x00},
        {"version", good_size, 2, 2},
        {"type 0", good_size, 3, 0},
        {"type 7", good_size, 3, 7},
        {"data on a challenge", good_size, 3, kChallenge},
        {"data on a ping", good_size, 3, kPing},
        {"length above the bytes", good_size, 28, 4},
        {"length below the bytes", good_size, 28, 2},
        {"zero source nonce", good_size, 4, 0},
    };
    for (const Case& c : cases) {
        uint8_t copy[sizeof good];
        std::memcpy(copy, good, sizeof good);
        if (c.byte != SIZE_MAX) {
            copy[c.byte] = c.value;
            if (c.byte == 4) copy[5] = copy[6] = copy[7] = 0;
        }
        EXPECT_FALSE(Parse(copy, c.cut, &back)) << c.name;
    }

    // Empty data segments, oversized data and oversized datagrams are refused too.
    Packet empty = data;
    empty.length = 0;
    EXPECT_EQ(Encode(empty, good, sizeof good), 0u);
    Packet big = data;
    big.length = uint16_t(kMaxSegmentData + 1);
    EXPECT_EQ(Encode(big, good, sizeof good), 0u);
    uint8_t huge[kMaxDatagram + 1] = {};
    big.length = uint16_t(kMaxSegmentData);
    ASSERT_EQ(Encode(big, huge, sizeof huge), kMaxDatagram);
    EXPECT_TRUE(Parse(huge, kMaxDatagram, &back));
    EXPECT_FALSE(Parse(huge, kMaxDatagram + 1, &back));
}

TEST(Natlink, CallsCheckTheirArguments) {
    int h = natlink_init(4, 1);
    ASSERT_GT(h, 0);
    sockaddr_in any = Loopback(0);
    sockaddr_in peer = Loopback(9);
    uint8_t byte = 1;
    EXPECT_EQ(natlink_sendto(h, &byte, 1, Sa(peer), sizeof peer), NATLINK_ESTATE);  // not bound
    EXPECT_EQ(natlink_start(h), NATLINK_ESTATE);
    ASSERT_EQ(natlink_bind(h, Sa(any), sizeof any, 1), NATLINK_OK);
    EXPECT_EQ(natlink_bind(h, Sa(any), sizeof any, 1), NATLINK_ESTATE);
    EXPECT_EQ(natlink_sendto(h, &byte, 1, Sa(peer), sizeof peer), NATLINK_ESTATE);  // not started
    ASSERT_EQ(natlink_start(h), NATLINK_OK);
    EXPECT_EQ(natlink_start(h), NATLINK_ESTATE);

    int value = 1012;
    EXPECT_EQ(natlink_setsockopt(h, 1, NATLINK_OPT_SEGMENT, &value, 4), NATLINK_EINVAL);
    EXPECT_EQ(natlink_setsockopt(h, 0, NATLINK_OPT_SEGMENT, &value, 2), NATLINK_EINVAL);
    EXPECT_EQ(SetOpt(h, NATLINK_OPT_SEGMENT, 1012), NATLINK_OK);
    EXPECT_EQ(SetOpt(h, NATLINK_OPT_SEGMENT, 1443), NATLINK_EINVAL);
    EXPECT_EQ(SetOpt(h, NATLINK_OPT_RETRIES, -1), NATLINK_EINVAL);
    EXPECT_EQ(SetOpt(h, NATLINK_OPT_OPENNAT_TTL, 0), NATLINK_EINVAL);
    EXPECT_EQ(SetOpt(h, 42, 1), NATLINK_EINVAL);

    // Destinations no datagram can reach end the attempt like an ended connection.
    const uint32_t bad[][2] = {
        {INADDR_LOOPBACK, 0}, {INADDR_ANY, 5000}, {INADDR_BROADCAST, 5000}, {0xE0000001, 5000}};
    for (const auto& b : bad) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(b[0]);
        to.sin_port = htons(uint16_t(b[1]));
        EXPECT_EQ(natlink_sendto(h, &byte, 1, Sa(to), sizeof to), NATLINK_ECLOSED) << b[0];
        EXPECT_EQ(natlink_opennat(h, Sa(to), sizeof to), NATLINK_ECLOSED) << b[0];
    }
    EXPECT_EQ(natlink_sendto(h, &byte, 1, Sa(peer), 8), NATLINK_ECLOSED);    // short address
    EXPECT_EQ(natlink_closeconn(h, Sa(peer), sizeof peer), NATLINK_EINVAL);  // no connection

    EXPECT_EQ(natlink_cleanup(h), NATLINK_OK);
    EXPECT_EQ(natlink_cleanup(h), NATLINK_ESHUTDOWN);
    EXPECT_EQ(natlink_sendto(h, &byte, 1, Sa(peer), sizeof peer), NATLINK_ESHUTDOWN);
    EXPECT_EQ(SetOpt(h, NATLINK_OPT_RETRIES, 1), NATLINK_ESHUTDOWN);
}

TEST(Natlink, StreamsStayWholeAndOrderedUnderLossDuplicationAndReordering) {
    Endpoint a, b;
    ASSERT_TRUE(a.bound() && b.bound());
    ASSERT_EQ(natlink_set_faults(a.h(), 10, 5, 10, 11), NATLINK_OK);
    ASSERT_EQ(natlink_set_faults(b.h(), 10, 5, 10, 12), NATLINK_OK);
    const Bytes to_b = RandomBytes(1 << 20, 1);
    const Bytes to_a = RandomBytes((1 << 20) + 333, 2);
    std::thread back([&] { EXPECT_EQ(SendAll(b.h(), to_a, a.address()), 1); });
    EXPECT_EQ(SendAll(a.h(), to_b, b.address()), 1);
    back.join();
    ASSERT_TRUE(b.WaitBytes(a.port(), to_b.size()));
    ASSERT_TRUE(a.WaitBytes(b.port(), to_a.size()));
    EXPECT_TRUE(b.BytesFrom(a.port()) == to_b);
    EXPECT_TRUE(a.BytesFrom(b.port()) == to_a);
    EXPECT_EQ(a.slot_faults() + b.slot_faults(), 0);
}

TEST(Natlink, CloseConnEndsBothSidesAndTheEndpointOpensAfresh) {
    Endpoint a, b;
    ASSERT_TRUE(a.bound() && b.bound());
    const Bytes first = {1, 2, 3};
    ASSERT_EQ(SendAll(a.h(), first, b.address()), 1);
    ASSERT_TRUE(b.WaitBytes(a.port(), 3));

    sockaddr_in to_b = b.address();
    EXPECT_EQ(natlink_closeconn(a.h(), Sa(to_b), sizeof to_b), NATLINK_OK);
    EXPECT_EQ(a.WaitEnd(b.port()), NATLINK_ECLOSED);  // reported locally too
    EXPECT_EQ(b.WaitEnd(a.port()), NATLINK_ECLOSED);  // the far side was told

    const Bytes second = {4, 5};
    ASSERT_EQ(SendAll(a.h(), second, b.address()), 1);
    ASSERT_TRUE(b.WaitBytes(a.port(), 5));
    EXPECT_EQ(b.BytesFrom(a.port()), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(a.slot_faults() + b.slot_faults(), 0);
}

TEST(Natlink, RestartedPeerOnTheSameAddressEndsTheOldConnection) {
    Endpoint a;
    auto b = std::make_unique<Endpoint>();
    ASSERT_TRUE(a.bound() && b->bound());
    uint16_t b_port = b->port();
    ASSERT_EQ(SendAll(b->h(), Bytes{7}, a.address()), 1);
    ASSERT_EQ(SendAll(a.h(), Bytes{8}, b->address()), 1);
    ASSERT_TRUE(a.WaitBytes(b_port, 1));
    ASSERT_TRUE(b->WaitBytes(a.port(), 1));
    b.reset();

    Endpoint again(8, true, b_port);
    ASSERT_TRUE(again.bound());
    ASSERT_EQ(SendAll(again.h(), Bytes{9, 9}, a.address()), 1);
    EXPECT_EQ(a.WaitEnd(b_port), NATLINK_ECLOSED);
    ASSERT_TRUE(a.WaitBytes(b_port, 3));
    EXPECT_EQ(a.BytesFrom(b_port), (Bytes{7, 9, 9}));
}

// A socket that takes datagrams and never answers.
class BlackHole {
public:
    explicit BlackHole(uint16_t port = 0) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = Loopback(port);
        bind(fd_, Sa(a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        address_ = a;
    }
    ~BlackHole() { close(fd_); }
    int fd() const { return fd_; }
    sockaddr_in address() const { return address_; }
    // Takes datagrams until two arrive at least `gap` apart; false when none come for kWait.
    bool WaitGap(std::chrono::milliseconds gap) {
        auto last = std::chrono::steady_clock::time_point{};
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, int(std::chrono::milliseconds(kWait).count())) != 1) return false;
            uint8_t buffer[2048];
            if (recv(fd_, buffer, sizeof buffer, 0) < 0) return false;
            auto now = std::chrono::steady_clock::now();
            if (last != std::chrono::steady_clock::time_point{} && now - last >= gap) return true;
            last = now;
        }
    }

private:
    int fd_;
    sockaddr_in address_;
};

// The old connection retransmits into the restarted peer, which resets it, while the peer's
// echo of the challenge is lost: the restart must still complete on the peer's retries.
TEST(Natlink, RestartCompletesWhenTheOldConnectionsResetOvertakesTheEcho) {
    // A fault seed under which the restarted peer's first datagram (its data) goes out, its
    // second (the echo of the challenge) is lost and the next few go out.
    uint32_t seed = 1;
    auto fits = [](uint32_t s) {
        std::mt19937 rng(s);
        for (bool dropped : {false, true, false, false, false, false})
            if ((std::uniform_int_distribution<int>(0, 99)(rng) < 50) != dropped) return false;
        return true;
    };
    while (!fits(seed)) ++seed;

    Endpoint a;
    auto b = std::make_unique<Endpoint>();
    ASSERT_TRUE(a.bound() && b->bound());
    uint16_t b_port = b->port();
    ASSERT_EQ(SendAll(a.h(), Bytes{8}, b->address()), 1);
    ASSERT_TRUE(b->WaitBytes(a.port(), 1));
    ASSERT_EQ(SendAll(b->h(), Bytes{7}, a.address()), 1);
    ASSERT_TRUE(a.WaitBytes(b_port, 1));
    // b's acknowledgements are lost, so a keeps retransmitting into whoever holds b's port.
    ASSERT_EQ(natlink_set_faults(b->h(), 100, 0, 0, 1), NATLINK_OK);
    ASSERT_EQ(SendAll(a.h(), Bytes{6}, b->address()), 1);
    ASSERT_TRUE(b->WaitBytes(a.port(), 2));
    b.reset();
    {
        // Hold b's port until a's retransmissions are far enough apart that the restarted
        // peer's data and a's challenge go between two of them.
        BlackHole hole(b_port);
        ASSERT_TRUE(hole.WaitGap(50ms));
    }

    Endpoint again(8, true, b_port);
    ASSERT_TRUE(again.bound());
    ASSERT_EQ(natlink_set_faults(again.h(), 50, 0, 0, seed), NATLINK_OK);
    ASSERT_EQ(SendAll(again.h(), Bytes{9, 9}, a.address()), 1);
    EXPECT_EQ(a.WaitEnd(b_port), NATLINK_ECLOSED);
    ASSERT_TRUE(a.WaitBytes(b_port, 3));
    EXPECT_EQ(a.BytesFrom(b_port), (Bytes{7, 9, 9}));
    EXPECT_EQ(again.EndCount(a.port()), 0u);
}

TEST(Natlink, UnansweredConnectionEndsWithTimeoutAfterItsRetries) {
    Endpoint a;
    BlackHole hole;
    ASSERT_EQ(SetOpt(a.h(), NATLINK_OPT_OPEN_RETRIES, 2), NATLINK_OK);
    ASSERT_EQ(SendAll(a.h(), Bytes{1, 2}, hole.address()), 1);
    EXPECT_EQ(a.WaitEnd(ntohs(hole.address().sin_port)), NATLINK_ETIMEDOUT);
}

TEST(Natlink, KeepAliveEndsAConnectionWhoseFarSideWentSilent) {
    Endpoint a;
    auto b = std::make_unique<Endpoint>();
    ASSERT_EQ(SetOpt(a.h(), NATLINK_OPT_KEEPTIME, 100), NATLINK_OK);
    ASSERT_EQ(SetOpt(a.h(), NATLINK_OPT_KEEPCOUNT, 2), NATLINK_OK);
    uint16_t b_port = b->port();
    ASSERT_EQ(SendAll(a.h(), Bytes{1}, b->address()), 1);
    ASSERT_TRUE(b->WaitBytes(a.port(), 1));
    b.reset();
    EXPECT_EQ(a.WaitEnd(b_port), NATLINK_ETIMEDOUT);
}

TEST(Natlink, ADestinationTheSystemRefusesEndsTheConnectionAtOnce) {
    Endpoint a;
    sockaddr_in refused = Loopback(5000);
    refused.sin_addr.s_addr = inet_addr("127.255.255.255");  // broadcast: EACCES
    uint8_t byte = 1;
    EXPECT_EQ(natlink_sendto(a.h(), &byte, 1, Sa(refused), sizeof refused), NATLINK_ECLOSED);
    EXPECT_EQ(a.WaitEnd(5000), NATLINK_ECLOSED);  // reported like any other end
}

TEST(Natlink, CleanupWakesABlockedReceive) {
    int h = natlink_init(2, 1);
    sockaddr_in any = Loopback(0);
    ASSERT_EQ(natlink_bind(h, Sa(any), sizeof any, 1), NATLINK_OK);
    ASSERT_EQ(natlink_start(h), NATLINK_OK);
    std::atomic<int> result{0};
    std::thread receiver([&] {
        uint8_t buffer[64];
        sockaddr_in from;
        socklen_t len = sizeof from;
        natlink_user_slot* slot;
        result = natlink_recvfrom2(h, buffer, sizeof buffer, reinterpret_cast<sockaddr*>(&from),
                                   &len, &slot);
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(natlink_cleanup(h), NATLINK_OK);
    receiver.join();
    EXPECT_EQ(result, NATLINK_ESHUTDOWN);
    // The port is free again once cleanup returned.
    int h2 = natlink_init(2, 1);
    EXPECT_EQ(natlink_bind(h2, Sa(any), sizeof any, 1), NATLINK_OK);
    natlink_cleanup(h2);
}

TEST(Natlink, ConnectionCountIsCapped) {
    Endpoint a(1), b, c;
    ASSERT_EQ(SendAll(a.h(), Bytes{1}, b.address()), 1);
    uint8_t byte = 2;
    sockaddr_in to_c = c.address();
    EXPECT_EQ(natlink_sendto(a.h(), &byte, 1, Sa(to_c), sizeof to_c), NATLINK_EFULL);
    ASSERT_TRUE(b.WaitBytes(a.port(), 1));
}

int ReceiveTtl(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return -1;
    uint8_t data[2048];
    char control[256];
    iovec io{data, sizeof data};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    if (recvmsg(fd, &m, 0) < 0) return -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
            int ttl;
            std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
            return ttl;
        }
    }
    return -1;
}

TEST(Natlink, OpeningDatagramsCarryTheSmallTtlAndOthersTheNormalOne) {
    Endpoint a;
    BlackHole hole;
    int on = 1;
    ASSERT_EQ(setsockopt(hole.fd(), IPPROTO_IP, IP_RECVTTL, &on, sizeof on), 0);
    sockaddr_in to = hole.address();
    ASSERT_EQ(natlink_opennat(a.h(), Sa(to), sizeof to), NATLINK_OK);
    EXPECT_EQ(ReceiveTtl(hole.fd()), 2);
    ASSERT_EQ(SetOpt(a.h(), NATLINK_OPT_OPENNAT_TTL, 9), NATLINK_OK);
    ASSERT_EQ(natlink_opennat(a.h(), Sa(to), sizeof to), NATLINK_OK);
    EXPECT_EQ(ReceiveTtl(hole.fd()), 9);
    int normal = 0;
    socklen_t len = sizeof normal;
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    getsockopt(probe, IPPROTO_IP, IP_TTL, &normal, &len);
    close(probe);
    ASSERT_EQ(SendAll(a.h(), Bytes{1}, to), 1);
    EXPECT_EQ(ReceiveTtl(hole.fd()), normal);
}

TEST(Natlink, FullQueueAnswersZeroAfterAShortWaitAndDrainsLater) {
    Endpoint a;
    Endpoint b(8, /*collect=*/false);  // nobody reads yet: its window closes
    const Bytes chunk = RandomBytes(4096, 3);
    Bytes sent;
    sockaddr_in to = b.address();
    bool saw_zero = false;
    for (int i = 0; i < 10000 && !saw_zero; ++i) {
        int r = natlink_sendto(a.h(), chunk.data(), int(chunk.size()), Sa(to), sizeof to);
        ASSERT_GE(r, 0);
        sent.insert(sent.end(), chunk.begin(), chunk.begin() + r);
        saw_zero = r == 0;
    }
    EXPECT_TRUE(saw_zero);
    b.Collect();
    ASSERT_TRUE(b.WaitBytes(a.port(), sent.size()));
    EXPECT_TRUE(b.BytesFrom(a.port()) == sent);
}

natlink_message Message(const Bytes& data, const sockaddr_in& to) {
    natlink_message m{};
    m.data = data.data();
    m.length = int(data.size());
    m.to = to;
    m.result = 12345;  // never a result: shows the call set each one
    return m;
}

TEST(Natlink, SendManyQueuesEachMessageAsSendtoWouldInOrder) {
    Endpoint a, b, c;
    ASSERT_TRUE(a.bound() && b.bound() && c.bound());
    const Bytes m1 = RandomBytes(3000, 4), m2 = RandomBytes(10, 5), m3 = RandomBytes(2500, 6);
    sockaddr_in broadcast = Loopback(5000);
    broadcast.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    sockaddr_in refused = Loopback(5000);
    refused.sin_addr.s_addr = inet_addr("127.255.255.255");  // the system refuses it (EACCES)
    natlink_message batch[] = {Message(m1, b.address()), Message(m2, c.address()),
                               Message(m3, b.address()), Message(m2, broadcast),
                               Message(m2, b.address()), Message(m2, refused)};
    batch[4].length = -1;
    ASSERT_EQ(natlink_sendmany(a.h(), batch, 6), 6);
    EXPECT_EQ(batch[0].result, int(m1.size()));
    EXPECT_EQ(batch[1].result, int(m2.size()));
    EXPECT_EQ(batch[2].result, int(m3.size()));
    EXPECT_EQ(batch[3].result, NATLINK_ECLOSED);
    EXPECT_EQ(batch[4].result, NATLINK_EINVAL);
    EXPECT_EQ(batch[5].result, int(m2.size()));  // taken; the refusal ends the connection
    EXPECT_EQ(a.WaitEnd(5000), NATLINK_ECLOSED);
    Bytes to_b = m1;
    to_b.insert(to_b.end(), m3.begin(), m3.end());
    ASSERT_TRUE(b.WaitBytes(a.port(), to_b.size()));
    ASSERT_TRUE(c.WaitBytes(a.port(), m2.size()));
    EXPECT_TRUE(b.BytesFrom(a.port()) == to_b);
    EXPECT_TRUE(c.BytesFrom(a.port()) == m2);

    EXPECT_EQ(natlink_sendmany(a.h(), batch, -1), NATLINK_EINVAL);
    EXPECT_EQ(natlink_sendmany(a.h(), nullptr, 1), NATLINK_EINVAL);
    EXPECT_EQ(natlink_sendmany(a.h(), nullptr, 0), 0);
    int idle = natlink_init(1, 0);
    EXPECT_EQ(natlink_sendmany(idle, batch, 1), NATLINK_ESTATE);  // not started
    natlink_cleanup(idle);
    EXPECT_EQ(natlink_sendmany(idle, batch, 1), NATLINK_ESHUTDOWN);
}

// A message that does not fit the connection's queue is taken in part; later messages to the
// same destination in the call stay untouched, so a caller offering them again keeps order.
TEST(Natlink, SendManyLeavesADestinationAloneAfterAMessageItDidNotTakeWhole) {
    Endpoint a, b;
    Endpoint d(8, /*collect=*/false);  // nobody reads yet: nothing is acknowledged
    ASSERT_TRUE(a.bound() && b.bound() && d.bound());
    const Bytes big = RandomBytes(1 << 20, 7), small = RandomBytes(100, 8);
    natlink_message batch[] = {Message(big, d.address()), Message(small, d.address()),
                               Message(small, b.address())};
    ASSERT_EQ(natlink_sendmany(a.h(), batch, 3), 3);
    ASSERT_GT(batch[0].result, 0);
    ASSERT_LT(batch[0].result, int(big.size()));
    EXPECT_EQ(batch[1].result, 0);
    EXPECT_EQ(batch[2].result, int(small.size()));
    ASSERT_TRUE(b.WaitBytes(a.port(), small.size()));
    d.Collect();
    // A marker sent after the call comes right behind whatever the call queued for d.
    const Bytes marker = {0xEE};
    ASSERT_EQ(SendAll(a.h(), marker, d.address()), 1);
    Bytes expected(big.begin(), big.begin() + batch[0].result);
    expected.push_back(0xEE);
    ASSERT_TRUE(d.WaitBytes(a.port(), expected.size()));
    EXPECT_TRUE(d.BytesFrom(a.port()) == expected);
}

// A plain UDP socket that speaks natlink's datagrams by hand, so a test sees every datagram
// sent to it and can play a far side that never answers or answers late.
class RawPeer {
public:
    explicit RawPeer(const char* ip = "127.0.0.1") {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = Loopback(0);
        a.sin_addr.s_addr = inet_addr(ip);
        bound_ = bind(fd_, Sa(a), sizeof a) == 0;
    }
    ~RawPeer() { close(fd_); }
    bool bound() const { return bound_; }
    sockaddr_in address() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        return a;
    }
    bool Send(const natlink_wire::Packet& p, const sockaddr_in& to) {
        uint8_t out[natlink_wire::kMaxDatagram];
        size_t size = natlink_wire::Encode(p, out, sizeof out);
        return size && sendto(fd_, out, size, 0, Sa(to), sizeof to) == ssize_t(size);
    }
    // The next datagram that arrives within `limit`; its data stays valid until the next call.
    bool Receive(natlink_wire::Packet* p, size_t* size, std::chrono::milliseconds limit) {
        pollfd w{fd_, POLLIN, 0};
        if (poll(&w, 1, int(limit.count())) != 1) return false;
        ssize_t n = recv(fd_, buffer_, sizeof buffer_, 0);
        if (n <= 0) return false;
        *size = size_t(n);
        return natlink_wire::Parse(buffer_, size_t(n), p);
    }

private:
    int fd_;
    bool bound_ = false;
    uint8_t buffer_[2048];
};

natlink_wire::Packet Datagram(uint8_t type, uint32_t src, uint32_t dst, const Bytes& data = {}) {
    natlink_wire::Packet p;
    p.type = type;
    p.src_nonce = src;
    p.dst_nonce = dst;
    p.edge = 256;
    p.data = data.empty() ? nullptr : data.data();
    p.length = uint16_t(data.size());
    return p;
}

int Inject(int h, const natlink_wire::Packet& p, const sockaddr_in& from) {
    uint8_t out[natlink_wire::kMaxDatagram];
    size_t size = natlink_wire::Encode(p, out, sizeof out);
    return natlink_inject(h, out, int(size), Sa(from), sizeof from);
}

// Datagrams to one destination leave in runs the system cuts apart again: the far side must
// still get each datagram on its own, whole, in order, and no larger than a segment allows.
TEST(Natlink, DatagramsSentTogetherArriveOneByOneAsTheyWereMade) {
    using namespace natlink_wire;
    Endpoint a(8, /*collect=*/false);
    RawPeer p, q;
    ASSERT_TRUE(a.bound() && p.bound() && q.bound());
    const Bytes first = RandomBytes(3000, 1), second = RandomBytes(2500, 2), tail = RandomBytes(100, 3);
    std::vector<natlink_message> batch = {Message(first, p.address()), Message(second, q.address()),
                                          Message(tail, p.address())};
    ASSERT_EQ(natlink_sendmany(a.h(), batch.data(), int(batch.size())), 3);
    for (const natlink_message& m : batch) EXPECT_EQ(m.result, m.length);

    struct Case {
        RawPeer* peer;
        Bytes stream;
    };
    Bytes to_p = first;
    to_p.insert(to_p.end(), tail.begin(), tail.end());
    for (const Case& c : {Case{&p, to_p}, Case{&q, second}}) {
        Bytes got;
        uint32_t next_seq = 0;
        while (got.size() < c.stream.size()) {
            Packet packet;
            size_t size = 0;
            ASSERT_TRUE(c.peer->Receive(&packet, &size, 10000ms)) << got.size();
            ASSERT_EQ(packet.type, kData);
            EXPECT_EQ(size, kHeaderSize + packet.length);
            EXPECT_LE(packet.length, size_t(kDefaultSegment));
            if (got.empty()) next_seq = packet.seq;
            EXPECT_EQ(packet.seq, next_seq++);
            got.insert(got.end(), packet.data, packet.data + packet.length);
        }
        EXPECT_EQ(got, c.stream);
    }
}

// Counts natlink's news of room; the count is read on the test's thread.
struct RoomNews {
    static void Tell(void* context) { ++static_cast<RoomNews*>(context)->count; }
    std::atomic<int> count{0};
};

// A sender that does not wait for room (as the peer transport) hears once its connection has
// room for half its queue again, or ended; never before, and never for a connection that took
// all it was offered. The far side's acknowledgements are injected, so each step is exact.
TEST(Natlink, ATurnedAwaySenderHearsOfRoomAtHalfItsQueueOrAtTheEnd) {
    using namespace natlink_wire;
    Endpoint a(8, /*collect=*/false);
    RawPeer p, q;
    ASSERT_TRUE(a.bound() && p.bound() && q.bound());
    ASSERT_EQ(SetOpt(a.h(), NATLINK_OPT_SEND_WAIT, 0), NATLINK_OK);
    RoomNews news;
    ASSERT_EQ(natlink_set_room_callback(a.h(), &RoomNews::Tell, &news), NATLINK_OK);
    constexpr int kQueueBytes = NATLINK_SEND_QUEUE_SEGMENTS * kDefaultSegment;
    constexpr uint32_t kHalf = NATLINK_SEND_QUEUE_SEGMENTS / 2;
    constexpr uint32_t kPeerNonce = 0x5eed;

    // A connection that takes everything it is offered, and is acknowledged: no news.
    const Bytes small = RandomBytes(3000, 20);
    ASSERT_EQ(natlink_sendto(a.h(), small.data(), int(small.size()), Sa(q.address()),
                             sizeof(sockaddr_in)),
              int(small.size()));
    Packet first;
    size_t size = 0;
    ASSERT_TRUE(q.Receive(&first, &size, 10000ms));
    Packet ack = Datagram(kAck, kPeerNonce, first.src_nonce);
    ack.ack = 3;
    ack.edge = ack.ack + 256;
    ASSERT_EQ(Inject(a.h(), ack, q.address()), NATLINK_OK);
    EXPECT_EQ(news.count, 0);

    // A connection offered more than its queue holds takes exactly the queue and is turned away.
    const Bytes big = RandomBytes(2 * kQueueBytes, 21);
    ASSERT_EQ(natlink_sendto(a.h(), big.data(), int(big.size()), Sa(p.address()),
                             sizeof(sockaddr_in)),
              kQueueBytes);
    // Acknowledges a's segments to p up to `upto` (the next segment p expects), as they arrive.
    uint32_t acked = 0, received = 0, nonce = 0;
    auto acknowledge = [&](uint32_t upto) {
        while (acked < upto) {
            if (received <= acked) {
                Packet packet;
                if (!p.Receive(&packet, &size, 10000ms)) return false;
                if (packet.type != kData) continue;
                nonce = packet.src_nonce;
                received = std::max(received, packet.seq + 1);
            }
            Packet to_a = Datagram(kAck, kPeerNonce, nonce);
            to_a.ack = acked = std::min(received, upto);
            to_a.edge = acked + 256;
            if (Inject(a.h(), to_a, p.address()) != NATLINK_OK) return false;
        }
        return true;
    };
    ASSERT_TRUE(acknowledge(kHalf - 1));
    EXPECT_EQ(news.count, 0) << "more than half the queue is still taken";
    ASSERT_TRUE(acknowledge(kHalf));
    EXPECT_EQ(news.count, 1);  // told by the injecting call itself, before it returned

    // Half the queue is free, and nothing more is said until it turns the sender away again.
    ASSERT_EQ(natlink_sendto(a.h(), big.data(), int(big.size()), Sa(p.address()),
                             sizeof(sockaddr_in)),
              int(kHalf) * kDefaultSegment);
    ASSERT_TRUE(acknowledge(kHalf + 10));
    EXPECT_EQ(news.count, 1) << "ten segments are not half the queue";
    // Its end is news too: the sender's next try learns of it.
    ASSERT_EQ(natlink_closeconn(a.h(), Sa(p.address()), sizeof(sockaddr_in)), NATLINK_OK);
    EXPECT_EQ(news.count, 2);
    EXPECT_EQ(natlink_sendto(a.h(), small.data(), int(small.size()), Sa(p.address()),
                             sizeof(sockaddr_in)),
              NATLINK_ECLOSED);

    EXPECT_EQ(natlink_set_room_callback(a.h(), nullptr, nullptr), NATLINK_OK);
    a.Close();
    EXPECT_EQ(natlink_set_room_callback(a.h(), &RoomNews::Tell, &news), NATLINK_ESHUTDOWN);
}

// The socket of this process bound to `port`, found by its address (natlink keeps its own).
int SocketOnPort(uint16_t port) {
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && len == sizeof a &&
            a.sin_family == AF_INET && ntohs(a.sin_port) == port)
            return fd;
    }
    return -1;
}

// A socket that refuses offloaded runs (here: one sending without checksums) still gets every
// datagram out, one by one, from the refused run on.
TEST(Natlink, DatagramsGoOneByOneWhereRunsAreRefused) {
    using namespace natlink_wire;
    Endpoint a(8, /*collect=*/false);
    RawPeer p;
    ASSERT_TRUE(a.bound() && p.bound());
    const int fd = SocketOnPort(a.port());
    ASSERT_GE(fd, 0);
    const int one = 1;
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_NO_CHECK, &one, sizeof one), 0);
    for (uint32_t round = 0; round < 2; ++round) {
        const Bytes data = RandomBytes(3000, 10 + round);
        ASSERT_EQ(SendAll(a.h(), data, p.address()), 1);
        Bytes got;
        while (got.size() < data.size()) {
            Packet packet;
            size_t size = 0;
            ASSERT_TRUE(p.Receive(&packet, &size, 10000ms)) << round << " " << got.size();
            ASSERT_EQ(packet.type, kData);
            got.insert(got.end(), packet.data, packet.data + packet.length);
        }
        EXPECT_EQ(got, data);
    }
}

TEST(NatlinkHostilePeers, StrangersNeitherTakeMembersPlacesNorKeepNewMembersOut) {
    Endpoint a(2), b, c;  // a's table holds two members
    ASSERT_TRUE(a.bound() && b.bound() && c.bound());
    ASSERT_EQ(SendAll(b.h(), Bytes{1}, a.address()), 1);
    ASSERT_TRUE(a.WaitBytes(b.port(), 1));
    ASSERT_EQ(SendAll(a.h(), Bytes{2}, b.address()), 1);
    ASSERT_TRUE(b.WaitBytes(a.port(), 1));

    // Sixty first datagrams from sources that never answer, several per address.
    std::vector<std::unique_ptr<RawPeer>> strangers;
    const Bytes hello(16, 0x11);
    for (int i = 0; i < 60; ++i) {
        std::string ip = "127.0.0." + std::to_string(2 + i / 12);
        auto s = std::make_unique<RawPeer>(ip.c_str());
        ASSERT_TRUE(s->bound());
        ASSERT_TRUE(s->Send(Datagram(natlink_wire::kData, 1000 + i, 0, hello), a.address()));
        strangers.push_back(std::move(s));
    }

    // The member goes on both ways, and a new member still gets in and is answered.
    ASSERT_EQ(SendAll(a.h(), Bytes{3}, b.address()), 1);
    ASSERT_EQ(SendAll(b.h(), Bytes{4}, a.address()), 1);
    ASSERT_EQ(SendAll(c.h(), Bytes{5}, a.address()), 1);
    ASSERT_TRUE(b.WaitBytes(a.port(), 2));
    ASSERT_TRUE(a.WaitBytes(b.port(), 2));
    ASSERT_TRUE(a.WaitBytes(c.port(), 1));
    ASSERT_EQ(SendAll(a.h(), Bytes{6}, c.address()), 1);
    ASSERT_TRUE(c.WaitBytes(a.port(), 1));
    EXPECT_EQ(a.BytesFrom(b.port()), (Bytes{1, 4}));
    EXPECT_EQ(b.BytesFrom(a.port()), (Bytes{2, 3}));
    EXPECT_EQ(a.EndCount(b.port()) + b.EndCount(a.port()), 0u);
}

TEST(NatlinkHostilePeers, AForgedRestartEndsNothing) {
    Endpoint a, b;
    ASSERT_TRUE(a.bound() && b.bound());
    ASSERT_EQ(SendAll(a.h(), Bytes{1}, b.address()), 1);
    ASSERT_EQ(SendAll(b.h(), Bytes{2}, a.address()), 1);
    ASSERT_TRUE(b.WaitBytes(a.port(), 1));
    ASSERT_TRUE(a.WaitBytes(b.port(), 1));

    // Someone who cannot receive at b's address claims b restarted (a new nonce, ours unknown).
    for (uint32_t forged : {0x1234u, 0x5678u}) {
        ASSERT_EQ(Inject(a.h(), Datagram(natlink_wire::kData, forged, 0, Bytes{66}), b.address()),
                  NATLINK_OK);
        ASSERT_EQ(Inject(a.h(), Datagram(natlink_wire::kPing, forged, 0), b.address()),
                  NATLINK_OK);
    }

    ASSERT_EQ(SendAll(a.h(), Bytes{3}, b.address()), 1);
    ASSERT_EQ(SendAll(b.h(), Bytes{4}, a.address()), 1);
    ASSERT_TRUE(b.WaitBytes(a.port(), 2));
    ASSERT_TRUE(a.WaitBytes(b.port(), 2));
    EXPECT_EQ(b.BytesFrom(a.port()), (Bytes{1, 3}));
    EXPECT_EQ(a.BytesFrom(b.port()), (Bytes{2, 4}));
    EXPECT_EQ(a.EndCount(b.port()) + b.EndCount(a.port()), 0u);
}

TEST(NatlinkHostilePeers, AnUnconfirmedSourceGetsOneAnswerAndNothingAgain) {
    using namespace natlink_wire;
    Endpoint a(8, /*collect=*/false);
    ASSERT_TRUE(a.bound());
    const int h = a.h();
    // Every request is answered twice; only the first answer may go before the far side shows
    // it receives at its address.
    a.on_bytes = [h](const sockaddr_in& from, const Bytes& bytes) {
        for (int i = 0; i < 2; ++i)
            natlink_sendto(h, bytes.data(), int(bytes.size()), Sa(from), sizeof from);
    };
    a.Collect();

    RawPeer far;
    const Bytes request(16, 0x11);
    const uint32_t far_nonce = 0x5151;
    ASSERT_TRUE(far.Send(Datagram(kData, far_nonce, 0, request), a.address()));
    const size_t request_size = kHeaderSize + request.size();

    // Long enough for several retransmission time-outs (the first is 250 ms).
    int data_datagrams = 0, datagrams = 0;
    uint32_t a_nonce = 0;
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    for (auto now = std::chrono::steady_clock::now(); now < until;
         now = std::chrono::steady_clock::now()) {
        Packet p;
        size_t size = 0;
        if (!far.Receive(&p, &size, std::chrono::duration_cast<std::chrono::milliseconds>(until - now)))
            continue;
        ++datagrams;
        EXPECT_LE(size, request_size);
        EXPECT_EQ(p.dst_nonce, far_nonce);
        if (p.type == kData) ++data_datagrams;
        a_nonce = p.src_nonce;
    }
    EXPECT_EQ(data_datagrams, 1);
    EXPECT_LE(datagrams, 2);

    // The echo of a's nonce confirms the far side; the held second answer follows.
    Packet echo = Datagram(kAck, far_nonce, a_nonce);
    echo.ack = 1;
    echo.edge = 1 + 256;
    ASSERT_TRUE(far.Send(echo, a.address()));
    bool second = false;
    Packet p;
    size_t size = 0;
    while (!second && far.Receive(&p, &size, 10000ms))
        second = p.type == kData && p.seq == 1 && Bytes(p.data, p.data + p.length) == request;
    EXPECT_TRUE(second);
}

TEST(NatlinkHostilePeers, LocalSendErrorsAreLossAndOnlyTheRetriesEndAConnection) {
    for (int error : {EPERM, ENETUNREACH, EHOSTUNREACH}) {
        SCOPED_TRACE(error);
        Endpoint a, b;
        ASSERT_TRUE(a.bound() && b.bound());
        ASSERT_EQ(natlink_set_send_error(a.h(), error, 100), NATLINK_OK);
        EXPECT_EQ(SendAll(a.h(), Bytes{1, 2, 3}, b.address()), 1);
        ASSERT_EQ(natlink_set_send_error(a.h(), error, 0), NATLINK_OK);
        ASSERT_TRUE(b.WaitBytes(a.port(), 3));  // sent again once the errors stopped
        EXPECT_EQ(a.EndCount(b.port()), 0u);

        // Errors that never stop end the connection as an unanswered one ends.
        ASSERT_EQ(SetOpt(a.h(), NATLINK_OPT_RETRIES, 2), NATLINK_OK);
        ASSERT_EQ(natlink_set_send_error(a.h(), error, 100), NATLINK_OK);
        EXPECT_EQ(SendAll(a.h(), Bytes{4}, b.address()), 1);
        EXPECT_EQ(a.WaitEnd(b.port()), NATLINK_ETIMEDOUT);
    }
}


}  // namespace
