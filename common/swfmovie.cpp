/*
 * Writes page pictures as a small compressed SWF movie and reads such movies back into pixels.
 * EncodeSwfPage deflates one picture; BuildSwfMovie wraps each as a bitmap, a shape filled with it
 * and one frame of a named sprite, and adds a script that turns the pages. Parse goes the other
 * way: it inflates the body, collects the definitions in a Parsed, then follows frame to shape to
 * bitmap to fill the page list. DecodePage needs a successful Parse first, because the page list
 * holds offsets into the body that Parse keeps.
 */
#include "common/swfmovie.h"

#include <zlib.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>

#include "platform/wholefile.h"
#include "proto/bytes.h"

namespace {

// Tag codes of the subset.
enum : uint16_t {
    kTagEnd = 0,
    kTagShowFrame = 1,
    kTagDefineShape = 2,
    kTagPlaceObject = 4,
    kTagRemoveObject = 5,
    kTagSetBackgroundColor = 9,
    kTagDoAction = 12,
    kTagDefineBitsLossless = 20,
    kTagDefineShape2 = 22,
    kTagPlaceObject2 = 26,
    kTagRemoveObject2 = 28,
    kTagDefineShape3 = 32,
    kTagDefineSprite = 39,
};

constexpr uint8_t kLosslessFormat32 = 5;
constexpr uint8_t kClippedBitmapFill = 0x41;
constexpr uint8_t kPlaceMove = 0x01, kPlaceHasCharacter = 0x02, kPlaceHasName = 0x20;
constexpr uint16_t kFrameRate = 12 << 8;  // 8.8 fixed point
// deflate never packs more than about 1032 output bytes into one input byte.
constexpr uint64_t kInflateRatio = 1040;
constexpr const char kPagesName[] = "pages";
// 65535 needs 17 signed bits, and an edge stores its width less two in four bits, so 17 is the
// widest that fits.
constexpr int32_t kMaxEdge = 65535;
// Twips fit the 31 bits of a rectangle's fields; the picture's scale fits 16.16 fixed point.
constexpr uint32_t kMaxTwips = (1u << 30) - 1;
// A scale below 2^14 stays below 2^30 once shifted left by 16, so it needs at most 31 signed bits,
// the most a five-bit width can state.
constexpr uint64_t kMaxTwipsPerPixel = 1u << 14;

// The encoder and the builder both call this, and the builder's narrowing casts and bit widths
// rely on it. The products are taken in 64 bits, so large sides cannot wrap round into the
// permitted range.
bool PageFits(uint32_t width, uint32_t height, uint32_t width_twips, uint32_t height_twips) {
    return width > 0 && height > 0 && width <= kSwfMaxPictureSide &&
           height <= kSwfMaxPictureSide && uint64_t(width) * height <= kSwfMaxPicturePixels &&
           width_twips > 0 && height_twips > 0 && width_twips <= kMaxTwips &&
           height_twips <= kMaxTwips && width_twips < width * kMaxTwipsPerPixel &&
           height_twips < height * kMaxTwipsPerPixel;
}

// ---- writing

// Little-endian fields appended to a growing buffer.
class Out {
public:
    std::vector<uint8_t> bytes;
    void U8(uint8_t v) { bytes.push_back(v); }
    void U16(uint16_t v) {
        U8(uint8_t(v));
        U8(uint8_t(v >> 8));
    }
    // The low half goes first: 0x12345678 becomes 78 56 34 12.
    void U32(uint32_t v) {
        U16(uint16_t(v));
        U16(uint16_t(v >> 16));
    }
    void Text(std::string_view s) {  // NUL-terminated
        bytes.insert(bytes.end(), s.begin(), s.end());
        U8(0);
    }
    void Append(std::span<const uint8_t> b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
};

// Bit fields, most significant bit first, as the format packs rectangles and shapes.
class BitOut {
public:
    // Holds a reference, so the buffer must outlive this object. Up to seven bits wait in acc_,
    // and bytes written straight to the buffer before Align would land ahead of them.
    explicit BitOut(Out& out) : out_(out) {}
    ~BitOut() { Align(); }
    // Bits enter acc_ from the right and a byte leaves once eight are in: UB(1, 1), UB(2, 5) and
    // then Align give 1 00010 00, or 0x88.
    void UB(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc_ = uint8_t((acc_ << 1) | ((v >> i) & 1));
            if (++count_ == 8) {
                out_.U8(acc_);
                acc_ = 0;
                count_ = 0;
            }
        }
    }
    // Keeps the low n bits of the two's complement form, so -5 in four bits is 1011. A width below
    // SignedBits(v) would lose the sign.
    void SB(int32_t v, int n) { UB(static_cast<uint32_t>(v), n); }
    void Align() {
        if (count_) UB(0, 8 - count_);
    }

private:
    Out& out_;
    uint8_t acc_ = 0;
    int count_ = 0;
};

// Smallest two's complement width that holds v, sign bit included. Negative values are inverted
// first, since -8 needs no more bits than 7: both give 4, while 0 and -1 give 1.
int SignedBits(int32_t v) {
    uint32_t m = v < 0 ? ~static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    int n = 1;
    while (m) {
        ++n;
        m >>= 1;
    }
    return n;
}

// Writes xmin, xmax, ymin and ymax in one shared width, both minimums zero. For 300 by 200 the
// width is 10, so 5 + 4 * 10 = 45 bits, padded to 6 bytes when b is destroyed.
void Rect(Out& out, int32_t width, int32_t height) {
    const int n = std::max(SignedBits(width), SignedBits(height));
    BitOut b(out);
    b.UB(static_cast<uint32_t>(n), 5);
    b.SB(0, n);
    b.SB(width, n);
    b.SB(0, n);
    b.SB(height, n);
}

// The code sits above a six-bit length, where 0x3f announces a 32-bit length instead, so bodies of
// 63 bytes or more take that form. An empty kTagShowFrame is 0x0040, stored as 40 00. long_form
// forces the wide length on a short body too.
void Tag(Out& out, uint16_t code, std::span<const uint8_t> body, bool long_form = false) {
    if (!long_form && body.size() < 0x3f) {
        out.U16(uint16_t(code << 6 | body.size()));
    } else {
        out.U16(uint16_t(code << 6 | 0x3f));
        out.U32(static_cast<uint32_t>(body.size()));
    }
    out.Append(body);
}

// A small assembler for the movie's script (the player's stack machine).
class Actions {
public:
    // Codes from 0x80 up carry a 16-bit length and a payload, and go through the two-argument Op;
    // those below are a single byte.
    enum : uint8_t {
        kStop = 0x07,
        kOr = 0x11,
        kPop = 0x17,
        kGetVariable = 0x1c,
        kSetVariable = 0x1d,
        kReturn = 0x3e,
        kNewObject = 0x40,
        kEquals2 = 0x49,
        kToNumber = 0x4a,
        kGetMember = 0x4e,
        kSetMember = 0x4f,
        kCallMethod = 0x52,
        kStoreRegister = 0x87,
        kPush = 0x96,
        kJump = 0x99,
        kGetUrl2 = 0x9a,
        kDefineFunction = 0x9b,
        kIf = 0x9d,
    };

