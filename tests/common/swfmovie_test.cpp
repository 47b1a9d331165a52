/*
 * Round-trips synthetic pictures through the SWF writer and reader, then gives the reader edited
 * and damaged movies. MakePicture supplies pixels, Encode and BuildSwfMovie turn them into a file,
 * and SwfMovie parses that file and decodes its pages for comparison with Opaque. For bad inputs,
 * Unpack inflates a good movie into a prefix and a tag list, a test edits the tags, and Pack
 * writes them back uncompressed with lengths that fit the edit. A Python script checks written
 * files without going through SwfMovie.
 */
#include "common/swfmovie.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"
#include "relay/support/tempdir.h"

namespace {

struct Picture {
    uint32_t width, height, stride;
    uint32_t width_twips, height_twips;
    std::vector<uint32_t> pixels;  // rows of `stride` words
};

// The same arguments give the same noise, so a failure repeats. A twip is a twentieth of a SWF
// pixel, so the default of 10 per picture pixel shows the picture at half size: 37 pixels become
// 370 twips. The words added by extra_stride are filled with noise too, so code that takes the
// rows for tightly packed yields wrong pixels.
Picture MakePicture(uint32_t width, uint32_t height, uint32_t seed, uint32_t twips_per_pixel = 10,
                    uint32_t extra_stride = 0) {
    Picture p{width, height, width + extra_stride, width * twips_per_pixel,
              height * twips_per_pixel, {}};
    p.pixels.resize(size_t(p.stride) * height);
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
    uint32_t x = seed * 2654435761u + 7;
    for (auto& px : p.pixels) {
        x = x * 1103515245u + 12345u;
        px = x;  // the alpha byte too: the movie must drop it
    }
    return p;
}

SwfPagePicture Encode(const Picture& p) {
    SwfPagePicture page;
    // EXPECT and not ASSERT, because gtest's fatal assertions can be used only in functions
    // returning void.
    EXPECT_TRUE(EncodeSwfPage(p.pixels.data(), p.width, p.height, p.stride, p.width_twips,
                                     p.height_twips, &page));
    return page;
}

// What a decoded page should equal: the padding words are left out and the alpha byte is forced to
// 0xff, so 0x12345678 becomes 0xff345678. The result has width * height entries whatever the
// stride.
std::vector<uint32_t> Opaque(const Picture& p) {
    std::vector<uint32_t> out;
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x)
            out.push_back(p.pixels[size_t(y) * p.stride + x] | 0xff000000u);
    return out;
}

// An empty list is allowed and gives the blank movie.
std::vector<uint8_t> Movie(const std::vector<Picture>& pictures) {
    std::vector<SwfPagePicture> pages;
    for (const Picture& p : pictures) pages.push_back(Encode(p));
    return BuildSwfMovie(pages);
}

// The movie's uncompressed body and its tags, to make hostile variants of a good movie.
struct Tag {
    uint16_t code;
    std::vector<uint8_t> payload;
};

// The tags stay in file order and include the End tag as the last entry, which the "no end"
// variant relies on when it pops the back.
struct Unpacked {
    std::vector<uint8_t> prefix;  // rectangle, frame rate and count
    std::vector<Tag> tags;
};

// Expects a well-formed compressed movie, such as one from BuildSwfMovie; the offsets are taken
// from the data as they stand.
Unpacked Unpack(const std::vector<uint8_t>& cws) {
    Unpacked u;
    // The little-endian length in bytes 4 to 7 counts the whole uncompressed file with its 8-byte
    // header, hence the body of size - 8. The header itself is never compressed.
    uLongf size = cws[4] | cws[5] << 8 | cws[6] << 16 | uLongf(cws[7]) << 24;
    std::vector<uint8_t> body(size - 8);
    EXPECT_EQ(uncompress(body.data(), &size, cws.data() + 8, uLong(cws.size() - 8)), Z_OK);
    // The rectangle starts with a 5-bit field width, followed by four fields of that width, padded
    // to a whole byte. With 11-bit fields that is 5 + 44 = 49 bits, and (49 + 7) / 8 gives 7
    // bytes.
    const size_t rect_bytes = (5 + 4 * (body[0] >> 3) + 7) / 8;
    // Two bytes of frame rate and two of frame count follow the rectangle; the first tag comes
    // after them.
    size_t pos = rect_bytes + 4;
    u.prefix.assign(body.begin(), body.begin() + long(pos));
    while (pos < body.size()) {
        // The upper ten bits are the tag's code and the lower six its length. A length of 0x3f
        // means that the real one follows in four bytes: the bytes 3f 05 read as 0x053f, which is
        // code 20 with a long length.
        const uint16_t head = uint16_t(body[pos] | body[pos + 1] << 8);
        pos += 2;
        uint32_t length = head & 0x3f;
        if (length == 0x3f) {
            length = body[pos] | body[pos + 1] << 8 | body[pos + 2] << 16 | uint32_t(body[pos + 3]) << 24;
            pos += 4;
        }
        u.tags.push_back({uint16_t(head >> 6), {body.begin() + long(pos), body.begin() + long(pos + length)}});
        pos += length;
    }
    return u;
}

