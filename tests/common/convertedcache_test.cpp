// The converted-document cache: what hits and what misses.
#include "common/convertedcache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/recstore.h"
#include "common/sysutil.h"
#include "relay/support/tempdir.h"

namespace {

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
