// Test equipment for the room server's logic: recording links and a few message builders (the
// login is the scripted client's).
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "proto/memberrecord.h"
#include "support/roomserver/scripted_client.h"
#include "testbed/roomserver/config.h"
#include "testbed/roomserver/protocol.h"
#include "testbed/roomserver/roomserver.h"

namespace roomtest {

using roomserver::ConnId;

struct Sent {
    uint16_t type;
    Bytes body;
    uint32_t addr = 0;  // UDP only
    uint16_t port = 0;
};

class RecordingLinks : public roomserver::ServerLinks {
public:
    void SendTcp(ConnId conn, uint16_t type, const Bytes& body) override {
        std::lock_guard<std::mutex> g(lock_);
        tcp_[conn].push_back({type, body});
    }
    void CloseTcp(ConnId conn) override {
        std::lock_guard<std::mutex> g(lock_);
        closed_.push_back(conn);
    }
    void SendUdp(uint32_t addr, uint16_t port, uint16_t type, const Bytes& body) override {
        std::lock_guard<std::mutex> g(lock_);
        udp_.push_back({type, body, addr, port});
    }

    // What a connection received since the last Take, and forgets it.
    std::vector<Sent> Take(ConnId conn) {
        std::lock_guard<std::mutex> g(lock_);
        return std::exchange(tcp_[conn], {});
    }
    std::vector<uint16_t> TakeTypes(ConnId conn) {
        std::vector<uint16_t> types;
        for (const Sent& s : Take(conn)) types.push_back(s.type);
        return types;
    }
    std::vector<Sent> TakeUdp() {
        std::lock_guard<std::mutex> g(lock_);
        return std::exchange(udp_, {});
    }
    std::vector<ConnId> closed() {
        std::lock_guard<std::mutex> g(lock_);
        return closed_;
    }
    void Forget() {
        std::lock_guard<std::mutex> g(lock_);
        tcp_.clear();
        udp_.clear();
    }

private:
    std::mutex lock_;
    std::map<ConnId, std::vector<Sent>> tcp_;
    std::vector<Sent> udp_;
    std::vector<ConnId> closed_;
};

inline uint32_t Ip(const char* text) {
    uint32_t addr = 0;
    roomserver::ParseAddress(text, addr);
    return addr;
}

inline proto::MemberRecord Member(const Sent& s) {
    proto::MemberRecord r{};
    proto::Decode(s.body, r);
    return r;
}

inline std::vector<uint16_t> Types(const std::vector<Sent>& sent) {
    std::vector<uint16_t> out;
    for (const Sent& s : sent) out.push_back(s.type);
    return out;
}

// The configuration the tests share: a plain room, a room whose video goes through the server,
// a room with a meeting key; a teacher, students, and a keyed user.
inline const char* kTestConfig =
    "room 100 flags=0\n"
    "room 200 flags=8\n"
    "room 300 key=00112233445566778899AABBCCDDEEFF\n"
    "user 1 rights=95 room=100 name=Teacher\n"
    "user 2 rights=74 room=* name=Student Two\n"
    "user 3 rights=74 name=Student Three\n"
    "user 4 key=0123456789ABCDEF0123456789ABCDEF rights=74 room=100 name=Keyed\n"
    "user 5 rights=95 room=200 name=Teacher Five\n"
    "user 6 rights=74 room=100 public=203.0.113.9:40000 name=Steered\n";

}  // namespace roomtest
