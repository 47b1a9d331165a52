// natlink: reliable, ordered byte streams over one UDP socket, one connection per remote IPv4
// endpoint, plus low-TTL opening datagrams for NAT traversal.
//
// One socket serves the room server's UDP endpoint and every peer, so the address mapping the
// server sees is the one the peers aim at. A connection opens with the first send to an endpoint
// or the first datagram from it; each carries a random nonce, so a restarted peer on the same
// address ends the old connection instead of joining its stream. A new nonce is believed only
// once its sender echoed a challenge sent to the address: a forger who cannot receive there ends
// nothing.
//
// A connection the far side opened counts as unconfirmed until the far side echoes our nonce
// (it proves it receives at its address). Until then natlink answers it with at most one data
// datagram, no larger than the largest datagram it sent plus a small allowance, sends nothing on
// its own timers (no retransmission, keep-alive or reset), and keeps it apart from the table:
// such connections have a quota of their own and a limit per source address, the oldest gives
// way to a newer one, and each lives only briefly unless confirmed.
//
// Connection life and the user slot:
//   - natlink_recvfrom2 hands out, per call, stream bytes of one connection (in order) or the end
//     of a connection (result -5 or -6), always with the connection's address and user slot.
//   - After an end was handed out, the endpoint stays taken (new datagrams from it are ignored,
//     sends answer the end code) until the application calls natlink_closeconn for it; that call
//     frees the connection. Calling natlink_closeconn on a live connection ends it (the far side
//     is told) and its end is handed out like any other.
//   - The user slot belongs to the application. natlink never writes one (each starts empty); the
//     application empties it when it handles the end of its connection, so a later connection
//     that reuses the slot finds it empty.
//   - A destination no datagram can reach (port 0, 0.0.0.0, broadcast, multicast, or one the
//     system refuses) answers -5 like an ended connection, so callers stop retrying it.
//
// Threads: any thread may call; the internal thread keeps timers (acknowledgements,
// retransmission, keep-alive) and reads the socket while no thread waits in natlink_recvfrom2.
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

// Results. Positive values of send and receive calls are byte counts.
enum {
    NATLINK_OK = 0,
    NATLINK_EINVAL = -1,     // bad handle argument, buffer or option
    NATLINK_EFULL = -2,      // every connection is in use
    NATLINK_ESOCKET = -3,    // the socket could not be created or bound
    NATLINK_ESTATE = -4,     // not bound or not started yet, or started twice
    NATLINK_ECLOSED = -5,    // connection ended: closed, reset, peer restarted, hard send error
    NATLINK_ETIMEDOUT = -6,  // connection ended: no answer within the retries or keep-alive
    NATLINK_ESHUTDOWN = -10  // natlink_cleanup was called (or the handle never existed)
};

// Options of natlink_setsockopt (level 0, a 4-byte int value).
enum {
    NATLINK_OPT_SEGMENT = 3,  // largest data bytes per datagram (64..1442, default 1012)
    // Timeouts in a row before a connection the far side never answered ends (default 6), and
    // before any other connection without progress ends (default 12); 0 means no limit.
    NATLINK_OPT_OPEN_RETRIES = 5,
    NATLINK_OPT_RETRIES = 7,
    // Keep-alive: probes after this many milliseconds of silence, and the end after this many
    // unanswered probes; 0 in either turns it off (the default).
    NATLINK_OPT_KEEPCOUNT = 8,
    NATLINK_OPT_KEEPTIME = 9,
    NATLINK_OPT_OPENNAT_TTL = 20,  // IP TTL of natlink_opennat datagrams (1..255, default 2)
    // Raises the connection limit of natlink_init (never lowers it; at most 65536).
    NATLINK_OPT_MAX_CONNECTIONS = 21,
    // Microseconds natlink_sendto waits for room in a full connection queue (default 10000).
    NATLINK_OPT_SEND_WAIT = 22
};

// Segments a connection queues for sending: a send takes no more than this holds.
enum { NATLINK_SEND_QUEUE_SEGMENTS = 512 };

typedef void* natlink_user_slot;

// A new instance for up to max_connections connections (1 unless several_peers); a handle > 0.
int natlink_init(int max_connections, int several_peers);
// Creates the UDP socket and binds it; exclusive 0 lets other sockets share the port.
int natlink_bind(int handle, const struct sockaddr* address, socklen_t length, int exclusive);
int natlink_setsockopt(int handle, int level, int option, const void* value, int length);
// Starts the internal thread that keeps timers, acknowledgements and retransmissions going.
int natlink_start(int handle);
// Sends one unreliable opening datagram with the small opening TTL; no connection is made.
int natlink_opennat(int handle, const struct sockaddr* to, socklen_t length);
// Queues bytes on the connection to `to` (opening it when new); the count accepted. When the
// connection's queue is full it waits briefly for room and then answers 0. Local send errors
// (a firewall's refusal, an unreachable network) count as loss: the connection ends only by its
// retries running out.
int natlink_sendto(int handle, const void* data, int length, const struct sockaddr* to,
                   socklen_t to_length);
