// The natlink calls PeerTransport makes, behind an interface so tests can stand in for them.
#pragma once

#include <cstdint>

#include "common/natlink.h"

class NatlinkApi {
public:
    virtual ~NatlinkApi() = default;
    virtual int init(int max_connections, int several_peers) = 0;
    virtual int bind(int handle, const sockaddr* address, socklen_t length, int exclusive) = 0;
    virtual int setsockopt(int handle, int level, int option, const void* value, int length) = 0;
    virtual int start(int handle) = 0;
    virtual int opennat(int handle, const sockaddr* to, socklen_t length) = 0;
    virtual int sendto(int handle, const void* data, int length, const sockaddr* to,
                       socklen_t to_length) = 0;
    // natlink_sendmany; by default one sendto per message, with the same rule for a
    // destination whose message was not taken whole.
    virtual int sendmany(int handle, natlink_message* messages, int count);
    virtual int recvfrom2(int handle, void* buffer, int length, sockaddr* from,
                          socklen_t* from_length, natlink_user_slot** user_slot) = 0;
    virtual int closeconn(int handle, const sockaddr* address, socklen_t length) = 0;
    virtual int cleanup(int handle) = 0;
    virtual int getsockname(int handle, sockaddr* address, socklen_t* length) = 0;
    virtual int set_faults(int handle, int drop, int duplicate, int reorder, uint32_t seed) = 0;
    // natlink_set_room_callback; by default nobody is told, and senders find room by trying.
    virtual int set_room_callback(int handle, natlink_room_callback callback, void* context) {
        return NATLINK_OK;
    }
};

// The library itself.
NatlinkApi& RealNatlink();
