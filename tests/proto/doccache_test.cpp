/*
 * Pins the byte layout of a document cache record at 576 bytes and shows that decoding accepts
 * that length alone. The first test encodes a sample and looks at single bytes, so a moved field
 * is noticed even if encoder and decoder still agree with each other. The second edits encoded
 * bytes in place to build path fields without a terminator, which the encoder does not produce,
 * then sends an oversized path through the encoder.
 */
#include "proto/doccache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "proto/codec.h"

namespace {

// Bytes differ within the size and within each fingerprint, so a reversed order or a shift by one
// changes what is read back.
proto::DocCacheRecord Sample() {
    proto::DocCacheRecord r;
    r.source_size = 0x0102030405060708ull;
    for (size_t i = 0; i < proto::kFingerprintSize; ++i) {
        r.source_fingerprint[i] = uint8_t(i + 1);
        r.swf_fingerprint[i] = uint8_t(0xa0 + i);
    }
    r.source_path = "/home/ann/report.doc";
    r.swf_size = 4242;
    r.swf_path = "/opt/kato/files/report.swf";
    return r;
}

TEST(DocCacheRecord, FieldsSitWhereTheFileKeepsThemWithZeroPadding) {
    const std::vector<uint8_t> bytes = proto::ToBytes(Sample());
    ASSERT_EQ(bytes.size(), 576u);
    // The size goes out low byte first, so 0x0102030405060708 starts with 08 and ends with 01.
    EXPECT_EQ(bytes[0], 0x08);
    EXPECT_EQ(bytes[7], 0x01);
    EXPECT_EQ(bytes[8], 1);
    EXPECT_EQ(bytes[27], 20);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[28])), "/home/ann/report.doc");
    // The path field covers 28 to 287, so the second size starts at 288; 4242 is 0x1092 and its
    // low byte 0x92 comes first.
    EXPECT_EQ(bytes[288], 4242 & 0xff);
    EXPECT_EQ(bytes[296], 0xa0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[316])), "/opt/kato/files/report.swf");
    // Everything after each path's NUL is zero.
    for (size_t i = 28 + 20; i < 288; ++i) EXPECT_EQ(bytes[i], 0) << i;
    for (size_t i = 316 + 26; i < 576; ++i) EXPECT_EQ(bytes[i], 0) << i;

    proto::DocCacheRecord back;
    ASSERT_TRUE(proto::Decode(bytes, back));
    EXPECT_EQ(back.source_size, Sample().source_size);
    EXPECT_EQ(back.swf_size, 4242u);
    EXPECT_EQ(back.source_path, Sample().source_path);
    EXPECT_EQ(back.swf_path, Sample().swf_path);
    EXPECT_EQ(std::memcmp(back.swf_fingerprint, Sample().swf_fingerprint, proto::kFingerprintSize), 0);
}

TEST(DocCacheRecord, OnlyAWholeRecordDecodesAndPathsStayInTheirFields) {
    std::vector<uint8_t> bytes = proto::ToBytes(Sample());
    proto::DocCacheRecord out;
    std::vector<uint8_t> shorter(bytes.begin(), bytes.end() - 1);
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(proto::Decode(shorter, out));
    EXPECT_FALSE(proto::Decode(longer, out));
    EXPECT_FALSE(proto::Decode({}, out));

    // Fields without a NUL end at their own end, never in the next field.
    std::memset(&bytes[28], 'a', 260);
    std::memset(&bytes[316], 'b', 260);
    ASSERT_TRUE(proto::Decode(bytes, out));
    EXPECT_EQ(out.source_path, std::string(260, 'a'));
    EXPECT_EQ(out.swf_path, std::string(260, 'b'));

    // A path longer than its field is cut and NUL-terminated.
    proto::DocCacheRecord r = Sample();
    r.source_path = std::string(400, 'c');
    bytes = proto::ToBytes(r);
    ASSERT_EQ(bytes.size(), 576u);
    // 287 is the field's last byte: of 400 characters 259 are kept and the NUL takes the final
    // place.
    EXPECT_EQ(bytes[28 + 259], 0);
    ASSERT_TRUE(proto::Decode(bytes, out));
    EXPECT_EQ(out.source_path, std::string(259, 'c'));
}

}  // namespace
