/*
 * Converts single video frames between uncompressed 24-bit BGR and an Xvid stream, with a fixed
 * picture size for each coder. Each direction follows the same order: a begin call checks both
 * formats and stores a coder in the state, one call per frame uses it, and an end call destroys
 * it. The stored pointer is untyped, so a state must be used and ended in the direction that began
 * it. Sizes computed at begin are the ones the frame calls check their buffers against before the
 * library touches them. A positive height means bottom-up rows and a negative one top-down.
 */
#include "common/framepress.h"

#include <xvid.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Coded bytes one macroblock can take at worst: six blocks of 64 escape-coded coefficients of
// 30 bits, plus its header. The encoder writes without a bound of its own, so its buffer is
// sized for that.
constexpr uint64_t kMaxBytesPerMacroblock = 2048;
constexpr uint64_t kMaxStreamHeaderBytes = 4096;
// The reader fetches whole words ahead of its position; the copy it decodes from ends in zeros.
constexpr size_t kInputPadding = 64;
// A frame holds the stream's header and one picture; more rounds than that are a broken frame.
constexpr int kMaxDecodeRounds = 4;
// Bit rate of a 320 x 240 stream; other sizes scale with their pixel count.
constexpr uint64_t kBitRate320x240 = 384000;

// The two halves belong together: motion goes into each frame's search flags and vop into its
// coding flags, so half-pixel refinement, for instance, appears along with XVID_VOP_HALFPEL.
struct QualityPreset {
    int motion;
    int vop;
};
// Indexed by the state's quality, 0 to 6, with each entry adding work to the one before.
// compress_begin clamps to the table's size, so entries can be added at the end without touching
// it.
constexpr QualityPreset kQuality[] = {
    {0, 0},
    {XVID_ME_ADVANCEDDIAMOND16, 0},
    {XVID_ME_ADVANCEDDIAMOND16 | XVID_ME_HALFPELREFINE16, XVID_VOP_HALFPEL},
    {XVID_ME_ADVANCEDDIAMOND16 | XVID_ME_HALFPELREFINE16 | XVID_ME_ADVANCEDDIAMOND8 |
         XVID_ME_HALFPELREFINE8,
     XVID_VOP_HALFPEL | XVID_VOP_INTER4V},
    {XVID_ME_ADVANCEDDIAMOND16 | XVID_ME_HALFPELREFINE16 | XVID_ME_ADVANCEDDIAMOND8 |
         XVID_ME_HALFPELREFINE8 | XVID_ME_CHROMA_PVOP,
     XVID_VOP_HALFPEL | XVID_VOP_INTER4V},
    {XVID_ME_ADVANCEDDIAMOND16 | XVID_ME_HALFPELREFINE16 | XVID_ME_ADVANCEDDIAMOND8 |
         XVID_ME_HALFPELREFINE8 | XVID_ME_CHROMA_PVOP,
     XVID_VOP_HALFPEL | XVID_VOP_INTER4V | XVID_VOP_TRELLISQUANT},
    {XVID_ME_ADVANCEDDIAMOND16 | XVID_ME_HALFPELREFINE16 | XVID_ME_ADVANCEDDIAMOND8 |
         XVID_ME_HALFPELREFINE8 | XVID_ME_CHROMA_PVOP | XVID_ME_EXTSEARCH16 | XVID_ME_EXTSEARCH8,
     XVID_VOP_HALFPEL | XVID_VOP_INTER4V | XVID_VOP_TRELLISQUANT | XVID_VOP_HQACPRED},
};

// Both begin functions call this before creating a coder; call_once keeps two threads beginning
// together from running the library's global setup twice or using it half done.
void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        xvid_gbl_init_t init;
        std::memset(&init, 0, sizeof init);
        init.version = XVID_VERSION;
        xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
    });
}

// Partial blocks at the right and bottom edges count as whole ones: 100 x 50 gives 7 * 4 = 28.
uint64_t Macroblocks(int64_t width, int64_t height) {
    return ((uint64_t(width) + 15) / 16) * ((uint64_t(height) + 15) / 16);
}

// Widens before negating, so even the lowest int32_t has a representable row count.
int64_t Rows(int32_t height) {
    return height < 0 ? -int64_t(height) : int64_t(height);
}

// A 24-bit uncompressed frame the encoder takes.
bool EncoderInputOk(const FrameFormat& f) {
    // The height may have either sign but not be zero; the width must be positive.
    return f.compression == 0 && f.bits == 24 && f.width > 0 && f.width <= kFrameMaxWidth &&
           f.height != 0 && f.height >= -kFrameMaxHeight && f.height <= kFrameMaxHeight;
}

