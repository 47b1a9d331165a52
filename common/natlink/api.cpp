// natlink's C-style calls and the registry of handles behind them: each call looks its handle
// up, checks the caller's arguments and hands over to its Instance (instance.cpp).
//
// Threads: any thread. The registry's shared_mutex guards the map of handles: lookups share it,
// natlink_init and natlink_cleanup take it alone. A call holds its instance by a shared_ptr, so
// a natlink_cleanup on another thread never frees it under the call.
#include "common/natlink.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "common/natlink/instance.h"

using natlink_impl::Instance;
using natlink_impl::kMaxConnections;

namespace {

// Handles: small integers that never repeat, so a call after natlink_cleanup finds nothing
// and answers -10 instead of touching freed memory; a call in flight keeps its instance alive.
struct Registry {
    std::shared_mutex lock;  // every call looks its handle up: lookups share it
    std::unordered_map<int, std::shared_ptr<Instance>> map;
    int next = 1;
};

Registry& Handles() {
    static Registry* registry = new Registry;  // lives for the whole process
    return *registry;
}

std::shared_ptr<Instance> Lookup(int handle) {
    Registry& r = Handles();
    std::shared_lock<std::shared_mutex> lk(r.lock);
    auto it = r.map.find(handle);
    return it == r.map.end() ? nullptr : it->second;
}

bool ReadAddress(const sockaddr* sa, socklen_t len, sockaddr_in* out) {
    if (!sa || len < static_cast<socklen_t>(sizeof(sockaddr_in))) return false;
    std::memcpy(out, sa, sizeof(sockaddr_in));
    return out->sin_family == AF_INET;
}

// A call that names an address: the instance behind `handle` is handed the address, or the call
// answers -10 (no such handle) or `unreadable` (no IPv4 address).
template <typename Call>
int WithAddress(int handle, const sockaddr* address, socklen_t length, int unreadable, Call call) {
    auto instance = Lookup(handle);
    if (!instance) return NATLINK_ESHUTDOWN;
    sockaddr_in a;
    if (!ReadAddress(address, length, &a)) return unreadable;
    return call(*instance, a);
}

}  // namespace

extern "C" {

int natlink_init(int max_connections, int several_peers) {
    if (max_connections <= 0) return NATLINK_EINVAL;
    std::shared_ptr<Instance> instance;
    try {
        instance = std::make_shared<Instance>(std::min(max_connections, kMaxConnections),
                                              several_peers != 0);
    } catch (...) {
        return NATLINK_ESOCKET;
    }
    Registry& r = Handles();
    std::lock_guard<std::shared_mutex> lk(r.lock);
    int handle = r.next;
    r.next = r.next == INT_MAX ? 1 : r.next + 1;
    r.map[handle] = std::move(instance);
    return handle;
}

int natlink_bind(int handle, const sockaddr* address, socklen_t length, int exclusive) {
    return WithAddress(
        handle, address, length, NATLINK_EINVAL,
        [&](Instance& i, const sockaddr_in& a) { return i.Bind(a, exclusive != 0); });
}

int natlink_setsockopt(int handle, int level, int option, const void* value, int length) {
    auto instance = Lookup(handle);
    if (!instance) return NATLINK_ESHUTDOWN;
    if (level != 0 || !value || length != static_cast<int>(sizeof(int32_t))) return NATLINK_EINVAL;
    int32_t v;
    std::memcpy(&v, value, sizeof v);
    return instance->SetOption(option, v);
}

int natlink_start(int handle) {
    auto instance = Lookup(handle);
    return instance ? instance->Start() : NATLINK_ESHUTDOWN;
}

int natlink_opennat(int handle, const sockaddr* to, socklen_t length) {
    return WithAddress(handle, to, length, NATLINK_ECLOSED,
                       [](Instance& i, const sockaddr_in& a) { return i.OpenNat(a); });
}

int natlink_sendto(int handle, const void* data, int length, const sockaddr* to,
                   socklen_t to_length) {
    return WithAddress(handle, to, to_length, NATLINK_ECLOSED,
                       [&](Instance& i, const sockaddr_in& a) {
                           return i.SendTo(static_cast<const uint8_t*>(data), length, a);
                       });
}

int natlink_sendmany(int handle, natlink_message* messages, int count) {
    if (count < 0 || (count > 0 && !messages)) return NATLINK_EINVAL;
    auto instance = Lookup(handle);
    if (!instance) return NATLINK_ESHUTDOWN;
    return instance->SendMany(messages, count);
}

int natlink_set_room_callback(int handle, natlink_room_callback callback, void* context) {
    auto instance = Lookup(handle);
    if (!instance) return NATLINK_ESHUTDOWN;
    return instance->SetRoomCallback(callback, context);
}

int natlink_recvfrom2(int handle, void* buffer, int length, sockaddr* from, socklen_t* from_length,
                      natlink_user_slot** user_slot) {
    auto instance = Lookup(handle);
    if (!instance) return NATLINK_ESHUTDOWN;
    return instance->RecvFrom(static_cast<uint8_t*>(buffer), length, from, from_length, user_slot);
}

int natlink_closeconn(int handle, const sockaddr* address, socklen_t length) {
    return WithAddress(handle, address, length, NATLINK_EINVAL,
                       [](Instance& i, const sockaddr_in& a) { return i.CloseConn(a); });
}

int natlink_cleanup(int handle) {
    std::shared_ptr<Instance> instance;
    {
        Registry& r = Handles();
        std::lock_guard<std::shared_mutex> lk(r.lock);
        auto it = r.map.find(handle);
        if (it == r.map.end()) return NATLINK_ESHUTDOWN;
        instance = std::move(it->second);
        r.map.erase(it);
    }
    return instance->Cleanup();
}

int natlink_getsockname(int handle, sockaddr* address, socklen_t* length) {
    auto instance = Lookup(handle);
    if (!instance) return NATLINK_ESHUTDOWN;
    if (!address || !length) return NATLINK_EINVAL;
    return instance->GetSockName(address, length);
}

int natlink_set_faults(int handle, int drop_percent, int duplicate_percent, int reorder_percent,
                       uint32_t seed) {
    auto instance = Lookup(handle);
    if (!instance) return NATLINK_ESHUTDOWN;
    return instance->SetFaults(drop_percent, duplicate_percent, reorder_percent, seed);
}

int natlink_set_send_error(int handle, int error_code, int percent) {
    auto instance = Lookup(handle);
    if (!instance) return NATLINK_ESHUTDOWN;
    return instance->SetSendError(error_code, percent);
}

int natlink_inject(int handle, const void* bytes, int length, const sockaddr* from,
                   socklen_t from_length) {
    return WithAddress(handle, from, from_length, NATLINK_EINVAL,
                       [&](Instance& i, const sockaddr_in& a) {
                           if (!bytes || length < 0) return int(NATLINK_EINVAL);
                           return i.Inject(a, static_cast<const uint8_t*>(bytes), size_t(length));
                       });
}

}  // extern "C"
