// linkhub: the directory client's message link to the directory server (see linkframe.h for
// the wire).
//
// One link object talks to one server. Its thread (started by sth_start) connects, reads,
// writes and makes every callback, one at a time, in arrival order.
//
// What callers may rely on:
// - Nothing binds or listens on this side: sth_init's local address and port are accepted and
//   not used, so several clients run on one machine.
// - Connecting starts with a send while no connection is up: up to `sth_retrycnt` tries (12)
//   that start `interval` ms apart (sth_init's fourth argument, 1000). When every try of a
//   round fails, or an open connection is lost, the event callback fires once. Until the server
//   has sent its first encrypted message (it encrypts from the login on), a send while no
//   connection is up starts a new round, so every login attempt ends in a reply or an event;
//   after that nothing reconnects and sends while the connection is down are refused.
// - Sends made before the connection is up wait (at most kMaxQueued messages) and leave in
//   order once it is; sends whose connection is lost are dropped. Sends are accepted from any
//   thread, the callbacks' included.
// - A keepalive (type 0, empty) goes out after `sth_keepalive` ms (10000) without traffic;
//   received keepalives are not handed on.
// - Messages come only from the server this link connected to.
// - After sth_close no callback comes for that server; after sth_destroy none at all. Do not
//   call sth_destroy while holding something a callback waits for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/linkhub/linkcipher.h"
#include "common/linkhub/linkframe.h"

// The connection record the callbacks receive.
struct sth_conn {
    uint32_t id = 0;       // the connection's serial: 1 for the first one, and so on
    void* user = nullptr;  // the user pointer given to sth_create
};

// Receive callback: one message; `body` is writable and valid only during the call. Returns 0.
using sth_recv_fn = int32_t (*)(sth_conn* conn, uint16_t type, uint8_t flags, uint8_t* body,
                                uint32_t length);
// Event callback: a round of tries failed or the connection was lost. Returns 0.
using sth_event_fn = int32_t (*)(sth_conn* conn);

class LinkHub;
using sth_handle = LinkHub*;

// A send buffer: a body of the requested length, zero-filled, with room for the header.
struct sth_buff;
struct SendBufferDelete {
    void operator()(sth_buff* buffer) const;
};
using sth_buffer = std::unique_ptr<sth_buff, SendBufferDelete>;

// Messages waiting for the connection; a send beyond this is refused.
constexpr size_t kLinkMaxQueued = 1024;

// A link handle, or null when none can be made.
sth_handle sth_create(sth_recv_fn on_receive, sth_event_fn on_event, void* user);
// 1 on success. `interval_ms` is the time between connection tries (0 keeps 1000).
int sth_init(sth_handle link, uint32_t local_ip, uint16_t local_port, uint32_t interval_ms);
void sth_keepalive(sth_handle link, uint32_t idle_ms);
void sth_retrycnt(sth_handle link, uint32_t tries);
// Starts the link's thread; 1 on success.
int sth_start(sth_handle link);
// A buffer for a body of `length` bytes and, in *body, the body's address; null (and *body
// null) when the length is above kLinkMaxBody or memory is short.
sth_buffer sth_get_send_buff2(sth_handle link, uint32_t length, uint8_t** body);
// The body's length and, in *body, its address (0 and null for no buffer).
uint32_t sth_get_buflen(sth_buff* buffer, uint8_t** body);
// Queues the message without the encrypted flag; 1 when it was accepted. The buffer is taken
// either way.
int32_t sth_send_buff(sth_handle link, uint32_t server_ip, uint16_t server_port,
                      sth_buffer buffer, uint16_t type);
// The same with the given flag byte.
int32_t sth_send_buff2(sth_handle link, uint32_t server_ip, uint16_t server_port,
                       sth_buffer buffer, uint16_t type, uint8_t flags);
// Ends the conversation with the server: the connection closes, tries stop, later sends are
// refused, and no event follows.
void sth_close(sth_handle link, uint32_t server_ip, uint16_t server_port);
// Stops the thread and releases the link.
void sth_destroy(sth_handle link);

// The local IPv4 address (network order) that traffic to `server_ip` leaves from, with its
// interface's network mask (network order) in *mask and, in *dial_up, 1 when that interface
// is a point-to-point one (a dial-up link), else 0. 0 (and zeros) when no route leads there.
uint32_t GetLocalAddress(uint32_t server_ip, uint32_t* dial_up, uint32_t* mask);

// One interface address as the system lists it, for LookUpInterface.
struct LinkInterface {
    uint32_t address = 0;  // network order
    uint32_t mask = 0;     // network order
    bool point_to_point = false;
};
// The mask and dial-up flag of the interface holding `address`; false when none holds it.
bool LookUpInterface(uint32_t address, const LinkInterface* interfaces, size_t count,
                     uint32_t* mask, uint32_t* dial_up);
