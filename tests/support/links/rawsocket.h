// The raw socket side of the tests that play a link's far end byte by byte: loopback ports and
// connections, whole writes, frames read and written with proto's header, and the peer's end.
// Every wait is bounded.
#pragma once

#include <sys/socket.h>  // the socket types FreePort takes

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Generous: sanitizers and parallel runs are slow.
inline constexpr int kRawWaitMs = 20000;

// A port for a program started later to bind (TCP or UDP): free now, outside the kernel's range
// for bind(0) and outgoing connections, and handed to no other caller in any test process until
// this process ends.
uint16_t FreePort(int type);
// A TCP connection to 127.0.0.1:port with Nagle off, optionally from another loopback source
// address; -1 when refused.
int ConnectLoopback(uint16_t port, const char* source = nullptr);
// Polls until a connection to the port succeeds; the connected socket or -1.
int ConnectWhenListening(uint16_t port, int timeout_ms);

// Reads exactly n bytes; false at end of stream, on error or when they do not come within the
// time.
bool ReadExact(int fd, void* out, size_t n, int timeout_ms = kRawWaitMs);
// Writes all the bytes; false when the peer is gone.
bool WriteAll(int fd, std::span<const uint8_t> bytes);

struct RawFrame {
    uint16_t type = 0;
    std::vector<uint8_t> body;
    bool operator==(const RawFrame&) const = default;
};
// One frame of the local link or the room server link: proto's header announcing the body's
// length, then the body.
std::vector<uint8_t> FrameBytes(uint16_t type, std::span<const uint8_t> body);
// The same with a header that announces `declared` bytes whatever follows (broken framing).
std::vector<uint8_t> FrameBytes(uint16_t type, uint32_t declared, std::span<const uint8_t> body);
// Reads one whole frame; false on a short stream or a header announcing more than a link takes.
bool ReadFrame(int fd, RawFrame* out, int timeout_ms = kRawWaitMs);

// True when the peer ended the stream (end or reset) within the time; data before it is read
// and dropped.
bool PeerClosed(int fd, int timeout_ms = kRawWaitMs);
// True when the peer ended the stream within the time without sending a byte first.
bool EndsWithoutData(int fd, int timeout_ms = kRawWaitMs);

// A loopback connection owned by the test, closed with the object.
class RawConnection {
public:
    explicit RawConnection(uint16_t port) : fd_(ConnectLoopback(port)) {}
    ~RawConnection() { Close(); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool Write(std::span<const uint8_t> bytes) { return WriteAll(fd_, bytes); }
    bool WriteFrame(uint16_t type, std::span<const uint8_t> body) {
        return Write(FrameBytes(type, body));
    }
    bool WriteFrame(uint16_t type, uint32_t declared, std::span<const uint8_t> body) {
        return Write(FrameBytes(type, declared, body));
    }
    bool ReadFrame(RawFrame* out) { return ::ReadFrame(fd_, out); }
    bool PeerClosed(int timeout_ms = kRawWaitMs) { return ::PeerClosed(fd_, timeout_ms); }
    bool EndsWithoutData(int timeout_ms = kRawWaitMs) { return ::EndsWithoutData(fd_, timeout_ms); }
    void Close();

private:
    int fd_ = -1;
};