// A stream as another member announced it.
bool DecoderInputOk(const FrameFormat& f) {
    // Only a positive height is accepted here, unlike for encoder input. The bit depth is merely
    // range-checked, since the decoded output is set to 24 bits regardless.
    return f.compression == kFourccXvid && f.width > 0 && f.width <= kFrameMaxWidth &&
           f.height > 0 && f.height <= kFrameMaxHeight && f.bits > 0 && f.bits <= kFrameMaxBits;
}

// Lives on the heap and is handled by pointer because plugin.param points at rate inside the same
// object; a copy would still point at the old one.
struct Encoder {
    void* handle = nullptr;
    FrameFormat input;
    uint32_t capacity = 0;
    QualityPreset preset{};
    xvid_plugin_single_t rate{};
    xvid_enc_plugin_t plugin{};
};

// output.image_size holds the exact picture size, not the caller's possibly larger figure. padded
// is kept between frames so that its memory is reused.
struct Decoder {
    void* handle = nullptr;
    FrameFormat input;
    FrameFormat output;
    std::vector<uint8_t> padded;  // the frame being decoded, then zeros
};

// Shared by decompress_begin and by the recovery in decompress, so both get the same settings.
// Returns nullptr on failure.
void* CreateDecoder(const FrameFormat& input) {
    xvid_dec_create_t create;
    std::memset(&create, 0, sizeof create);
    create.version = XVID_VERSION;
    // Given here, the size is fixed: a stream header that names another size is refused by the
    // library instead of resizing its pictures past the output buffer.
    create.width = input.width;
    create.height = input.height;
    create.fourcc = static_cast<int>(input.compression);
    create.num_threads = 1;
    if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) < 0) return nullptr;
    return create.handle;
}

}  // namespace

// Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
// words, so 16 bytes, and 3 rows take 48. Returns 0 for negative width or depth and for a size
// that does not fit 32 bits, so callers can treat 0 as unusable.
uint64_t FrameImageSize(int64_t width, int64_t height, int64_t bits) {
    if (width < 0 || bits < 0 || height == std::numeric_limits<int64_t>::min()) return 0;
    constexpr int64_t kLimit = std::numeric_limits<uint32_t>::max();
    if (width > kLimit || bits > kLimit) return 0;
    const uint64_t rows = uint64_t(height < 0 ? -height : height);
    const uint64_t row = (uint64_t(bits) * uint64_t(width) + 31) / 32 * 4;  // < 2^66 / 8: no wrap
    // Dividing the limit tests the product without computing it, so the check itself cannot
    // overflow.
    if (row != 0 && rows > uint64_t(kLimit) / row) return 0;
    return row * rows;
}

// A worst case, not an estimate: 320 x 240 has 300 macroblocks, so 300 * 2048 + 4096 = 618496
// bytes. Returns 0 for input the encoder does not take.
uint32_t compress_get_size(const FrameCodecState&, const FrameFormat& input) {
    if (!EncoderInputOk(input)) return 0;
    return uint32_t(Macroblocks(input.width, Rows(input.height)) * kMaxBytesPerMacroblock +
                    kMaxStreamHeaderBytes);
}

int compress_get_format(const FrameCodecState& state, const FrameFormat& input,
                        FrameFormat* output) {
    if (!output || !EncoderInputOk(input)) return kFramepressBadFormat;
    *output = FrameFormat{};
    // The stream's height is positive whichever way the input rows run. image_size is the buffer
    // size to provide; compress later replaces it with the coded length.
    output->width = input.width;
    output->height = int32_t(Rows(input.height));
    output->planes = 1;
    output->bits = 24;
    output->compression = kFourccXvid;
    output->image_size = compress_get_size(state, input);
    return 0;
}

