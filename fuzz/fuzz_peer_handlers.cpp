// The UDP side: datagrams from chosen sources through PeerTransport's receive and dispatch
// threads (per-connection stream cutting, connection ends) into RelayService::OnPeerPacket, as
// the process wires them; natlink is replaced by a queue that this target fills. One transport
// serves the whole run; each input gets a new service after a set-up (see relayfuzz.h) and
// ends every connection it opened, so the next input starts clean.
//
// Input: set-up byte, then datagrams, each
//   u8  source: bits 0-2 pick the sender (kSources; 7: u32 address and u16 port follow),
//       bit 7 ends the sender's connection instead (no length, no bytes)
//   u16 length, then the bytes (at most one datagram's worth)
#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common/peerlink/natlinkapi.h"
#include "common/peerlink/peertransport.h"
#include "fuzz/support/relayfuzz.h"
#include "proto/bytes.h"
#include "proto/peerheader.h"
#include "relay/katoserver.h"

namespace {

// Wall time, so it must outlast a fuzzer starved at low priority on a busy machine; libFuzzer's
// own time limit on an input usually speaks first.
constexpr auto kSettleLimit = std::chrono::seconds(50);
constexpr uint8_t kEndConnection = 0x80;
constexpr uint8_t kSourceMask = 7;
constexpr uint8_t kExplicitSource = 7;

struct Source {
    const char* address;
    uint16_t port;
};
// The room server's endpoint and another of its ports, the members of the set-up by their
// private, public and alternate public endpoints, and the own public address.
constexpr Source kSources[] = {
    {fuzzrelay::kServerAddress, fuzzrelay::kServerUdpPort},
    {fuzzrelay::kServerAddress, 5288},
    {"192.168.1.20", 5288},
    {"203.0.113.7", 5288},
    {"203.0.113.7", 6100},
    {"203.0.113.99", 5288},
    {fuzzrelay::kOwnPublic, 5288},
};

uint64_t KeyOf(const sockaddr_in& a) {
    return (uint64_t{a.sin_addr.s_addr} << 16) | a.sin_port;
}

// natlink as the transport sees it: stream bytes and connection ends per endpoint, each
// connection with its user slot. As in natlink, an end stays until the transport closes the
// connection, closing a live connection ends it (its end is handed out like any other), and a
// freed connection's slot is reused by a later one as it stands.
class QueueNatlink final : public NatlinkApi {
public:
    void Push(const sockaddr_in& from, const uint8_t* bytes, size_t size) {
        if (size == 0) return;  // natlink hands out bytes or an end, never nothing
        std::lock_guard<std::mutex> g(lock_);
        Conn& c = ConnFor(from);
        if (c.ending) return;  // natlink ignores an ended endpoint until it is closed
        events_.push_back({from, false, std::vector<uint8_t>(bytes, bytes + size)});
        wake_.notify_all();
    }
    void End(const sockaddr_in& from) {
        std::lock_guard<std::mutex> g(lock_);
        EndLocked(from);
    }
    // Ends every connection, then one more from an endpoint no input names; once that one is
    // closed, the transport has handled everything before it.
    void Settle() {
        std::unique_lock<std::mutex> g(lock_);
        for (auto& [key, conn] : conns_) EndLocked(conn.address);
        EndLocked(kBarrier);
        barrier_closed_ = false;
        if (!settled_.wait_for(g, kSettleLimit, [this] {
                return barrier_closed_ && events_.empty() && conns_.empty();
            }))
            std::abort();  // the transport stopped taking datagrams
    }
    static bool IsBarrier(const sockaddr_in& a) { return KeyOf(a) == KeyOf(kBarrier); }

    int init(int, int) override { return 1; }
    int bind(int, const sockaddr*, socklen_t, int) override { return 0; }
    int setsockopt(int, int, int, const void*, int) override { return 0; }
    int start(int) override { return 0; }
    int opennat(int, const sockaddr*, socklen_t) override { return 0; }
    int sendto(int, const void*, int length, const sockaddr*, socklen_t) override { return length; }
    int recvfrom2(int, void* buffer, int length, sockaddr* from, socklen_t* from_length,
                  natlink_user_slot** user_slot) override {
        std::unique_lock<std::mutex> g(lock_);
        wake_.wait(g, [this] { return shut_ || !events_.empty(); });
        if (shut_) return NATLINK_ESHUTDOWN;
        Event e = std::move(events_.front());
        events_.pop_front();
        std::memcpy(from, &e.from, sizeof e.from);
        *from_length = sizeof e.from;
        Conn& c = conns_.at(KeyOf(e.from));  // a connection with queued events is never freed
        *user_slot = c.slot;
        if (e.end) {
            c.ended = true;
            return NATLINK_ECLOSED;
        }
        int n = std::min(length, static_cast<int>(e.bytes.size()));
        std::memcpy(buffer, e.bytes.data(), static_cast<size_t>(n));
        return n;
    }
    int closeconn(int, const sockaddr* address, socklen_t) override {
        sockaddr_in a;
        std::memcpy(&a, address, sizeof a);
        std::lock_guard<std::mutex> g(lock_);
        auto it = conns_.find(KeyOf(a));
        if (it == conns_.end()) return NATLINK_EINVAL;
        if (it->second.ended) {
            free_slots_.push_back(it->second.slot);
            conns_.erase(it);
            if (IsBarrier(a)) barrier_closed_ = true;
            settled_.notify_all();
        } else {
            EndLocked(a);  // a live connection ends; a queued end stays as it is
        }
        return NATLINK_OK;
    }
    int cleanup(int) override {
        std::lock_guard<std::mutex> g(lock_);
        shut_ = true;
        wake_.notify_all();
        return 0;
    }
    int getsockname(int, sockaddr*, socklen_t*) override { return -1; }
    int set_faults(int, int, int, int, uint32_t) override { return 0; }

private:
    static constexpr sockaddr_in kBarrier = {AF_INET, 0, {0}, {}};  // 0.0.0.0 port 0