    void Op(uint8_t op) { code_.U8(op); }
    void Op(uint8_t op, const Out& payload) {
        code_.U8(op);
        code_.U16(static_cast<uint16_t>(payload.bytes.size()));
        code_.Append(payload.bytes);
    }
    // The payload's first byte gives the type of the value: 0 for a string, 4 for a register, 7
    // for a 32-bit integer.
    void Push(std::string_view s) {
        Out p;
        p.U8(0);
        p.Text(s);
        Op(kPush, p);
    }
    void Push(int32_t v) {
        Out p;
        p.U8(7);
        p.U32(static_cast<uint32_t>(v));
        Op(kPush, p);
    }
    void PushRegister(uint8_t r) {
        Out p;
        p.U8(4);
        p.U8(r);
        Op(kPush, p);
    }
    // Copies the top of the stack and leaves it there, so a caller done with the value must add
    // kPop.
    void Store(uint8_t r) {
        Out p;
        p.U8(r);
        Op(kStoreRegister, p);
    }
    void Get(std::string_view name) {
        Push(name);
        Op(kGetVariable);
    }
    // object.method(args already pushed last to first)
    void Call(std::string_view object, std::string_view method, int32_t args) {
        // The call takes the method name, object, count and then the arguments off the stack, so
        // they are pushed in reverse. Its result stays on the stack for the caller to drop or
        // store.
        Push(args);
        Get(object);
        Push(method);
        Op(kCallMethod);
    }
    // Hands out a number for a position not known yet, so branches can point forward. A label used
    // by Branch must be bound before Code runs; until then it stands for position 0.
    int Label() {
        labels_.push_back(0);
        return static_cast<int>(labels_.size() - 1);
    }
    void Bind(int label) { labels_[static_cast<size_t>(label)] = code_.bytes.size(); }
    // Emits a zero offset and notes where its two bytes lie, the last two of the code so far, for
    // Code to fill in.
    void Branch(uint8_t op, int label) {
        Out p;
        p.U16(0);
        Op(op, p);
        fixups_.push_back({code_.bytes.size() - 2, label});
    }
    // Pushes an anonymous function with the given parameters and body.
    void Function(std::initializer_list<std::string_view> params, Actions& body) {
        // Code settles the body's own branches first; being relative, they stay right after the
        // copy into this code. The body follows the payload and is not counted in the
        // instruction's length, so its size is stated separately.
        const std::vector<uint8_t>& inner = body.Code();
        Out p;
        p.Text("");
        p.U16(static_cast<uint16_t>(params.size()));
        for (std::string_view param : params) p.Text(param);
        p.U16(static_cast<uint16_t>(inner.size()));
        Op(kDefineFunction, p);
        code_.Append(inner);
    }
    // Patches each waiting branch with the distance from the end of its instruction to the label:
    // offset bytes at 3 and a label at 12 give 12 - 5 = 7. The list is then empty, so a second
    // call returns the same code.
    const std::vector<uint8_t>& Code() {
        for (const Fixup& f : fixups_) {
            const int64_t offset = int64_t(labels_[size_t(f.label)]) - int64_t(f.at + 2);
            code_.bytes[f.at] = uint8_t(offset);
            code_.bytes[f.at + 1] = uint8_t(uint16_t(offset) >> 8);
        }
        fixups_.clear();
        return code_.bytes;
    }

private:
    struct Fixup {
        size_t at;
        int label;
    };
    Out code_;
    std::vector<size_t> labels_;
    std::vector<Fixup> fixups_;
};

// vCurrentPage and vCurrentZoom move the sprite when written; the paging keys move it and
// report the new page as FSCommand "onPageChanged".
std::vector<uint8_t> MovieScript() {
    Actions a;
    a.Op(Actions::kStop);
    // The name goes below the value, the order kSetVariable expects. Both variables get their
    // first values before the watches exist, so these writes move nothing.
    a.Push("vCurrentPage");
    a.Push(1);
    a.Op(Actions::kSetVariable);
    a.Push("vCurrentZoom");
    a.Push(100);
    a.Op(Actions::kSetVariable);

    // Writing a variable moves the pages: this.watch(name, function (prop, old, value) {...}).
    auto watch = [&a](const char* variable, Actions& body) {
        // What a watch function returns becomes the variable's new value, so the written n is
        // handed back. The arguments are pushed last to first: the function, then the variable's
        // name.
        body.Get("n");
        body.Op(Actions::kReturn);
        a.Function({"p", "o", "n"}, body);
        a.Push(variable);
        a.Call("this", "watch", 2);
        a.Op(Actions::kPop);
    };
    Actions to_page;  // pages.gotoAndStop(Number(value))
    to_page.Get("n");
    to_page.Op(Actions::kToNumber);
    to_page.Call(kPagesName, "gotoAndStop", 1);
    to_page.Op(Actions::kPop);
    watch("vCurrentPage", to_page);
    Actions to_zoom;  // pages._xscale = pages._yscale = Number(value)
    for (const char* member : {"_xscale", "_yscale"}) {
        to_zoom.Get(kPagesName);
        to_zoom.Push(member);
        to_zoom.Get("n");
        to_zoom.Op(Actions::kToNumber);
        to_zoom.Op(Actions::kSetMember);
    }
    watch("vCurrentZoom", to_zoom);

    Actions keys;
    keys.Call("Key", "getCode", 0);
    // Register 1 keeps the key code, so one getCode call serves all the comparisons.
    keys.Store(1);
    keys.Op(Actions::kPop);
    // Leaves one truth value for the kIf that follows: the first comparison stands alone and each
    // later one is ORed into it, so three codes give three comparisons and two kOr.
    auto any_of = [&keys](std::initializer_list<int32_t> codes) {
        bool first = true;
        for (int32_t c : codes) {
            keys.PushRegister(1);
            keys.Push(c);
            keys.Op(Actions::kEquals2);
            if (!first) keys.Op(Actions::kOr);
            first = false;
        }
    };
    const int next = keys.Label(), previous = keys.Label(), report = keys.Label(),
              done = keys.Label();
    any_of({34, 39, 40});  // Page Down, right, down
    keys.Branch(Actions::kIf, next);
    any_of({33, 37, 38});  // Page Up, left, up
    keys.Branch(Actions::kIf, previous);
    // Any other key skips the report as well as the move.
    keys.Branch(Actions::kJump, done);
    keys.Bind(next);
    keys.Call(kPagesName, "nextFrame", 0);
    keys.Op(Actions::kPop);
    keys.Branch(Actions::kJump, report);
    keys.Bind(previous);
    keys.Call(kPagesName, "prevFrame", 0);
    keys.Op(Actions::kPop);
    // Reached by the jump after nextFrame and by falling through after prevFrame, so both
    // directions report the frame the sprite is on now. At the first or last page that number may
    // be unchanged.
    keys.Bind(report);
    keys.Push("FSCommand:onPageChanged");
    keys.Get(kPagesName);
    keys.Push("_currentframe");
    keys.Op(Actions::kGetMember);
    Out method;
    method.U8(0);
    keys.Op(Actions::kGetUrl2, method);
    keys.Bind(done);

    // The variable's name waits at the bottom of the stack while kNewObject uses up the class name
    // and the zero argument count; kSetVariable then finds the name and the new object.
    a.Push("keys");
    a.Push(0);
    a.Push("Object");
    a.Op(Actions::kNewObject);
    a.Op(Actions::kSetVariable);
    a.Get("keys");
    a.Push("onKeyDown");
    a.Function({}, keys);
    a.Op(Actions::kSetMember);
    a.Get("keys");
    a.Call("Key", "addListener", 1);
    a.Op(Actions::kPop);

    std::vector<uint8_t> code = a.Code();
    code.push_back(0);  // end of actions
    return code;
}

// Holds the sprite on its first frame; without it the pages would play through one after another.
std::vector<uint8_t> StopScript() {
    return {Actions::kStop, 0};
}

// compressBound gives room for the worst case, so one call is enough. compress2 then lowers size
// to the bytes written, and the vector is cut to that.
bool Deflate(std::span<const uint8_t> in, int level, std::vector<uint8_t>* out) {
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    out->resize(size);
    if (compress2(out->data(), &size, in.data(), static_cast<uLong>(in.size()), level) != Z_OK)
        return false;
    out->resize(size);
    return true;
}

// ---- reading

// Inflates a whole zlib stream that must fill `out` exactly and use all of `in`.
bool InflateExactly(std::span<const uint8_t> in, uint8_t* out, size_t out_size) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out;
    z.avail_out = static_cast<uInt>(out_size);
    // One call with Z_FINISH must do it all. A stream that is too long, too short or followed by
    // spare bytes fails one of the three tests below, and out may then be partly written.
    int rc = inflate(&z, Z_FINISH);
    bool ok = rc == Z_STREAM_END && z.avail_out == 0 && z.avail_in == 0;
    inflateEnd(&z);
    return ok;
}