int compress_begin(FrameCodecState& state, const FrameFormat& input, const FrameFormat& output) {
    // The old encoder goes first, even if the new formats are then refused, so a failed begin
    // leaves the state without a coder.
    compress_end(state);
    if (!EncoderInputOk(input) || FrameImageSize(input.width, input.height, 24) == 0)
        return kFramepressBadFormat;
    if (output.compression != kFourccXvid || output.width != input.width ||
        output.height != Rows(input.height))
        return kFramepressBadFormat;
    InitLibrary();

    auto* enc = new (std::nothrow) Encoder;
    if (!enc) return kFramepressLibrary;
    enc->input = input;
    // Recomputed rather than taken from the caller, because compress relies on it for its input
    // check and its stride.
    enc->input.image_size = uint32_t(FrameImageSize(input.width, input.height, 24));
    enc->capacity = compress_get_size(state, input);
    enc->preset = kQuality[std::clamp<int32_t>(state.quality, 0, int32_t(std::size(kQuality)) - 1)];

    const uint64_t pixels = uint64_t(input.width) * uint64_t(Rows(input.height));
    std::memset(&enc->rate, 0, sizeof enc->rate);
    enc->rate.version = XVID_VERSION;
    // 640 x 480 has four times the reference pixels and gets 1536000. The cap keeps the result
    // within int.
    enc->rate.bitrate = int(std::min<uint64_t>(kBitRate320x240 * pixels / (320 * 240), 1u << 30));
    enc->plugin.func = xvid_plugin_single;
    enc->plugin.param = &enc->rate;

    xvid_enc_create_t create;
    std::memset(&create, 0, sizeof create);
    create.version = XVID_VERSION;
    // 396 macroblocks is 352 x 288, or 22 * 18; larger pictures need the higher level.
    create.profile =
        Macroblocks(input.width, Rows(input.height)) <= 396 ? XVID_PROFILE_S_L3 : XVID_PROFILE_S_L6;
    create.width = input.width;
    create.height = int(Rows(input.height));
    create.plugins = &enc->plugin;
    create.num_plugins = 1;
    create.num_threads = 1;
    create.max_bframes = 0;  // one picture per frame, never held back
    create.global = 0;       // not packed
    create.fincr = 1;
    create.fbase = kFrameRate;
    create.max_key_interval = std::max<int32_t>(state.key_interval, 1);
    if (xvid_encore(nullptr, XVID_ENC_CREATE, &create, nullptr) < 0 || !create.handle) {
        delete enc;
        return kFramepressLibrary;
    }
    // The state receives the encoder only once its handle exists, so compress and compress_end can
    // use the handle unchecked.
    enc->handle = create.handle;
    state.coder = enc;
    return 0;
}

int compress(FrameCodecState& state, FrameCodecRequest& request) {
    auto* enc = static_cast<Encoder*>(state.coder);
    const uint32_t wanted = request.flags;
    // flags works both ways: the caller's key frame request is saved first, then cleared, so on a
    // failure no key frame is reported.
    request.flags = 0;
    if (!enc || !request.input_format || !request.output_format) return kFramepressNoCoder;
    const FrameFormat& in = *request.input_format;
    // The height is compared with its sign, so a caller cannot switch row direction without a new
    // compress_begin.
    if (in.width != enc->input.width || in.height != enc->input.height || in.bits != 24 ||
        in.compression != 0)
        return kFramepressNoCoder;
    if (request.input.size() < enc->input.image_size || request.output.size() < enc->capacity)
        return kFramepressBadBuffer;

    // Dividing the padded image size by the rows gives the padded row length, 48 / 3 = 16 in the
    // 5-pixel case, which the library needs to step between rows.
    const uint64_t stride = enc->input.image_size / uint64_t(Rows(in.height));
    xvid_enc_frame_t frame;
    std::memset(&frame, 0, sizeof frame);
    frame.version = XVID_VERSION;
    // The library reads rows top-down; bottom-up frames are read flipped.
    frame.input.csp = XVID_CSP_BGR | (in.height > 0 ? XVID_CSP_VFLIP : 0);
    frame.input.plane[0] = const_cast<uint8_t*>(request.input.data());
    frame.input.stride[0] = int(stride);
    frame.vop_flags = enc->preset.vop;
    frame.motion = enc->preset.motion;
    frame.type = (wanted & kFrameKeyFlag) ? XVID_TYPE_IVOP : XVID_TYPE_AUTO;
    frame.quant = 0;  // rate control decides
    frame.bitstream = request.output.data();
    frame.length = int(enc->capacity);
    xvid_enc_stats_t stats;
    std::memset(&stats, 0, sizeof stats);
    stats.version = XVID_VERSION;
    const int written = xvid_encore(enc->handle, XVID_ENC_ENCODE, &frame, &stats);
    // With B-frames off every call should yield a picture, so zero bytes counts as a failure too.
    if (written <= 0 || uint32_t(written) > enc->capacity) return kFramepressLibrary;
    request.output_format->image_size = uint32_t(written);
    if (frame.out_flags & XVID_KEYFRAME) request.flags = kFrameKeyFlag;
    return 0;
}

// Clears the pointer before destroying, and does nothing without a coder, so repeated calls are
// harmless.
void compress_end(FrameCodecState& state) {
    auto* enc = static_cast<Encoder*>(state.coder);
    state.coder = nullptr;
    if (!enc) return;
    xvid_encore(enc->handle, XVID_ENC_DESTROY, nullptr, nullptr);
    delete enc;
}