// One message of natlink_sendmany; `result` is set by the call.
struct natlink_message {
    const void* data;
    int length;
    struct sockaddr_in to;
    int result;  // as natlink_sendto answers, except that it never waits for queue room
};
// Queues each message as natlink_sendto would, in order, and sends the datagrams they let go
// in as few system calls as it can (a video frame's copies to many peers in one). Once a
// message is not taken whole, later ones to the same destination are left untouched (result
// 0), so a caller that offers them again keeps each stream in order. The count handled, or an
// error code for the whole call.
int natlink_sendmany(int handle, struct natlink_message* messages, int count);
// Told when a connection that turned bytes away (a send took less than offered) has room for
// half its queue again, or ended, so a sender that does not wait in natlink_sendto knows when
// to offer them again. Called once for all such news found together, on whichever thread found
// it, with natlink's lock held: it must not call natlink and should only note the news (set an
// event). A null callback tells nobody; none is called once natlink_cleanup has begun.
typedef void (*natlink_room_callback)(void* context);
int natlink_set_room_callback(int handle, natlink_room_callback callback, void* context);
// Blocks until stream bytes or a connection's end is ready: the byte count, or -5/-6 for an end.
int natlink_recvfrom2(int handle, void* buffer, int length, struct sockaddr* from,
                      socklen_t* from_length, natlink_user_slot** user_slot);
// Ends a live connection or frees one whose end was handed out; -1 when there is none.
int natlink_closeconn(int handle, const struct sockaddr* address, socklen_t length);
// Ends everything: blocked calls return -10, the socket closes, later calls answer -10.
int natlink_cleanup(int handle);

// The bound local address (tests pick port 0 and read the port here).
int natlink_getsockname(int handle, struct sockaddr* address, socklen_t* length);
// Test hook: drops, duplicates and reorders outgoing datagrams (percent each), seeded.
int natlink_set_faults(int handle, int drop_percent, int duplicate_percent, int reorder_percent,
                       uint32_t seed);
// Test hook: this percentage of outgoing datagrams fails locally with the error `error_code`.
int natlink_set_send_error(int handle, int error_code, int percent);
// Test hook: handles `bytes` as if they had arrived from `from` (a forged datagram).
int natlink_inject(int handle, const void* bytes, int length, const struct sockaddr* from,
                   socklen_t from_length);

#ifdef __cplusplus
}

// The datagram format, as plain functions so tests and fuzzers can feed them directly.
namespace natlink_wire {

constexpr size_t kMaxDatagram = 1472;  // fits a 1500-byte MTU after the IP and UDP headers
constexpr size_t kHeaderSize = 30;
constexpr size_t kMaxSegmentData = kMaxDatagram - kHeaderSize;
constexpr int kDefaultSegment = 1012;  // stream bytes a data datagram carries unless set
constexpr uint16_t kMagic = 0x4C4E;
constexpr uint8_t kVersion = 1;

enum Type : uint8_t {
    kData = 1,   // stream bytes of segment `seq`
    kAck = 2,    // acknowledgement only
    kPing = 3,   // keep-alive or window probe; answered with an acknowledgement
    kReset = 4,  // the connection named by the nonces is over
    kOpen = 5,   // NAT opening datagram; never answered
    // Sent to a sender that showed a new nonce on a live connection: dst_nonce is that new
    // nonce, src_nonce ours. Only the holder of dst_nonce answers it (with an acknowledgement),
    // which proves it receives at the address; anyone else ignores it.
    kChallenge = 6,
};

// Every datagram carries the sender's acknowledgement state: `ack` is the next segment it
// expects, `edge` the first segment beyond its receive window, and bit i of `sack` says that
// segment ack + 1 + i has arrived.
struct Packet {
    uint8_t type = 0;
    uint32_t src_nonce = 0;
    uint32_t dst_nonce = 0;
    uint32_t seq = 0;
    uint32_t ack = 0;
    uint32_t edge = 0;
    uint32_t sack = 0;
    const uint8_t* data = nullptr;
    uint16_t length = 0;
};

// True for a well-formed datagram; `out->data` then points into `bytes`.
bool Parse(const uint8_t* bytes, size_t size, Packet* out);
// The encoded size, or 0 when the packet is malformed or does not fit `capacity`.
size_t Encode(const Packet& packet, uint8_t* out, size_t capacity);

}  // namespace natlink_wire
#endif