class BitIn {
public:
    BitIn(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // Reading past the end returns 0 and clears ok_ for good, so callers can read several fields
    // and test ok once.
    uint32_t UB(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (pos_ >= size_ * 8) {
                ok_ = false;
                return 0;
            }
            v = (v << 1) | ((data_[pos_ / 8] >> (7 - pos_ % 8)) & 1);
            ++pos_;
        }
        return v;
    }
    // Copies the sign bit upwards: 1011 in four bits reads as 11 and becomes -5 once the higher
    // bits are set. Widths 0 and 32 skip this, as their shifts would be undefined.
    int32_t SB(int n) {
        uint32_t v = UB(n);
        if (n > 0 && n < 32 && (v >> (n - 1)) & 1) v |= ~0u << n;
        return static_cast<int32_t>(v);
    }
    bool ok() const { return ok_; }
    size_t bytes_used() const { return (pos_ + 7) / 8; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

struct Box {
    int32_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;
};

// Reads bit fields from the reader's current place, then moves the reader on by whole bytes, since
// a byte once begun counts as used. A field width of 0 gives an all-zero box.
bool ReadRect(ByteReader& r, Box* box) {
    BitIn b(r.cursor(), r.remaining());
    const int n = static_cast<int>(b.UB(5));
    box->xmin = b.SB(n);
    box->xmax = b.SB(n);
    box->ymin = b.SB(n);
    box->ymax = b.SB(n);
    return b.ok() && r.Skip(b.bytes_used());
}

// One tag's code and body; false when its length reaches past what is left.
bool NextTag(ByteReader& r, uint16_t* code, std::span<const uint8_t>* body) {
    // The length is compared with what is left before the body is formed, so a body cannot reach
    // past its container. Sprites walk their inner tags with the same function.
    const uint16_t head = r.U16();
    uint32_t length = head & 0x3f;
    if (length == 0x3f) length = r.U32();
    if (!r.ok() || length > r.remaining()) return false;
    *code = head >> 6;
    *body = {r.cursor(), length};
    return r.Skip(length);
}

struct Bitmap {
    uint8_t format = 0;
    uint32_t width = 0, height = 0;
    // Where the compressed pixels lie, counted from the start of the movie's inflated body, not of
    // the tag.
    size_t offset = 0, size = 0;
};

struct Shape {
    uint16_t bitmap = 0;
    uint32_t width_twips = 0, height_twips = 0;
};

struct Parsed {
    std::unordered_map<uint16_t, Bitmap> bitmaps;
    std::unordered_map<uint16_t, Shape> shapes;
    std::unordered_map<uint16_t, std::vector<uint16_t>> sprites;  // the shown character per frame
    // Shared by bitmaps, shapes and sprites, so an id used twice is refused even across kinds.
    // Presence counts, not the value.
    std::unordered_map<uint16_t, bool> ids;                       // every defined character
    uint16_t pages_sprite = 0;
    bool has_pages = false;
};

}  // namespace

bool EncodeSwfPage(const uint32_t* pixels, uint32_t width, uint32_t height, size_t stride_words,
                   uint32_t width_twips, uint32_t height_twips, SwfPagePicture* out,
                   int zlib_level) {
    // stride_words may exceed width; the words in between are not read. A refusal here leaves out
    // untouched, while a failed deflate empties zlib_pixels, which BuildSwfMovie then refuses.
    if (!pixels || !out || stride_words < width ||
        !PageFits(width, height, width_twips, height_twips))
        return false;
    const size_t row_bytes = size_t(width) * 4;
    std::vector<uint8_t> row(row_bytes);
    z_stream z{};
    if (deflateInit(&z, zlib_level) != Z_OK) return false;
    // Room for the worst case of the whole picture, so the output is set up once and deflate does
    // not run out of it between rows.
    out->zlib_pixels.resize(deflateBound(&z, static_cast<uLong>(row_bytes * height)));
    z.next_out = out->zlib_pixels.data();
    z.avail_out = static_cast<uInt>(out->zlib_pixels.size());
    bool ok = true;
    for (uint32_t y = 0; y < height && ok; ++y) {
        const uint32_t* src = pixels + size_t(y) * stride_words;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t p = src[x];
            // The alpha byte is dropped: 0x80112233 is stored as 00 11 22 33.
            row[4 * x] = 0;
            row[4 * x + 1] = uint8_t(p >> 16);
            row[4 * x + 2] = uint8_t(p >> 8);
            row[4 * x + 3] = uint8_t(p);
        }
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row_bytes);
        // The last row ends the stream, and there nothing short of Z_STREAM_END counts as success.
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        const int rc = deflate(&z, flush);
        ok = flush == Z_FINISH ? rc == Z_STREAM_END : rc == Z_OK;
    }
    out->zlib_pixels.resize(ok ? z.total_out : 0);
    deflateEnd(&z);
    if (!ok) return false;
    out->width = width;
    out->height = height;
    out->width_twips = width_twips;
    out->height_twips = height_twips;
    return true;
}