// Appends the low byte first: PutLe(out, 0x1234, 2) adds 34 12. At most 4 bytes may be asked for,
// as a larger shift of a 32-bit value is undefined.
void PutLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// An uncompressed movie ("FWS") of the parts.
std::vector<uint8_t> Pack(const Unpacked& u) {
    std::vector<uint8_t> body = u.prefix;
    for (const Tag& t : u.tags) {
        // The long form is used whatever the payload's size, so an edited tag may shrink or grow
        // freely. Even the empty End tag takes six bytes here: 3f 00 and a zero length.
        PutLe(body, uint32_t(t.code) << 6 | 0x3f, 2);
        PutLe(body, uint32_t(t.payload.size()), 4);
        body.insert(body.end(), t.payload.begin(), t.payload.end());
    }
    std::vector<uint8_t> file = {'F', 'W', 'S', 6};
    // The length is computed after the edits and includes the 8 bytes of the header, so a variant
    // is refused for its edit and not for a stale length.
    PutLe(file, uint32_t(body.size() + 8), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Returns the first tag with the code, or null. The pointer goes into u.tags, so adding or
// removing tags makes it invalid.
Tag* Find(Unpacked& u, uint16_t code) {
    for (Tag& t : u.tags)
        if (t.code == code) return &t;
    return nullptr;
}

TEST(SwfMovie, PagesComeBackWithTheirSizesAndPixels) {
    // The padded rows of the first picture, the single pixel of the second and the larger third
    // differ in scale as well. In twips they are 370 x 230, 20 x 20 and 900 x 600, so the stage
    // takes both its sides from the last.
    const std::vector<Picture> pictures = {MakePicture(37, 23, 1, 10, 5), MakePicture(1, 1, 2, 20),
                                           MakePicture(300, 200, 3, 3)};
    const std::vector<uint8_t> file = Movie(pictures);
    ASSERT_GT(file.size(), 8u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 3), "CWS");

    SwfMovie movie;
    std::string why;
    ASSERT_TRUE(movie.Parse(file, &why)) << why;
    ASSERT_EQ(movie.PageCount(), pictures.size());
    EXPECT_EQ(movie.StageWidthTwips(), 900u);  // the widest and the tallest page
    EXPECT_EQ(movie.StageHeightTwips(), 600u);
    for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        const SwfPageInfo& page = movie.Page(i);
        EXPECT_EQ(page.width, pictures[i].width);
        EXPECT_EQ(page.height, pictures[i].height);
        EXPECT_EQ(page.width_twips, pictures[i].width_twips);
        EXPECT_EQ(page.height_twips, pictures[i].height_twips);
        std::vector<uint32_t> pixels;
        ASSERT_TRUE(movie.DecodePage(i, &pixels));
        EXPECT_EQ(pixels, Opaque(pictures[i]));
    }
    // Index 3 is one past the last page and must be refused.
    std::vector<uint32_t> none;
    EXPECT_FALSE(movie.DecodePage(3, &none));

    // The same movie uncompressed reads the same.
    SwfMovie plain;
    // Pack gives the tags the long header form, so this also covers short payloads with a
    // four-byte length.
    ASSERT_TRUE(plain.Parse(Pack(Unpack(file)), &why)) << why;
    EXPECT_EQ(plain.PageCount(), 3u);
}

TEST(SwfMovie, ABlankMovieHasNoPages) {
    const std::vector<uint8_t> file = BuildSwfMovie({});
    SwfMovie movie;
    ASSERT_TRUE(movie.Parse(file));
    EXPECT_EQ(movie.PageCount(), 0u);
    // A stage of no width would leave a player nothing to show, so a movie without pages still
    // gets one.
    EXPECT_GT(movie.StageWidthTwips(), 0u);
}

TEST(SwfMovie, PicturesOutsideTheLimitsAreNotWritten) {
    std::vector<uint32_t> px(16, 0);
    SwfPagePicture page;
    // The numbers after the pixels are width, height, stride and the two sizes in twips. Each call
    // breaks one rule.
    EXPECT_FALSE(EncodeSwfPage(px.data(), 0, 4, 4, 10, 10, &page));
    EXPECT_FALSE(EncodeSwfPage(px.data(), 4, 4, 3, 10, 10, &page));  // stride < width
    EXPECT_FALSE(EncodeSwfPage(px.data(), 4, 4, 4, 0, 10, &page));
    // The buffer holds 16 pixels, far fewer than this width claims, so the call has to refuse
    // before it reads any.
    EXPECT_FALSE(EncodeSwfPage(px.data(), kSwfMaxPictureSide + 1, 1,
                                      kSwfMaxPictureSide + 1, 10, 10, &page));
    // Plausible sizes without encoded pixels do not make a page, and the builder answers with an
    // empty file.
    page.width = page.height = 4;
    page.width_twips = page.height_twips = 40;
    EXPECT_TRUE(BuildSwfMovie(std::vector<SwfPagePicture>{page}).empty());  // no data
}

