// The decoder of one video cell: set up from the stream a member announced, it turns that
// member's frames, as the relay service delivers them, into pictures.
//
// Every frame is checked before the codec sees it: a body shorter than the frame head, a
// length that reaches past the body or an empty frame is refused, and an announced stream
// outside 1..1920 x 1..1080 pixels and 1..24 bits (or not "XVID") sets up no decoder, so that
// member's frames are all refused.
//
// Threads: BeginCellDecoder and EndCellDecoder come from the user-interface thread, Decode from
// the link's receive thread; a lock keeps the decoder from being set up anew or ended while a
// frame is decoded in it.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "common/framepress.h"
#include "proto/locallink.h"
#include "roomclient/capture/picture.h"

class CellDecoder {
public:
    CellDecoder() = default;
    ~CellDecoder();
    CellDecoder(const CellDecoder&) = delete;
    CellDecoder& operator=(const CellDecoder&) = delete;

    // Ends the decoder there was and sets up one for the announced stream; false (and no
    // decoder) when the stream is refused or the codec cannot be set up.
    bool BeginCellDecoder(uint32_t fourcc, int32_t width, int32_t height, int32_t bits);
    void EndCellDecoder();
    bool configured() const;

    // One VideoFrame body: true when it held a picture, which is then in out (top-down, its
    // storage reused); out is left as it was otherwise. *key, when given, tells whether the
    // picture was a key frame.
    bool Decode(std::span<const uint8_t> body, Picture& out, bool* key = nullptr);
    // The same for a frame the link has read already.
    bool Decode(const proto::VideoFrame& frame, Picture& out, bool* key = nullptr);

private:
    mutable std::mutex lock_;
    FrameCodecState state_;
    FrameFormat input_;
    FrameFormat output_;
    std::vector<uint8_t> buffer_;  // the decoded picture
};
