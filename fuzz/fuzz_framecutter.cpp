// The stream cutter on arbitrary bytes cut into arbitrary reads: no crash, no frame above the
// cap, every delivered frame consistent with its header, every buffer back in the pool.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/framecutter.h"
#include "common/packetbuf.h"
#include "proto/packetheader.h"

using proto::PacketHeader;
using proto::kMaxPacketBody;
using proto::kMaxPacketFrame;

namespace {

class CheckingSink : public FrameSink {
public:
    PacketBuffer* TakeFrameBuffer(uint32_t frame_length) override {
        if (frame_length > kMaxPacketFrame) std::abort();
        return pool.Take(frame_length);
    }
    bool OnFrame(PacketBuffer* frame) override {
        Check(frame->frame(), frame->length);
        pool.Put(frame);
        return true;
    }
    void ReturnFrameBuffer(PacketBuffer* frame) override { pool.Put(frame); }
    Staged OnStagedFrame(const uint8_t* frame, uint32_t length) override {
        if (in_place) {
            Check(frame, length);
            return Staged::kUsed;
        }
        return Staged::kCopy;
    }
    void Check(const uint8_t* frame, uint32_t length) {
        PacketHeader h;
        if (!PacketHeader::Decode(frame, length, &h) || h.length > kMaxPacketBody ||
            length != h.length + PacketHeader::kSize)
            std::abort();
    }

    PacketPool pool;
    bool in_place = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // First byte: read sizes; second: staging size and delivery mode.
    size_t step = size_t(data[0]) + 1;
    CheckingSink sink;
    sink.in_place = data[1] & 1;
    size_t staging = (data[1] & 2) ? 1464 : FrameCutter::kStagingSize;
    data += 2;
    size -= 2;
    {
        FrameCutter cutter(&sink, staging);
        while (size > 0) {
            size_t room = 0;
            uint8_t* area = cutter.ReadArea(&room);
            size_t n = std::min({room, step, size});
            std::memcpy(area, data, n);
            if (!cutter.Commit(n)) break;
            data += n;
            size -= n;
        }
    }
    if (sink.pool.free_count() != sink.pool.allocated_count()) std::abort();
    return 0;
}