// yaswfp reads the movie without our code: tags, outlines, the page sprite, the pixels.
TEST(SwfMovie, AnIndependentParserReadsTheSameMovie) {
    // The second picture is 3500 * 20 = 70000 twips wide, more than 16 bits can hold, so its
    // outline needs wider coordinates.
    const std::vector<Picture> pictures = {MakePicture(40, 30, 4, 10), MakePicture(3500, 2, 5, 20),
                                           MakePicture(17, 60, 6, 7)};
    TempDir dir;
    struct Case {
        std::string name;
        std::vector<Picture> pictures;
    } cases[] = {{"pages.swf", pictures}, {"blank.swf", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir / c.name, Movie(c.pictures));
        // The script gets its own path, the movie, then one argument per page in page order; the
        // blank movie has none of these.
        std::vector<std::string> args = {KATO_SOURCE_DIR "/tests/common/support/swfcheck.py",
                                         dir / c.name};
        for (const Picture& p : c.pictures) {
            std::vector<uint8_t> raw;
            // The checksum covers a pixel as zero, red, green, blue, the order in which SWF stores
            // 32-bit lossless pixels: 0xff123456 adds 00 12 34 56.
            for (uint32_t px : Opaque(p)) {
                raw.push_back(0);
                raw.push_back(uint8_t(px >> 16));
                raw.push_back(uint8_t(px >> 8));
                raw.push_back(uint8_t(px));
            }
            // Four numbers of up to ten digits, four separators and eight hex digits make at most
            // 52 characters, so the text always fits.
            char spec[96];
            std::snprintf(spec, sizeof spec, "%ux%u:%ux%u:%08lx", p.width, p.height,
                          p.width_twips, p.height_twips, crc32(0, raw.data(), uInt(raw.size())));
            args.push_back(spec);
        }
        const std::string report = dir / "report.txt";
        ProcessHandle check = StartProgram("/usr/bin/python3", args, "", &report);
        ASSERT_TRUE(check.valid());
        // Starting at -1 keeps an exit code that was never set from passing as success.
        int code = -1;
        ASSERT_TRUE(check.Wait(60000, &code));
        // Read only after the script has ended, so that a failure shows its complete report.
        const std::vector<uint8_t> text = ReadBytes(report);
        EXPECT_EQ(code, 0) << std::string(text.begin(), text.end());
    }
}

