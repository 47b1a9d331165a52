// The link client against a scripted server end on loopback.
#include "common/linkhub/linkhub.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/linkpeer.h"

namespace {

using namespace std::chrono_literals;

// The callbacks' side: counts events, keeps messages, and can answer from the callback.
struct Client {
    std::mutex mu;
    std::condition_variable changed;
    int events = 0;
    std::vector<PeerFrame> got;
    sth_handle link = nullptr;
    uint32_t ip = 0;
    uint16_t port = 0;
    bool answer_from_callback = false;

    static int32_t OnReceive(sth_conn* conn, uint16_t type, uint8_t flags, uint8_t* body,
                             uint32_t length) {
        auto* self = static_cast<Client*>(conn->user);
        if (self->answer_from_callback) self->SendOne(uint16_t(type + 1), {body, body + length});
        std::lock_guard<std::mutex> lock(self->mu);
        self->got.push_back({type, flags, std::vector<uint8_t>(body, body + length)});
        self->changed.notify_all();
        return 0;
    }
    static int32_t OnEvent(sth_conn* conn) {
        auto* self = static_cast<Client*>(conn->user);
        std::lock_guard<std::mutex> lock(self->mu);
        ++self->events;
        self->changed.notify_all();
        return 0;
    }

    void Open(uint32_t server_ip, uint16_t server_port, uint32_t interval_ms, uint32_t tries,
              uint32_t keepalive_ms = 10000) {
        ip = server_ip;
        port = server_port;
        link = sth_create(&OnReceive, &OnEvent, this);
        ASSERT_NE(link, nullptr);
        ASSERT_EQ(sth_init(link, 0, 5266, interval_ms), 1);
        sth_keepalive(link, keepalive_ms);
        sth_retrycnt(link, tries);
        ASSERT_EQ(sth_start(link), 1);
    }
    ~Client() {
        if (link) sth_destroy(link);
    }

    int32_t SendOne(uint16_t type, std::vector<uint8_t> body, uint8_t flags = 0) {
        uint8_t* p = nullptr;
        sth_buffer b = sth_get_send_buff2(link, uint32_t(body.size()), &p);
        if (!b) return 0;
        if (!body.empty()) std::copy(body.begin(), body.end(), p);
        return sth_send_buff2(link, ip, port, std::move(b), type, flags);
    }
    bool WaitEvents(int n, std::chrono::milliseconds limit = 5s) {
        std::unique_lock<std::mutex> lock(mu);
        return changed.wait_for(lock, limit, [&] { return events >= n; });
    }
    bool WaitGot(size_t n, std::chrono::milliseconds limit = 5s) {
        std::unique_lock<std::mutex> lock(mu);
        return changed.wait_for(lock, limit, [&] { return got.size() >= n; });
    }
    int Events() {
        std::lock_guard<std::mutex> lock(mu);
        return events;
    }
};

}  // namespace

// Every try of a round fails: one event, after the tries' spacing; the next send (no login
// yet) starts another round, which ends in one more event.
TEST(LinkHub, FailedRoundGivesOneEventAndASendStartsAnother) {
    LinkPeer peer;  // bound, never listening: every try is refused
    Client c;
    c.Open(peer.address(), peer.port(), 60, 3);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.SendOne(3000, {1, 2, 3}), 1);
    ASSERT_TRUE(c.WaitEvents(1));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 110ms);  // three tries 60 ms apart
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(c.Events(), 1);
    EXPECT_EQ(c.SendOne(3000, {1}), 1);
    ASSERT_TRUE(c.WaitEvents(2));
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(c.Events(), 2);
}

// Sends made while the server is not yet there wait and go out in order once a try succeeds.
TEST(LinkHub, QueuedSendsKeepTheirOrder) {
    LinkPeer peer;
    Client c;
    c.Open(peer.address(), peer.port(), 50, 40);
    for (uint8_t i = 0; i < 100; ++i) ASSERT_EQ(c.SendOne(3004, {i, uint8_t(i ^ 0x5A)}), 1);
    std::this_thread::sleep_for(120ms);  // a few refused tries first
    peer.Listen();
    ASSERT_TRUE(peer.WaitFrames(100));
    auto frames = peer.Frames();
    for (uint8_t i = 0; i < 100; ++i) {
        EXPECT_EQ(frames[i].type, 3004);
        EXPECT_EQ(frames[i].body, (std::vector<uint8_t>{i, uint8_t(i ^ 0x5A)}));
    }
    EXPECT_EQ(c.Events(), 0);
}

// A lost connection gives one event; before the login a send connects again.
TEST(LinkHub, LostConnectionGivesOneEventThenReconnectsBeforeLogin) {
    LinkPeer peer;
    peer.Listen();
    Client c;
    c.Open(peer.address(), peer.port(), 50, 3);
    ASSERT_EQ(c.SendOne(3000, {7}), 1);
    ASSERT_TRUE(peer.WaitConnections(1));
    ASSERT_TRUE(peer.WaitFrames(1));
    peer.DropConnection();
    ASSERT_TRUE(c.WaitEvents(1));
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(c.Events(), 1);
    ASSERT_EQ(c.SendOne(3000, {8}), 1);
    ASSERT_TRUE(peer.WaitConnections(2));
    ASSERT_TRUE(peer.WaitFrames(2));
    EXPECT_EQ(peer.Frames()[1].body, std::vector<uint8_t>{8});
}