    struct Event {
        sockaddr_in from;
        bool end;
        std::vector<uint8_t> bytes;
    };
    struct Conn {
        sockaddr_in address{};
        bool ending = false;  // an end is queued
        bool ended = false;   // the end was handed out
        natlink_user_slot* slot = nullptr;
    };
    Conn& ConnFor(const sockaddr_in& from) {
        auto [it, fresh] = conns_.try_emplace(KeyOf(from));
        if (fresh) {
            it->second.address = from;
            if (free_slots_.empty()) {
                slot_store_.push_back(nullptr);
                it->second.slot = &slot_store_.back();
            } else {
                it->second.slot = free_slots_.back();
                free_slots_.pop_back();
            }
        }
        return it->second;
    }
    void EndLocked(const sockaddr_in& from) {
        Conn& c = ConnFor(from);
        if (c.ending) return;
        c.ending = true;
        events_.push_back({from, true, {}});
        wake_.notify_all();
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable settled_;
    std::deque<Event> events_;
    std::map<uint64_t, Conn> conns_;
    std::deque<natlink_user_slot> slot_store_;  // addresses stay put as it grows
    std::vector<natlink_user_slot*> free_slots_;
    bool barrier_closed_ = false;
    bool shut_ = false;
};

// Each message the transport cut, handed to the service as the process hands it, once its header
// is checked whole.
class Dispatch final : public peer_event_handler {
public:
    bool on_peer_packet(const sockaddr_in& source, const uint8_t* msg, uint32_t len) override {
        proto::PeerHeader header;
        if (!proto::ReadPeerHeader(msg, len, &header)) std::abort();  // the cutter hands whole headers
        if (header.length != len) std::abort();
        std::lock_guard<std::mutex> g(lock);
        if (relay) DeliverPeerMessage(relay->service, source, msg, len);
        return true;
    }
    bool on_peer_closed(const sockaddr_in&) override { return true; }

    std::mutex lock;
    fuzzrelay::FuzzRelay* relay = nullptr;
};

struct Transport {
    Transport() : peers(&dispatch, &natlink) {
        if (!peers.init(0, 5288, 48) || !peers.start()) std::abort();
    }
    QueueNatlink natlink;
    Dispatch dispatch;
    PeerTransport peers;
};

sockaddr_in Endpoint(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port);
    return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static Transport* transport = new Transport;  // its threads run for the whole process
    fuzzrelay::FuzzRelay relay;
    relay.Setup(data[0]);
    {
        std::lock_guard<std::mutex> g(transport->dispatch.lock);
        transport->dispatch.relay = &relay;
    }
    ByteReader in(data + 1, size - 1);
    while (in.remaining() > 0) {
        uint8_t selector = in.U8();
        sockaddr_in from;
        uint8_t which = selector & kSourceMask;
        if (which == kExplicitSource) {
            uint32_t address = in.Raw32();
            uint16_t port = in.U16();
            from = Endpoint(address, port);
            if (QueueNatlink::IsBarrier(from)) from.sin_port = htons(1);
        } else {
            from = Endpoint(Ip(kSources[which].address), kSources[which].port);
        }
        if (selector & kEndConnection) {
            if (!in.ok()) break;
            transport->natlink.End(from);
            continue;
        }
        uint16_t want = in.U16();
        if (!in.ok()) break;
        size_t length = std::min<size_t>({want, in.remaining(), PeerTransport::kMaxDatagram});
        transport->natlink.Push(from, in.cursor(), length);
        in.Skip(length);
    }
    transport->natlink.Settle();
    {
        std::lock_guard<std::mutex> g(transport->dispatch.lock);
        transport->dispatch.relay = nullptr;
    }
    relay.Check();
    return 0;
}