TEST(SwfMovie, HostileMoviesAreRefused) {
    const std::vector<uint8_t> good = Movie({MakePicture(20, 10, 7), MakePicture(8, 8, 8)});
    const Unpacked base = Unpack(good);
    // Each change works on its own copy of the unpacked movie, so the rows do not affect each
    // other.
    auto variant = [&base](auto change) {
        Unpacked u = base;
        change(u);
        return Pack(u);
    };
    auto set16 = [](std::vector<uint8_t>& b, size_t at, uint16_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    };
    std::vector<uint8_t> long_declared = good;
    long_declared[4] += 1;
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0);
    // "ZWS" is the signature of an LZMA-compressed movie.
    std::vector<uint8_t> lzma = good;
    lzma[0] = 'Z';
    std::vector<uint8_t> tag_past_end = Pack(base);
    tag_past_end.resize(tag_past_end.size() - 2);  // the End tag's header goes
    tag_past_end.insert(tag_past_end.end(), {0xff, 0x00, 0x00, 0x10, 0x00, 0x00});
    // The declared length must match the grown file, or the row would test the length and not the
    // tag. Two bytes are enough, as this small movie stays below 64 KiB and the upper two remain
    // zero.
    tag_past_end[4] = uint8_t(tag_past_end.size());
    tag_past_end[5] = uint8_t(tag_past_end.size() >> 8);

    struct Row {
        const char* name;
        std::vector<uint8_t> file;
    } rows[] = {
        {"nothing", {}},
        {"a header only", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
        {"cut in the middle", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2))},
        {"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"declared longer than it inflates", long_declared},
        {"declared far longer than its data could hold", [&] {
             // Deflate expands data at most about 1032 times, so this size can be ruled out before
             // anything is allocated or inflated.
             std::vector<uint8_t> v = good;
             v[4] = 0, v[5] = 0, v[6] = 0, v[7] = 0x0f;  // 240 MiB from a few hundred bytes
             return v;
         }()},
        {"bytes after the compressed movie", trailing},
        {"another compression", lzma},
        {"text", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
        {"a tag longer than the movie", tag_past_end},
        {"a picture wider than the limit", variant([&](Unpacked& u) {
             // Tag 20 is a lossless picture: a two-byte character id, one byte of format, then
             // width at offset 3 and height at offset 5, both little-endian. The rows below change
             // these fields in place.
             set16(Find(u, 20)->payload, 3, uint16_t(kSwfMaxPictureSide + 1));
         })},
        {"a picture of no pixels", variant([&](Unpacked& u) { set16(Find(u, 20)->payload, 5, 0); })},
        {"a picture larger than its data could hold", variant([&](Unpacked& u) {
             Tag* t = Find(u, 20);
             // 8000 * 8000 pixels of four bytes are 256,000,000 bytes, while the deflated data was
             // made from 20 * 10 * 4 = 800.
             set16(t->payload, 3, 8000);
             set16(t->payload, 5, 8000);
         })},
        {"a picture of another format", variant([&](Unpacked& u) { Find(u, 20)->payload[2] = 3; })},
        {"a page whose picture is missing", variant([&](Unpacked& u) {
             // Subtracting data() turns the found pointer into an index for the iterator. The tags
             // that refer to the picture stay behind.
             u.tags.erase(u.tags.begin() + (Find(u, 20) - u.tags.data()));
         })},
        {"a character defined twice", variant([&](Unpacked& u) {
             // The copy is made from an element of the same vector, which std::vector::insert
             // allows even when it has to reallocate.
             u.tags.insert(u.tags.begin() + (Find(u, 20) - u.tags.data()), *Find(u, 20));
         })},
        {"a sprite cut short", variant([&](Unpacked& u) {
             // A sprite's payload holds a tag list of its own. Pack writes a fitting outer length,
             // so only the inner list is cut.
             std::vector<uint8_t>& p = Find(u, 39)->payload;
             p.resize(p.size() - 3);
         })},
        {"a shape cut short", variant([&](Unpacked& u) { Find(u, 2)->payload.resize(3); })},
        {"no end", variant([&](Unpacked& u) { u.tags.pop_back(); })},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SwfMovie movie;
        std::string why;
        // A refused movie must give a reason and offer no pages, so a caller cannot show half of
        // it.
        EXPECT_FALSE(movie.Parse(row.file, &why));
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(movie.PageCount(), 0u);
    }
}

// Parse accepts a movie whose pixel data is damaged; the damage shows when that page is decoded,
// and the other page stays readable.
TEST(SwfMovie, DamagedPicturesFailWhenShownAndNothingElseBreaks) {
    const std::vector<Picture> pictures = {MakePicture(20, 10, 9), MakePicture(8, 8, 10)};
    Unpacked u = Unpack(Movie(pictures));
    std::vector<uint8_t>& data = Find(u, 20)->payload;
    // The middle of the payload lies well past the picture's 7-byte header, inside the zlib
    // stream, whose Adler-32 checksum catches changes that still inflate.
    data[data.size() / 2] ^= 0x55;  // the first page's deflated pixels
    SwfMovie movie;
    ASSERT_TRUE(movie.Parse(Pack(u)));
    std::vector<uint32_t> pixels;
    EXPECT_FALSE(movie.DecodePage(0, &pixels));
    // A failed decode leaves no partial picture in the output, and the same vector can be used for
    // the next page.
    EXPECT_TRUE(pixels.empty());
    ASSERT_TRUE(movie.DecodePage(1, &pixels));
    EXPECT_EQ(pixels, Opaque(pictures[1]));

    // Every single changed byte of the body either reads or is refused, never more.
    const std::vector<uint8_t> plain = Pack(Unpack(Movie(pictures)));
    // Starts behind the 8-byte file header. Offsets 8 to 199 are tried one by one, as the
    // rectangle and the first tag headers lie there; after that a step of 37 samples the rest to
    // keep the run short.
    for (size_t at = 8; at < plain.size(); at += (at < 200 ? 1 : 37)) {
        // The three masks change the lowest bit, the highest bit and all bits, so a length or id
        // moves by one, by 128, or to its complement.
        for (uint8_t flip : {0x01, 0x80, 0xff}) {
            std::vector<uint8_t> bent = plain;
            bent[at] ^= flip;
            SwfMovie m;
            if (!m.Parse(bent)) continue;
            for (size_t i = 0; i < m.PageCount(); ++i) {
                if (m.DecodePage(i, &pixels)) {
                    // Whatever sizes a bent movie claims, a successful decode has to deliver
                    // exactly that many pixels. The size_t cast keeps the product from wrapping at
                    // 32 bits.
                    EXPECT_EQ(pixels.size(), size_t(m.Page(i).width) * m.Page(i).height);
                }
            }
        }
    }
}

}  // namespace