// Once the server has sent an encrypted message (the login is done) nothing reconnects.
TEST(LinkHub, AfterTheLoginNothingReconnects) {
    LinkPeer peer;
    peer.Listen();
    Client c;
    c.Open(peer.address(), peer.port(), 50, 3);
    ASSERT_EQ(c.SendOne(3000, {7}), 1);
    ASSERT_TRUE(peer.WaitConnections(1));
    peer.Send(4001, kLinkFlagEncrypted, {});
    ASSERT_TRUE(c.WaitGot(1));
    EXPECT_EQ(c.got[0].type, 4001);
    EXPECT_EQ(c.got[0].flags, kLinkFlagEncrypted);
    peer.DropConnection();
    ASSERT_TRUE(c.WaitEvents(1));
    EXPECT_EQ(c.SendOne(3004, {1}), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_EQ(c.Events(), 1);
}

// The largest body arrives; a header announcing one byte more closes with one event.
TEST(LinkHub, OversizedBodyClosesTheConnection) {
    LinkPeer peer;
    peer.Listen();
    Client c;
    c.Open(peer.address(), peer.port(), 50, 3);
    ASSERT_EQ(c.SendOne(3000, {}), 1);
    ASSERT_TRUE(peer.WaitConnections(1));
    peer.Send(4004, 0, std::vector<uint8_t>(kLinkMaxBody, 0xAB));
    ASSERT_TRUE(c.WaitGot(1));
    EXPECT_EQ(c.got[0].body.size(), kLinkMaxBody);
    uint8_t header[kLinkHeaderSize];
    LinkHeader{4004, 0, kLinkMaxBody + 1}.Encode(header);
    peer.SendRaw(std::vector<uint8_t>(header, header + kLinkHeaderSize));
    ASSERT_TRUE(c.WaitEvents(1));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(c.Events(), 1);
    EXPECT_EQ(c.got.size(), 1u);
}

// A send from inside the receive callback goes out; keepalives are neither handed on nor
// missing when the line is idle.
TEST(LinkHub, SendFromTheCallbackAndKeepalives) {
    LinkPeer peer;
    peer.Listen();
    Client c;
    c.answer_from_callback = true;
    c.Open(peer.address(), peer.port(), 50, 3, 80);
    ASSERT_EQ(c.SendOne(3000, {1}), 1);
    ASSERT_TRUE(peer.WaitConnections(1));
    peer.Send(kLinkKeepaliveType, 0, {});
    peer.Send(4000, 0, {9, 9});
    ASSERT_TRUE(c.WaitGot(1));
    EXPECT_EQ(c.got[0].type, 4000);  // the keepalive was not handed on
    ASSERT_TRUE(peer.WaitFrames(2));
    EXPECT_EQ(peer.Frames()[1].type, 4001);
    EXPECT_EQ(peer.Frames()[1].body, (std::vector<uint8_t>{9, 9}));
    // Idle: keepalives, type 0 with an empty body.
    ASSERT_TRUE(peer.WaitFrames(4));
    for (size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(peer.Frames()[i].type, kLinkKeepaliveType);
        EXPECT_TRUE(peer.Frames()[i].body.empty());
    }
}

// After sth_close nothing is reported and nothing more is sent; sends to another server and
// oversized buffers are refused.
TEST(LinkHub, CloseAndRefusals) {
    LinkPeer peer;
    peer.Listen();
    Client c;
    c.Open(peer.address(), peer.port(), 50, 3);
    uint8_t* body = nullptr;
    EXPECT_EQ(sth_get_send_buff2(c.link, kLinkMaxBody + 1, &body), nullptr);
    EXPECT_EQ(body, nullptr);
    ASSERT_EQ(c.SendOne(3000, {1}), 1);
    ASSERT_TRUE(peer.WaitFrames(1));
    sth_buffer other = sth_get_send_buff2(c.link, 1, &body);
    EXPECT_EQ(sth_get_buflen(other.get(), &body), 1u);
    EXPECT_EQ(sth_send_buff(c.link, peer.address(), uint16_t(peer.port() + 1), std::move(other),
                            3000),
              0);
    sth_close(c.link, c.ip, c.port);
    EXPECT_EQ(c.SendOne(3000, {2}), 0);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(c.Events(), 0);
    EXPECT_EQ(peer.Frames().size(), 1u);
}

TEST(LinkHub, LocalAddressTowardsTheServer) {
    uint32_t dial_up = 7, mask = 0;
    uint32_t server = htonl(0x7F000002);  // 127.0.0.2
    uint32_t local = GetLocalAddress(server, &dial_up, &mask);
    EXPECT_EQ(local, htonl(0x7F000001));
    EXPECT_EQ(mask, htonl(0xFF000000));
    EXPECT_EQ(dial_up, 0u);
    EXPECT_EQ(GetLocalAddress(0xFFFFFFFFu, &dial_up, &mask), 0u);

    LinkInterface table[] = {{htonl(0x0A000005), htonl(0xFFFFFF00), false},
                             {htonl(0x0A400001), htonl(0xFFFFFFFF), true}};
    EXPECT_TRUE(LookUpInterface(htonl(0x0A400001), table, 2, &mask, &dial_up));
    EXPECT_EQ(dial_up, 1u);
    EXPECT_EQ(mask, htonl(0xFFFFFFFF));
    EXPECT_TRUE(LookUpInterface(htonl(0x0A000005), table, 2, &mask, &dial_up));
    EXPECT_EQ(dial_up, 0u);
    EXPECT_FALSE(LookUpInterface(htonl(0x0B000005), table, 2, &mask, &dial_up));
}
