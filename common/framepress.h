// The video coder the room client's camera and video cells call: MPEG-4 Part 2 (fourcc "XVID")
// through libxvidcore.
//
// Uncompressed frames are 24-bit blue-green-red pixels in rows padded to four bytes, stored
// bottom-up when a format's height is positive and top-down when it is negative, as bitmap
// headers describe them. Every coded frame is exactly one picture (no B-frames, no packed
// frames), and every key frame carries the stream header again, so a watcher can start at any
// key frame.
//
// Operations answer 0 for success and a negative code otherwise. A state whose coder is absent
// may always be ended. Outside input reaches the decoder only after its size is checked: the
// announced width and height are bounded, every buffer size is computed in 64 bits, and a frame
// that reaches past its buffer is refused before the library sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr uint32_t kFourccXvid = 0x44495658;  // the bytes X, V, I, D
inline constexpr uint32_t kFrameKeyFlag = 0x10;     // FrameCodecRequest::flags: a key frame

// The largest picture either side accepts; the camera sends 320 x 240.
inline constexpr int32_t kFrameMaxWidth = 1920;
inline constexpr int32_t kFrameMaxHeight = 1080;
inline constexpr uint16_t kFrameMaxBits = 24;
// The largest coded frame the decoder takes (the local link's body limit).
inline constexpr uint32_t kFrameMaxCoded = 1u << 20;
// Frames a second the encoder's rate control counts with: the camera's rate.
inline constexpr int32_t kFrameRate = 20;

inline constexpr int kFramepressBadFormat = -1;   // a format this coder does not take
inline constexpr int kFramepressNoCoder = -2;     // no coder open, or the request does not fit it
inline constexpr int kFramepressBadBuffer = -3;   // a buffer shorter than its format says
inline constexpr int kFramepressLibrary = -4;     // the library refused (memory, stream)
inline constexpr int kFramepressNoPicture = -5;   // the frame held no picture to show

// The fields of a bitmap information header that describe one frame.
struct FrameFormat {
    int32_t width = 0;
    int32_t height = 0;        // > 0: rows bottom-up; < 0: rows top-down
    uint16_t planes = 1;
    uint16_t bits = 0;         // bits per pixel
    uint32_t compression = 0;  // 0: uncompressed BGR; otherwise the fourcc of the coding
    uint32_t image_size = 0;   // bytes of one frame; of a coded frame, its length
};

// Bytes of one uncompressed frame: rows of bits x width rounded up to 32 bits, times |height|.
// Computed in 64 bits; 0 when a value is negative or the result does not fit 32 bits.
uint64_t FrameImageSize(int64_t width, int64_t height, int64_t bits);

// The coder's state. The encoder reads the two settings at compress_begin.
struct FrameCodecState {
    void* coder = nullptr;      // the library's; null while no coder is open
    int32_t quality = 1;        // encoder: motion search effort, 0 (fastest) to 6
    int32_t key_interval = 25;  // encoder: at most this many frames from one key frame to the next
};

struct FrameCodecRequest {
    // compress: kFrameKeyFlag on the way in asks for a key frame. Both: on the way out,
    // kFrameKeyFlag exactly when the frame is a key frame.
    uint32_t flags = 0;
    // compress: receives the coded length in image_size. decompress: the picture's format.
    FrameFormat* output_format = nullptr;
    std::span<uint8_t> output;
    // decompress: image_size is the coded frame's length.
    const FrameFormat* input_format = nullptr;
    std::span<const uint8_t> input;
};

// Encoder. The input is an uncompressed 24-bit frame of at most kFrameMaxWidth x kFrameMaxHeight.
// The output format: same size, 24 bits, compression kFourccXvid, image_size the output buffer
// size compress needs (also answered by compress_get_size; 0 for a format it does not take).
int compress_get_format(const FrameCodecState& state, const FrameFormat& input,
                        FrameFormat* output);
uint32_t compress_get_size(const FrameCodecState& state, const FrameFormat& input);
// Opens an encoder (ending one that was open) for frames of the input format.
int compress_begin(FrameCodecState& state, const FrameFormat& input, const FrameFormat& output);
// Codes one frame of request.input into request.output; its length lands in
// output_format->image_size.
int compress(FrameCodecState& state, FrameCodecRequest& request);
void compress_end(FrameCodecState& state);

// Decoder. The input format is a stream's announced one: compression kFourccXvid, width 1 to
// kFrameMaxWidth, height 1 to kFrameMaxHeight, bits 1 to kFrameMaxBits. The output format it
// proposes is that size in 24-bit bottom-up rows; a caller may make the height negative for
// top-down rows before decompress_begin.
int decompress_get_format(const FrameCodecState& state, const FrameFormat& input,
                          FrameFormat* output);
int decompress_begin(FrameCodecState& state, const FrameFormat& input, const FrameFormat& output);
// Decodes one coded frame (request.input, input_format->image_size bytes long) into
// request.output. Success only when a picture was decoded; otherwise the output's contents are
// unspecified.
int decompress(FrameCodecState& state, FrameCodecRequest& request);
void decompress_end(FrameCodecState& state);
