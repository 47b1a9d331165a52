/*
 * Checks how link messages are framed, with no socket involved. Encoded frames are laid end to end
 * in one byte stream and fed to a reader in pieces, and what its callback receives is compared
 * with what went in. The callback's return value steers the reader, so the tests cover one that
 * accepts each frame as well as one that refuses.
 */
#include "common/linkhub/linkframe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Got {
    uint16_t type;
    uint8_t flags;
    std::string body;
};

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(LinkFrame, HeaderLayout) {
    uint8_t h[kLinkHeaderSize];
    // Numbers go out low byte first: 4012 is 0x0FAC and becomes AC 0F, then come the flags and a
    // zero byte, then the length from 04 up to 01.
    LinkHeader{4012, 1, 0x01020304}.Encode(h);
    EXPECT_EQ(std::vector<uint8_t>(h, h + 8),
              (std::vector<uint8_t>{0xAC, 0x0F, 0x01, 0x00, 0x04, 0x03, 0x02, 0x01}));
    LinkHeader back;
    ASSERT_TRUE(LinkHeader::Decode(h, 8, &back));
    EXPECT_EQ(back.type, 4012);
    EXPECT_EQ(back.flags, 1);
    EXPECT_EQ(back.length, 0x01020304u);
    EXPECT_FALSE(LinkHeader::Decode(h, 7, &back));
}

// Frames come out whole whatever the read sizes; the largest body passes, one byte more closes.
TEST(LinkFrame, CutsAnyReadSizes) {
    std::string big(kLinkMaxBody, 'x');
    auto stream = Concat({LinkFrame(0, 0, nullptr, 0),
                          LinkFrame(4000, 0, reinterpret_cast<const uint8_t*>("abc"), 3),
                          LinkFrame(4012, 1, reinterpret_cast<const uint8_t*>(big.data()),
                                    big.size()),
                          LinkFrame(4001, 1, nullptr, 0)});
    // Step 1 splits headers and bodies everywhere, 7 stops a byte short of the first header, 8
    // ends exactly on the empty first frame, and the last step delivers all four frames in one
    // call.
    for (size_t step : {size_t(1), size_t(7), size_t(8), size_t(4096), stream.size()}) {
        LinkFrameReader reader;
        std::vector<Got> got;
        auto on = [&got](const LinkHeader& h, uint8_t* body) {
            got.push_back({h.type, h.flags, std::string(reinterpret_cast<char*>(body), h.length)});
            return true;
        };
        for (size_t at = 0; at < stream.size(); at += step)
            ASSERT_TRUE(reader.Feed(stream.data() + at, std::min(step, stream.size() - at), on));
        ASSERT_EQ(got.size(), 4u) << step;
        EXPECT_EQ(got[1].body, "abc");
        EXPECT_EQ(got[2].body.size(), kLinkMaxBody);
        EXPECT_EQ(got[3].type, 4001);
        EXPECT_EQ(got[3].flags, 1);
        EXPECT_EQ(reader.pending(), 0u);
    }
    uint8_t over[kLinkHeaderSize];
    // Only a header is fed, so the refusal must come from the announced length, before a body
    // arrives or the callback runs.
    LinkHeader{4004, 0, kLinkMaxBody + 1}.Encode(over);
    LinkFrameReader reader;
    int frames = 0;
    EXPECT_FALSE(reader.Feed(over, sizeof over, [&](const LinkHeader&, uint8_t*) {
        ++frames;
        return true;
    }));
    EXPECT_TRUE(reader.oversized());
    EXPECT_EQ(frames, 0);
    EXPECT_TRUE(LinkFrame(1, 0, nullptr, kLinkMaxBody + 1).empty());
}

// Both frames arrive in one call. Refusing the first makes Feed fail, the second is never handed
// on, and its bytes do not stay pending.
TEST(LinkFrame, CallbackCanStop) {
    auto stream = Concat({LinkFrame(1, 0, nullptr, 0), LinkFrame(2, 0, nullptr, 0)});
    LinkFrameReader reader;
    int frames = 0;
    EXPECT_FALSE(reader.Feed(stream.data(), stream.size(), [&](const LinkHeader&, uint8_t*) {
        ++frames;
        return false;
    }));
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(reader.pending(), 0u);
}
