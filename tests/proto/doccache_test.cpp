#include "proto/doccache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/recstore.h"
#include "common/sysutil.h"
#include "proto/codec.h"
#include "relay/support/tempdir.h"

namespace {

proto::DocCacheRecord Sample() {
    proto::DocCacheRecord r;
    r.source_size = 0x0102030405060708ull;
    for (size_t i = 0; i < kFingerprintSize; ++i) {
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
    EXPECT_EQ(bytes[0], 0x08);
    EXPECT_EQ(bytes[7], 0x01);
    EXPECT_EQ(bytes[8], 1);
    EXPECT_EQ(bytes[27], 20);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[28])), "/home/ann/report.doc");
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
    EXPECT_EQ(std::memcmp(back.swf_fingerprint, Sample().swf_fingerprint, kFingerprintSize), 0);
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
    EXPECT_EQ(bytes[28 + 259], 0);
    ASSERT_TRUE(proto::Decode(bytes, out));
    EXPECT_EQ(out.source_path, std::string(259, 'c'));
}

class DocCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        files_ = dir_ / "files";
        MakeDirs(files_);
    }
    std::string Source(const std::string& name, const std::vector<uint8_t>& bytes) {
        WriteBytes(dir_ / name, bytes);
        return dir_ / name;
    }
    std::string Swf(const std::string& name, uint32_t seed = 7) {
        WriteBytes(files_ + "/" + name, Pattern(5000, seed));
        return files_ + "/" + name;
    }
    std::string Find(const std::string& source) {
        std::string out = "untouched";
        return FindConvertedDoc(&out, source, files_) ? out : "miss (" + out + ")";
    }

    TempDir dir_;
    std::string files_;
};

TEST_F(DocCacheTest, TheCacheHitsOnlyTheSameContentAndTheVerySwf) {
    const std::vector<uint8_t> small = Pattern(30000, 1);
    const std::vector<uint8_t> large = Pattern(100000, 2);
    const std::string swf = Swf("a.swf");
    const std::string miss = "miss (untouched)";

    // The same unchanged file: one conversion, then hits.
    const std::string doc = Source("a.doc", small);
    EXPECT_EQ(Find(doc), miss);
    ASSERT_TRUE(RecordConvertedDoc(doc, swf, files_));
    EXPECT_EQ(Find(doc), swf);
    EXPECT_EQ(Find(doc), swf);

    // Renamed or moved: the name does not matter.
    MakeDirs(dir_ / "elsewhere");
    std::filesystem::rename(doc, dir_ / "elsewhere/renamed.txt");
    EXPECT_EQ(Find(dir_ / "elsewhere/renamed.txt"), swf);

    // One byte changed in a file that is digested whole: a miss.
    std::vector<uint8_t> changed = small;
    changed[15000] ^= 1;
    EXPECT_EQ(Find(Source("changed.doc", changed)), miss);

    // One byte changed outside the three samples of a large file, same size: still a hit.
    const std::string big = Source("big.doc", large);
    const std::string big_swf = Swf("big.swf", 9);
    ASSERT_TRUE(RecordConvertedDoc(big, big_swf, files_));
    // The samples of 100000 bytes: [0, 20480), [33333, 53813) and [79520, 100000).
    std::vector<uint8_t> outside = large;
    outside[60000] ^= 1;
    EXPECT_EQ(Find(Source("outside.doc", outside)), big_swf);
    std::vector<uint8_t> inside = large;
    inside[50000] ^= 1;
    EXPECT_EQ(Find(Source("inside.doc", inside)), miss);

    // The stored SWF changed or gone: a miss, and the record is not followed elsewhere.
    WriteBytes(swf, Pattern(5000, 8));
    EXPECT_EQ(Find(dir_ / "elsewhere/renamed.txt"), miss);
    std::filesystem::remove(big_swf);
    EXPECT_EQ(Find(big), miss);

    // A new conversion of the same content overwrites the record.
    const std::string again = Swf("again.swf", 11);
    ASSERT_TRUE(RecordConvertedDoc(big, again, files_));
    EXPECT_EQ(Find(big), again);
}

TEST_F(DocCacheTest, RecordFilesThatAreNotOneWholeRecordAreNoHit) {
    const std::string doc = Source("a.doc", Pattern(1000, 3));
    const std::string swf = Swf("a.swf");
    ASSERT_TRUE(RecordConvertedDoc(doc, swf, files_));
    uint8_t fp[kFingerprintSize];
    ASSERT_EQ(DigestFileSample(doc, fp), 1);
    const std::string record_file = DocCacheFileName(files_, fp);
    EXPECT_EQ(record_file, files_ + "/" + FingerprintName(fp) + ".dbf");

    RecStore* store = recstore_open(record_file, kRecStoreRead);
    ASSERT_NE(store, nullptr);
    const uint8_t* item = nullptr;
    ASSERT_EQ(recstore_getItem(store, 0, &item), 576);
    const std::vector<uint8_t> whole(item, item + 576);
    recstore_close(store);

    struct Row {
        const char* name;
        std::vector<uint8_t> item;
    } rows[] = {
        {"one byte short", std::vector<uint8_t>(whole.begin(), whole.end() - 1)},
        {"one byte long", [&] {
             auto v = whole;
             v.push_back(0);
             return v;
         }()},
        {"a few bytes", std::vector<uint8_t>(whole.begin(), whole.begin() + 8)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store = recstore_open(record_file, kRecStoreCreate);
        ASSERT_NE(store, nullptr);
        ASSERT_TRUE(recstore_putItem(store, row.item.data(), row.item.size()));
        recstore_close(store);
        EXPECT_EQ(Find(doc), "miss (untouched)");
    }
    // No item at all, and a file that is no record file.
    recstore_close(recstore_open(record_file, kRecStoreCreate));
    EXPECT_EQ(Find(doc), "miss (untouched)");
    WriteBytes(record_file, whole);
    EXPECT_EQ(Find(doc), "miss (untouched)");
}

TEST_F(DocCacheTest, NothingIsRecordedThatCouldNeverHit) {
    const std::string doc = Source("a.doc", Pattern(1000, 4));
    const std::string swf = Swf("a.swf");
    EXPECT_FALSE(RecordConvertedDoc(dir_ / "missing.doc", swf, files_));
    EXPECT_FALSE(RecordConvertedDoc(Source("empty.doc", {}), swf, files_));
    EXPECT_FALSE(RecordConvertedDoc(doc, files_ + "/" + std::string(250, 's') + ".swf", files_));
    EXPECT_FALSE(RecordConvertedDoc(doc, swf, dir_ / "no-such-folder"));
    EXPECT_EQ(FolderNames(files_), std::vector<std::string>{"a.swf"});
    // A SWF that cannot be read is recorded with a zero fingerprint, which never matches.
    EXPECT_TRUE(RecordConvertedDoc(doc, files_ + "/gone.swf", files_));
    EXPECT_EQ(Find(doc), "miss (untouched)");
    EXPECT_EQ(Find(dir_ / "missing.doc"), "miss (untouched)");
}

}  // namespace