int decompress_get_format(const FrameCodecState&, const FrameFormat& input, FrameFormat* output) {
    if (!output || !DecoderInputOk(input)) return kFramepressBadFormat;
    *output = FrameFormat{};
    output->width = input.width;
    output->height = input.height;
    output->planes = 1;
    output->bits = 24;
    output->compression = 0;
    output->image_size = uint32_t(FrameImageSize(input.width, input.height, 24));
    return 0;
}

// Either sign of output height is accepted as long as the row count matches; the sign selects the
// row direction in decompress.
int decompress_begin(FrameCodecState& state, const FrameFormat& input, const FrameFormat& output) {
    decompress_end(state);
    if (!DecoderInputOk(input)) return kFramepressBadFormat;
    const uint64_t picture = FrameImageSize(input.width, input.height, 24);
    if (output.compression != 0 || output.bits != 24 || output.width != input.width ||
        Rows(output.height) != input.height || output.image_size < picture)
        return kFramepressBadFormat;
    InitLibrary();
    auto* dec = new (std::nothrow) Decoder;
    if (!dec) return kFramepressLibrary;
    dec->input = input;
    dec->output = output;
    dec->output.image_size = uint32_t(picture);
    dec->handle = CreateDecoder(input);
    if (!dec->handle) {
        delete dec;
        return kFramepressLibrary;
    }
    state.coder = dec;
    return 0;
}

int decompress(FrameCodecState& state, FrameCodecRequest& request) {
    auto* dec = static_cast<Decoder*>(state.coder);
    request.flags = 0;
    if (!dec || !request.input_format) return kFramepressNoCoder;
    // The coded length comes from the format, not from the buffer, which may be longer; bytes past
    // it are not read.
    const uint32_t length = request.input_format->image_size;
    if (length == 0 || length > kFrameMaxCoded || request.input.size() < length)
        return kFramepressBadBuffer;
    if (request.output.size() < dec->output.image_size) return kFramepressBadBuffer;

    dec->padded.assign(request.input.begin(), request.input.begin() + length);
    dec->padded.resize(size_t(length) + kInputPadding, 0);

    const uint32_t rows = uint32_t(dec->input.height);
    xvid_dec_frame_t frame;
    std::memset(&frame, 0, sizeof frame);
    frame.version = XVID_VERSION;
    frame.general = XVID_LOWDELAY;
    frame.output.csp = XVID_CSP_BGR | (dec->output.height > 0 ? XVID_CSP_VFLIP : 0);
    frame.output.plane[0] = request.output.data();
    frame.output.stride[0] = int(dec->output.image_size / rows);

    size_t pos = 0;
    // A header and its picture take separate rounds: in a 1000-byte frame with a 40-byte header,
    // the first call reports the header and moves pos to 40, and the second decodes the remaining
    // 960 bytes.
    for (int round = 0; round < kMaxDecodeRounds && pos < length; ++round) {
        frame.bitstream = dec->padded.data() + pos;
        frame.length = int(length - pos);
        xvid_dec_stats_t stats;
        std::memset(&stats, 0, sizeof stats);
        stats.version = XVID_VERSION;
        const int used = xvid_decore(dec->handle, XVID_DEC_DECODE, &frame, &stats);
        if (used < 0) return kFramepressLibrary;
        if (stats.type == XVID_TYPE_VOL) {
            if (stats.data.vol.width != dec->input.width ||
                stats.data.vol.height != dec->input.height) {
                // The library took another size after all: start over at the announced one
                // before it writes a picture of that size.
                xvid_decore(dec->handle, XVID_DEC_DESTROY, nullptr, nullptr);
                // This frame fails either way. With a new decoder the next call can go on; without
                // one the cleared state makes it return kFramepressNoCoder.
                dec->handle = CreateDecoder(dec->input);
                if (!dec->handle) {
                    delete dec;
                    state.coder = nullptr;
                }
                return kFramepressLibrary;
            }
            // A header that consumed nothing would only be reported again.
            if (used == 0) break;
            pos += size_t(used);
            continue;
        }
        // The first picture ends the call, and anything after it in the frame is ignored. Only an
        // intra picture sets the key flag.
        if (stats.type > 0) {
            if (stats.type == XVID_TYPE_IVOP) request.flags = kFrameKeyFlag;
            *request.output_format = dec->output;
            return 0;
        }
        break;  // nothing decodable in what is left
    }
    return kFramepressNoPicture;
}

void decompress_end(FrameCodecState& state) {
    auto* dec = static_cast<Decoder*>(state.coder);
    state.coder = nullptr;
    if (!dec) return;
    if (dec->handle) xvid_decore(dec->handle, XVID_DEC_DESTROY, nullptr, nullptr);
    delete dec;
}