// An empty result means failure: too many pages, a page without data or out of range, a movie over
// the size limit, or failed compression. Having no pages is not a failure; it gives a blank movie
// without sprite or script.
std::vector<uint8_t> BuildSwfMovie(std::span<const SwfPagePicture> pages) {
    const size_t n = pages.size();
    if (n > kSwfMaxPages) return {};
    uint32_t stage_w = 0, stage_h = 0;
    for (const SwfPagePicture& p : pages) {
        if (p.zlib_pixels.empty() || !PageFits(p.width, p.height, p.width_twips, p.height_twips))
            return {};
        stage_w = std::max(stage_w, p.width_twips);
        stage_h = std::max(stage_h, p.height_twips);
    }
    if (n == 0) {
        // A blank movie keeps a page-sized stage (A4 at 72 points per inch).
        stage_w = 595 * kSwfTwipsPerPixel;
        stage_h = 842 * kSwfTwipsPerPixel;
    }

    Out body;
    Rect(body, static_cast<int32_t>(stage_w), static_cast<int32_t>(stage_h));
    body.U16(kFrameRate);
    body.U16(1);
    const uint8_t white[3] = {0xff, 0xff, 0xff};
    Tag(body, kTagSetBackgroundColor, white);

    // Ids run in consecutive blocks from 1, so none is used twice: with 3 pages the bitmaps are 1
    // to 3, the shapes 4 to 6 and the sprite 7.
    auto bitmap_id = [](size_t i) { return static_cast<uint16_t>(1 + i); };
    auto shape_id = [n](size_t i) { return static_cast<uint16_t>(1 + n + i); };
    const uint16_t sprite_id = static_cast<uint16_t>(1 + 2 * n);

    for (size_t i = 0; i < n; ++i) {
        const SwfPagePicture& p = pages[i];
        Out t;
        t.U16(bitmap_id(i));
        t.U8(kLosslessFormat32);
        t.U16(static_cast<uint16_t>(p.width));
        t.U16(static_cast<uint16_t>(p.height));
        t.Append(p.zlib_pixels);
        Tag(body, kTagDefineBitsLossless, t.bytes, true);
    }
    for (size_t i = 0; i < n; ++i) {
        const SwfPagePicture& p = pages[i];
        const int32_t w = static_cast<int32_t>(p.width_twips);
        const int32_t h = static_cast<int32_t>(p.height_twips);
        Out t;
        t.U16(shape_id(i));
        Rect(t, w, h);
        t.U8(1);  // one fill style: the page picture, stretched over the page
        t.U8(kClippedBitmapFill);
        t.U16(bitmap_id(i));
        {
            // 16.16 fixed-point scale from picture pixels to twips
            const int32_t sx = static_cast<int32_t>((int64_t(w) << 16) / p.width);
            const int32_t sy = static_cast<int32_t>((int64_t(h) << 16) / p.height);
            // A page 2000 twips wide made from 100 pixels scales by 20, or 1310720 in fixed point,
            // which takes 22 bits. Both axes share the larger width.
            const int nb = std::max(SignedBits(sx), SignedBits(sy));
            // The inner block matters: b pads its last byte when it goes out of scope, before the
            // next whole byte is written to t.
            BitOut b(t);
            b.UB(1, 1);
            b.UB(static_cast<uint32_t>(nb), 5);
            b.SB(sx, nb);
            b.SB(sy, nb);
            b.UB(0, 1);  // no rotation
            b.UB(0, 5);  // no translation
        }
        t.U8(0);  // no line styles
        {
            BitOut b(t);
            b.UB(1, 4);  // fill index bits
            b.UB(0, 4);  // line index bits
            // move to the origin and take fill style 1 (the inside of a clockwise outline)
            b.UB(0, 1);
            b.UB(0b00101, 5);
            b.UB(1, 5);
            b.SB(0, 1);
            b.SB(0, 1);
            b.UB(1, 1);
            // An edge's deltas have at most 17 bits; longer sides are drawn in pieces.
            const int32_t sides[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
            for (const auto& side : sides) {
                int32_t left = side[0] ? w : h;
                while (left > 0) {
                    // A side of 100000 twips is drawn as 65535 and then 34465.
                    const int32_t step = std::min(left, kMaxEdge);
                    left -= step;
                    const int32_t dx = side[0] * step, dy = side[1] * step;
                    // The width is stored less two, so it must be at least 2; a step of -1 alone
                    // would need one bit.
                    const int eb = std::max({SignedBits(dx), SignedBits(dy), 2});
                    b.UB(1, 1);  // edge
                    b.UB(1, 1);  // straight
                    b.UB(static_cast<uint32_t>(eb - 2), 4);
                    b.UB(1, 1);  // both deltas
                    b.SB(dx, eb);
                    b.SB(dy, eb);
                }
            }
            b.UB(0, 6);  // end of shape
        }
        Tag(body, kTagDefineShape, t.bytes);
    }
    if (n > 0) {
        Out sprite;
        sprite.U16(sprite_id);
        sprite.U16(static_cast<uint16_t>(n));
        Tag(sprite, kTagDoAction, StopScript());
        for (size_t i = 0; i < n; ++i) {
            Out place;
            // The first frame puts a shape at depth 1 and each later one replaces it there, so one
            // page shows at a time. One kTagShowFrame per page makes frame numbers equal page
            // numbers counted from 1, which the script's gotoAndStop relies on.
            place.U8(i == 0 ? kPlaceHasCharacter : (kPlaceHasCharacter | kPlaceMove));
            place.U16(1);
            place.U16(shape_id(i));
            Tag(sprite, kTagPlaceObject2, place.bytes);
            Tag(sprite, kTagShowFrame, {});
        }
        Tag(sprite, kTagEnd, {});
        Tag(body, kTagDefineSprite, sprite.bytes);

        // The script finds the sprite by this instance name, so both use kPagesName. Parse goes by
        // the first sprite placed, whatever its name.
        Out place;
        place.U8(kPlaceHasCharacter | kPlaceHasName);
        place.U16(1);
        place.U16(sprite_id);
        place.Text(kPagesName);
        Tag(body, kTagPlaceObject2, place.bytes);
        Tag(body, kTagDoAction, MovieScript());
    }
    Tag(body, kTagShowFrame, {});
    Tag(body, kTagEnd, {});

    // The header's length counts its own 8 bytes and the body before compression; Parse holds the
    // inflated size to it.
    const uint64_t total = 8 + uint64_t(body.bytes.size());
    if (total > kSwfMaxMovieBytes) return {};
    std::vector<uint8_t> packed;
    if (!Deflate(body.bytes, Z_BEST_SPEED, &packed)) return {};
    Out file;
    file.U8('C');
    file.U8('W');
    file.U8('S');
    file.U8(kSwfVersion);
    file.U32(static_cast<uint32_t>(total));
    file.Append(packed);
    // A member of a local is not moved on return by itself; without the move the whole file would
    // be copied.
    return std::move(file.bytes);
}

// Pages hold offsets into body_, so the two must be emptied together.
void SwfMovie::Clear() {
    body_.clear();
    pages_.clear();
    stage_width_ = stage_height_ = 0;
}

namespace {

bool ParseBitmap(std::span<const uint8_t> tag, size_t tag_offset, Parsed& m) {
    ByteReader r(tag.data(), tag.size());
    const uint16_t id = r.U16();
    Bitmap b;
    b.format = r.U8();
    b.width = r.U16();
    b.height = r.U16();
    if (!r.ok() || m.ids.count(id)) return false;
    m.ids[id] = true;
    b.offset = tag_offset + r.pos();
    b.size = r.remaining();
    // Other formats are recorded with their sizes unchecked, and Parse refuses them only when a
    // page uses one. Here a picture larger than its data could inflate to is refused before
    // DecodePage sets aside room: 1000 by 1000 pixels, 4000000 bytes, need at least 3847
    // compressed bytes.
    if (b.format == kLosslessFormat32) {
        const uint64_t pixels = uint64_t(b.width) * b.height;
        if (b.width == 0 || b.height == 0 || b.width > kSwfMaxPictureSide ||
            b.height > kSwfMaxPictureSide || pixels > kSwfMaxPicturePixels ||
            pixels * 4 > uint64_t(b.size) * kInflateRatio)
            return false;
    }
    m.bitmaps[id] = b;
    return true;
}

// Reads no further than the first fill style. A shape without a bitmap fill claims its id but gets
// no Shape entry, so the movie fails only if a page frame shows it.
bool ParseShape(uint16_t code, std::span<const uint8_t> tag, Parsed& m) {
    ByteReader r(tag.data(), tag.size());
    const uint16_t id = r.U16();
    Box box;
    if (!r.ok() || m.ids.count(id) || !ReadRect(r, &box)) return false;
    m.ids[id] = true;
    uint32_t fills = r.U8();
    // 0xff announces a 16-bit count, except under kTagDefineShape, where it is a plain 255.
    if (fills == 0xff && code != kTagDefineShape) fills = r.U16();
    if (!r.ok()) return false;
    if (fills == 0) return true;
    const uint8_t type = r.U8();
    if (type < 0x40 || type > 0x43) return r.ok();  // not a page: drawn, never shown here
    const uint16_t bitmap = r.U16();
    if (!r.ok() || box.xmax <= box.xmin || box.ymax <= box.ymin) return false;
    Shape s;
    s.bitmap = bitmap;
    s.width_twips = static_cast<uint32_t>(int64_t(box.xmax) - box.xmin);
    s.height_twips = static_cast<uint32_t>(int64_t(box.ymax) - box.ymin);
    m.shapes[id] = s;
    return true;
}

// Replays the sprite's display list to learn which character each frame shows. The list carries
// over between frames, so a frame that changes nothing repeats the one before. A sprite without
// its own end tag fails, because NextTag runs out of data.
bool ParseSprite(std::span<const uint8_t> tag, Parsed& m) {
    ByteReader r(tag.data(), tag.size());
    const uint16_t id = r.U16();
    r.U16();  // declared frame count: the frames shown are counted instead
    if (!r.ok() || m.ids.count(id)) return false;
    m.ids[id] = true;
    std::vector<uint16_t>& frames = m.sprites[id];
    std::map<uint16_t, uint16_t> display;  // depth -> character
    for (;;) {
        uint16_t code;
        std::span<const uint8_t> body;
        if (!NextTag(r, &code, &body)) return false;
        ByteReader t(body.data(), body.size());
        switch (code) {
        case kTagEnd:
            return true;
        case kTagShowFrame:
            if (frames.size() >= kSwfMaxPages) return false;
            // The lowest depth stands for the page. An empty frame is kept as id 0, so later
            // frames hold their page numbers.
            frames.push_back(display.empty() ? 0 : display.begin()->second);
            break;
        case kTagPlaceObject2: {
            const uint8_t flags = t.U8();
            const uint16_t depth = t.U16();
            // A move without a character leaves the depth's character as it was; a record with
            // neither flag is refused.
            if (flags & kPlaceHasCharacter) {
                const uint16_t character = t.U16();
                if (!t.ok()) return false;
                display[depth] = character;
            } else if (!t.ok() || !(flags & kPlaceMove)) {
                return false;
            }
            break;
        }
        case kTagPlaceObject: {
            const uint16_t character = t.U16();
            const uint16_t depth = t.U16();
            if (!t.ok()) return false;
            display[depth] = character;
            break;
        }
        case kTagRemoveObject:
            // This form names the character before the depth; once that is skipped, both forms
            // read alike.
            t.U16();
            [[fallthrough]];
        case kTagRemoveObject2: {
            const uint16_t depth = t.U16();
            if (!t.ok()) return false;
            display.erase(depth);
            break;
        }
        default:
            break;
        }
    }
}

}  // namespace

// On failure the movie is left empty, even if it held another one before, and why, if given, gets
// the reason. A movie that places no sprite succeeds with no pages.
bool SwfMovie::Parse(std::span<const uint8_t> file, std::string* why) {
    Clear();
    auto fail = [this, why](const char* reason) {
        if (why) *why = reason;
        Clear();
        return false;
    };
    if (file.size() < 8) return fail("too short for a movie");
    ByteReader head(file.data(), 8);
    const uint8_t s0 = head.U8(), s1 = head.U8(), s2 = head.U8();
    head.U8();  // version: any; the tags say what the movie holds
    const uint32_t length = head.U32();
    const bool compressed = s0 == 'C' && s1 == 'W' && s2 == 'S';
    if (!compressed && !(s0 == 'F' && s1 == 'W' && s2 == 'S')) return fail("not a movie");
    // The lower limit also keeps length - 8 from wrapping round below.
    if (length < 8 + 3 || length > kSwfMaxMovieBytes) return fail("impossible movie length");
    // A few compressed bytes must not make us set aside the room for a large movie.
    if (compressed && length - 8 > uint64_t(file.size() - 8) * kInflateRatio)
        return fail("movie longer than its compressed data could hold");
    // An uncompressed movie's header must tell its true size before any room is set aside.
    if (!compressed && file.size() != length) return fail("movie does not match its length");
    // Sized once, before any tag is read: the tag views and the page offsets refer to this buffer,
    // so it must not change while they are in use.
    body_.resize(length - 8);
    if (compressed) {
        if (!InflateExactly(file.subspan(8), body_.data(), body_.size()))
            return fail("compressed movie does not match its length");
    } else {
        std::copy(file.begin() + 8, file.end(), body_.begin());
    }

    ByteReader r(body_.data(), body_.size());
    Box stage;
    if (!ReadRect(r, &stage)) return fail("truncated header");
    r.U16();  // frame rate
    r.U16();  // frame count
    if (!r.ok()) return fail("truncated header");
    Parsed m;
    for (;;) {
        uint16_t code;
        std::span<const uint8_t> tag;
        if (!NextTag(r, &code, &tag)) return fail("tag runs past the end of the movie");
        const size_t offset = static_cast<size_t>(tag.data() - body_.data());
        bool ok = true;
        switch (code) {
        case kTagDefineBitsLossless:
            ok = ParseBitmap(tag, offset, m);
            break;
        case kTagDefineShape:
        case kTagDefineShape2:
        case kTagDefineShape3:
            ok = ParseShape(code, tag, m);
            break;
        case kTagDefineSprite:
            ok = ParseSprite(tag, m);
            break;
        case kTagPlaceObject2: {
            ByteReader t(tag.data(), tag.size());
            const uint8_t flags = t.U8();
            t.U16();
            if (flags & kPlaceHasCharacter) {
                const uint16_t character = t.U16();
                ok = t.ok();
                // Only a sprite defined earlier counts, and the first one placed wins.
                if (ok && !m.has_pages && m.sprites.count(character)) {
                    m.pages_sprite = character;
                    m.has_pages = true;
                }
            }
            break;
        }
        default:
            break;
        }
        if (!ok) return fail("malformed definition");
        if (code == kTagEnd) break;
    }

    if (m.has_pages) {
        // Runs after all tags are read, so a sprite may come before the shapes and bitmaps it
        // uses. One frame that leads to no picture fails the whole movie, and pages already added
        // are cleared.
        for (uint16_t character : m.sprites[m.pages_sprite]) {
            auto shape = m.shapes.find(character);
            if (shape == m.shapes.end()) return fail("a page without a picture");
            auto bitmap = m.bitmaps.find(shape->second.bitmap);
            if (bitmap == m.bitmaps.end() || bitmap->second.format != kLosslessFormat32)
                return fail("a page picture of an unknown kind");
            SwfPageInfo page;
            page.width = bitmap->second.width;
            page.height = bitmap->second.height;
            page.width_twips = shape->second.width_twips;
            page.height_twips = shape->second.height_twips;
            page.data_offset = bitmap->second.offset;
            page.data_size = bitmap->second.size;
            pages_.push_back(page);
        }
    }
    // An empty or inverted stage gives 0 instead of a wrapped size.
    stage_width_ = stage.xmax > stage.xmin ? uint32_t(int64_t(stage.xmax) - stage.xmin) : 0;
    stage_height_ = stage.ymax > stage.ymin ? uint32_t(int64_t(stage.ymax) - stage.ymin) : 0;
    return true;
}

// Can return false for a movie that parsed well, since a page's data is first inflated here. A bad
// index leaves pixels untouched; bad data leaves it empty.
bool SwfMovie::DecodePage(size_t index, std::vector<uint32_t>* pixels) const {
    if (!pixels || index >= pages_.size()) return false;
    const SwfPageInfo& page = pages_[index];
    const size_t count = size_t(page.width) * page.height;
    pixels->assign(count, 0);
    // Inflates straight into the result, then rebuilds each word from its own four bytes, so no
    // second buffer is needed. Bytes 00 12 34 56 become 0xff123456 whatever the machine's byte
    // order; the first stored byte is ignored and the pixel made opaque.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(pixels->data());
    if (!InflateExactly({body_.data() + page.data_offset, page.data_size}, bytes, count * 4)) {
        pixels->clear();
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = bytes + 4 * i;
        (*pixels)[i] = 0xff000000u | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    return true;
}

// A file that cannot be read leaves movie as it was, while one that fails to parse empties it.
bool LoadSwfMovieFile(const std::string& path, SwfMovie* movie, std::string* why) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, kSwfMaxMovieBytes, &bytes)) {
        if (why) *why = "not a readable movie file of a usable size";
        return false;
    }
    return movie->Parse(bytes, why);
}

