// The peer stream cutter fed arbitrary bytes in datagram-sized pieces chosen by the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/peerlink/peerstream.h"

namespace {

class CheckingSink final : public PeerMessageSink {
public:
    void OnPeerMessage(const uint8_t* message, uint32_t length) override {
        proto::PeerHeader header;
        if (length < proto::kPeerHeaderSize || !proto::ReadPeerHeader(message, length, &header) ||
            header.length != length)
            std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t piece = 1 + data[0] * 6;  // 1 to 1531 bytes a feed
    ++data;
    --size;
    PeerStream stream;
    CheckingSink sink;
    while (size > 0) {
        size_t n = piece < size ? piece : size;
        if (stream.Feed(data, n, sink) != PeerStream::Result::kOk) break;
        data += n;
        size -= n;
    }
    return 0;
}
