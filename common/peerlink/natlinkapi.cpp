/*
 * Supplies a batch send built from single sends, and an implementation that forwards each call to
 * the natlink library with its arguments and result unchanged. That implementation overrides the
 * batch send too, so the loop here serves only implementations that lack their own. One shared,
 * stateless object does the forwarding.
 */
#include "common/peerlink/natlinkapi.h"

#include <algorithm>
#include <vector>

// Returns the number of messages gone through, not the number sent, so the caller must read each
// message's result. A failure on one message does not stop the rest.
int NatlinkApi::sendmany(int handle, natlink_message* messages, int count) {
    if (count < 0 || (count > 0 && !messages)) return NATLINK_EINVAL;
    auto key = [](const sockaddr_in& a) {
        // Address and port stay in network byte order, since the key is only compared for
        // equality. The port fills the low 16 bits, so distinct pairs never collide.
        return (uint64_t(a.sin_addr.s_addr) << 16) | a.sin_port;
    };
    std::vector<uint64_t> held_back;
    for (int i = 0; i < count; ++i) {
        natlink_message& m = messages[i];
        // Once a destination has taken less than a whole message, a later one would land inside
        // the unfinished bytes. It is reported as 0 bytes sent, and the caller can offer it again.
        if (std::find(held_back.begin(), held_back.end(), key(m.to)) != held_back.end()) {
            m.result = 0;
            continue;
        }
        m.result = sendto(handle, m.data, m.length, reinterpret_cast<const sockaddr*>(&m.to),
                          sizeof m.to);
        // A 1000-byte message of which 600 were taken holds its destination back, as does a full
        // one; other errors do not.
        if ((m.result >= 0 && m.result < m.length) || m.result == NATLINK_EFULL)
            held_back.push_back(key(m.to));
    }
    return count;
}

namespace {

class RealNatlinkApi final : public NatlinkApi {
public:
    int init(int max_connections, int several_peers) override {
        return natlink_init(max_connections, several_peers);
    }
    int bind(int handle, const sockaddr* address, socklen_t length, int exclusive) override {
        return natlink_bind(handle, address, length, exclusive);
    }
    int setsockopt(int handle, int level, int option, const void* value, int length) override {
        return natlink_setsockopt(handle, level, option, value, length);
    }
    int start(int handle) override { return natlink_start(handle); }
    int opennat(int handle, const sockaddr* to, socklen_t length) override {
        return natlink_opennat(handle, to, length);
    }
    int sendto(int handle, const void* data, int length, const sockaddr* to,
               socklen_t to_length) override {
        return natlink_sendto(handle, data, length, to, to_length);
    }
    int sendmany(int handle, natlink_message* messages, int count) override {
        return natlink_sendmany(handle, messages, count);
    }
    int recvfrom2(int handle, void* buffer, int length, sockaddr* from, socklen_t* from_length,
                  natlink_user_slot** user_slot) override {
        return natlink_recvfrom2(handle, buffer, length, from, from_length, user_slot);
    }
    int closeconn(int handle, const sockaddr* address, socklen_t length) override {
        return natlink_closeconn(handle, address, length);
    }
    int cleanup(int handle) override { return natlink_cleanup(handle); }
    int getsockname(int handle, sockaddr* address, socklen_t* length) override {
        return natlink_getsockname(handle, address, length);
    }
    int set_faults(int handle, int drop, int duplicate, int reorder, uint32_t seed) override {
        return natlink_set_faults(handle, drop, duplicate, reorder, seed);
    }
    int set_room_callback(int handle, natlink_room_callback callback, void* context) override {
        return natlink_set_room_callback(handle, callback, context);
    }
};

}  // namespace

NatlinkApi& RealNatlink() {
    // Built on the first call; the language makes that initialization thread-safe.
    static RealNatlinkApi api;
    return api;
}
