/*
 * Holds one decoder that BeginCellDecoder sets up and Decode feeds frame by frame. The codec
 * writes into buffer_, and CopyToPicture moves the result to the caller's picture. The codec
 * state, both formats and buffer_ change together under lock_.
 */
#include "roomclient/capture/celldecoder.h"

#include "proto/locallink.h"

CellDecoder::~CellDecoder() {
    EndCellDecoder();
}

bool CellDecoder::BeginCellDecoder(uint32_t fourcc, int32_t width, int32_t height, int32_t bits) {
    std::lock_guard<std::mutex> g(lock_);
    decompress_end(state_);
    buffer_.clear();
    input_ = FrameFormat{};
    output_ = FrameFormat{};
    // Checked before narrowing to 16 bits, where 65560 would turn into 24 and pass for a valid
    // depth.
    if (bits < 0 || bits > 0xFFFF) return false;
    input_.width = width;
    input_.height = height;
    input_.planes = 1;
    input_.bits = uint16_t(bits);
    input_.compression = fourcc;
    input_.image_size = uint32_t(FrameImageSize(width, height, bits));
    if (decompress_get_format(state_, input_, &output_) != 0) return false;
    // Only the sign changes, so image_size still gives the buffer's size.
    output_.height = -output_.height;  // top-down rows, as pictures are drawn
    buffer_.assign(output_.image_size, 0);
    if (decompress_begin(state_, input_, output_) != 0) {
        buffer_.clear();
        return false;
    }
    return true;
}

void CellDecoder::EndCellDecoder() {
    std::lock_guard<std::mutex> g(lock_);
    decompress_end(state_);
    buffer_.clear();
    buffer_.shrink_to_fit();
}

bool CellDecoder::configured() const {
    std::lock_guard<std::mutex> g(lock_);
    return state_.coder != nullptr;
}

bool CellDecoder::Decode(std::span<const uint8_t> body, Picture& out, bool* key) {
    proto::VideoFrame frame;
    if (!proto::Decode(body, frame)) return false;
    return Decode(frame, out, key);
}

bool CellDecoder::Decode(const proto::VideoFrame& frame, Picture& out, bool* key) {
    if (frame.data.empty()) return false;
    std::lock_guard<std::mutex> g(lock_);
    // Tested under the lock, since the decoder can be ended between two frames.
    if (!state_.coder) return false;
    // From here the field holds this frame's coded length, replacing the size computed at setup.
    input_.image_size = uint32_t(frame.data.size());
    // The request gets a copy, so nothing written to it carries over into the next frame.
    FrameFormat picture = output_;
    FrameCodecRequest request;
    request.flags = (frame.flags & proto::kVideoKeyFrame) ? kFrameKeyFlag : 0;
    request.output_format = &picture;
    request.output = buffer_;
    request.input_format = &input_;
    request.input = frame.data;
    if (decompress(state_, request) != 0) return false;
    // Written before the copy, so *key may be set even when the call returns false.
    if (key) *key = (request.flags & kFrameKeyFlag) != 0;
    return CopyToPicture(buffer_.data(), buffer_.size(), picture, out);
}
