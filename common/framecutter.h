// Cuts a TCP byte stream into PacketHeader frames.
//
// Reads go into a staging area; frames found whole there are copied once into a buffer from the
// sink. A frame whose header is at hand but whose body is not gets its own buffer, and the
// following reads go straight into it. The reader asks ReadArea where to put the next bytes and
// reports them with Commit; tests and fuzzers use Feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/packetbuf.h"

class FrameSink {
public:
    // A buffer with room for `frame_length` bytes (header included), or nullptr when none can be
    // had; the frame is then skipped.
    virtual PacketBuffer* TakeFrameBuffer(uint32_t frame_length) = 0;
    // A complete frame (its length in `frame->length`); the sink owns the buffer from here.
    // Returning false stops the cutting: the connection is going away.
    virtual bool OnFrame(PacketBuffer* frame) = 0;
    // Gives back the buffer of a frame dropped half-way by Reset.
    virtual void ReturnFrameBuffer(PacketBuffer* frame) = 0;
    // A sink that uses a frame at once can take it where it lies, valid only during the call,
    // and save a copy: answer kUsed (or kStop, as OnFrame's false). kCopy has it copied into
    // a buffer from TakeFrameBuffer and handed to OnFrame.
    enum class Staged { kCopy, kUsed, kStop };
    virtual Staged OnStagedFrame(const uint8_t* frame, uint32_t length) { return Staged::kCopy; }

protected:
    ~FrameSink() = default;
};

class FrameCutter {
public:
    // Room for many small frames or several video frames per read: one read then serves many
    // frames, which is what keeps a busy link cheap.
    static constexpr size_t kStagingSize = 64 * 1024;

    explicit FrameCutter(FrameSink* sink, size_t staging_size = kStagingSize);
    ~FrameCutter();
    FrameCutter(const FrameCutter&) = delete;
    FrameCutter& operator=(const FrameCutter&) = delete;

    // Where the next read goes, and at most how many bytes it may bring (always at least 1).
    uint8_t* ReadArea(size_t* room);
    // Accounts for `n` bytes just read into ReadArea and hands every completed frame to the sink.
    // False when a header announces a body above kMaxPacketBody (oversized() is then true) or
    // the sink stopped the cutting; the cutter is reset either way and the link should close.
    bool Commit(size_t n);
    // Copies `size` bytes in through ReadArea and Commit.
    bool Feed(const uint8_t* data, size_t size);
    // Forgets the staged bytes and drops a partial frame (a new connection starts clean).
    void Reset();

    bool oversized() const { return oversized_; }
    // Bytes held that do not yet form a frame (staged, or in the partial frame).
    size_t pending() const;

private:
    bool CutStaged();

    FrameSink* sink_;
    size_t staging_size_;
    std::unique_ptr<uint8_t[]> staging_;
    size_t count_ = 0;                 // bytes in the staging area
    PacketBuffer* partial_ = nullptr;  // a frame being received straight into its buffer
    uint64_t skip_ = 0;                // bytes still to drop of a frame that got no buffer
    bool oversized_ = false;
};
