/*
 * Checks how a file is identified: by its size together with a SHA-1 that covers the whole of a
 * small file but only three windows of a large one. The helpers write files with reproducible
 * contents and compute the expected digest separately, so the code under test is compared with a
 * second statement of the rule. Tests then move through the wire form, the size threshold, the
 * window edges, failing input and offsets beyond 32 bits. The file tests work in a folder of their
 * own and often rewrite the same name.
 */
#include "common/fingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/sysutil.h"

namespace {

// A private folder per test, removed afterwards.
class FileIdTest : public ::testing::Test {
protected:
    // mkdtemp fills in the name in place, so dir_ is set only once the folder exists. If it fails,
    // dir_ stays empty and TearDown, which still runs, removes nothing.
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fingerprint_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // With an error code remove_all reports a failure there instead of throwing out of the
        // teardown.
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Opening with "wb" empties an existing file, which lets a test put new contents under the
    // same path.
    std::string Write(const std::string& name, const std::string& contents) const {
        std::string path = Path(name);
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            EXPECT_EQ(std::fwrite(contents.data(), 1, contents.size(), f), contents.size());
            // Closing flushes the buffered bytes; the digest opens the path by itself and would
            // otherwise see a short file.
            std::fclose(f);
        }
        return path;
    }

    std::string dir_;
};

// The same size and seed give the same bytes, so failures repeat. The top byte of the state is
// used because the low bits of such a generator repeat after short periods.
std::string Pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    return s;
}

std::string Hex(const uint8_t* bytes) {
    return HexString(bytes, kFingerprintSize);
}

std::string ShaHex(const std::string& bytes) {
    uint8_t digest[kSha1DigestSize];
    Sha1Digest(bytes.data(), bytes.size(), digest);
    return Hex(digest);
}

// The sampling rule written out plainly: whole below 61440 bytes, else 20480 bytes at the
// start, at size / 3 and at the end.
std::string ExpectedSampleHex(const std::string& contents) {
    // At exactly 61440 bytes either branch gives the same digest: the windows start at 0, 20480
    // and 40960 and join up to the whole file.
    const size_t size = contents.size();
    if (size < 61440) return ShaHex(contents);
    return ShaHex(contents.substr(0, 20480) + contents.substr(size / 3, 20480) +
                  contents.substr(size - 20480, 20480));
}

// "failed" can never equal a hex digest, so a failed read shows up in a comparison with an
// expected one.
std::string FileDigestHex(const std::string& path) {
    uint8_t out[kFingerprintSize];
    if (DigestFileSample(path, out) != 1) return "failed";
    return Hex(out);
}

TEST(FileIdCodec, WireLayoutAndRoundTrip) {
    FileId id;
    // Eight different bytes make the order visible: the size goes out lowest byte first, followed
    // directly by the fingerprint.
    id.size = 0x0102030405060708ull;
    for (size_t i = 0; i < kFingerprintSize; ++i) id.fingerprint[i] = uint8_t(0xA0 + i);

    auto bytes = FileIdBytes(id);
    const uint8_t expected_size[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(std::memcmp(bytes.data(), expected_size, 8), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 8, id.fingerprint, kFingerprintSize), 0);

    FileId back;
    ASSERT_TRUE(proto::Decode(bytes, back));
    EXPECT_EQ(back, id);
}

TEST(FileIdCodec, ShortInputIsRefusedAndZeroed) {
    auto bytes = FileIdBytes(FileId{123, {1, 2, 3}});
    // Starts out non-zero, so that the check below proves a refused decode clears old values and
    // does not just leave them.
    FileId back{99, {9}};
    EXPECT_FALSE(proto::Decode(std::span<const uint8_t>(bytes.data(), kFileIdSize - 1), back));
    EXPECT_EQ(back, FileId{});

    // One byte too few on the writing side: both the return value and the writer's own state must
    // report it.
    uint8_t small[kFileIdSize - 1] = {};
    ByteWriter out(small, sizeof small);
    EXPECT_FALSE(proto::Encode(FileId{}, out));
    EXPECT_FALSE(out.ok());
}

// A published SHA-1 test value, which ties the name to the standard digest and fixes upper-case
// hex. The other tests compare only with digests made by the same Sha1Digest.
TEST_F(FileIdTest, AbcFileIsNamedByItsSha1) {
    std::string path = Write("abc", "abc");
    uint8_t out[kFingerprintSize];
    ASSERT_EQ(DigestFileSample(path, out), 1);
    EXPECT_EQ(FingerprintName(out), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(FingerprintName(out).size(), kFingerprintHexSize);
}

TEST_F(FileIdTest, SizesAroundTheSamplingThreshold) {
    // 61439 and 61440 are digested whole; from 61441 on the three windows are taken.
    const size_t sizes[] = {1, 61439, 61440, 61441, 61442, 200000, 1000003};
    for (size_t size : sizes) {
        std::string contents = Pattern(size, uint32_t(size));
        std::string path = Write("f" + std::to_string(size), contents);
        EXPECT_EQ(FileDigestHex(path), ExpectedSampleHex(contents)) << size;
        // Above the threshold the digest must differ from that of the whole file, which proves
        // that bytes are really left out. At 61441 the last window starts at 40961, so byte 40960
        // alone is skipped.
        if (size <= 61440)
            EXPECT_EQ(FileDigestHex(path), ShaHex(contents)) << size;
        else
            EXPECT_NE(FileDigestHex(path), ShaHex(contents)) << size;
    }
}

TEST_F(FileIdTest, OnlyChangesInsideTheWindowsChangeTheFingerprint) {
    // The windows are [0, 20480), [66666, 87146) and [179520, 200000). The cases take the bytes on
    // both sides of each inner edge, so a window shifted or resized by one byte is caught.
    const size_t size = 200000;
    const size_t third = size / 3;
    const std::string original = Pattern(size, 7);
    const std::string base = FileDigestHex(Write("base", original));
    struct Case {
        size_t pos;
        bool inside;
    };
    const Case cases[] = {
        {0, true},
        {20479, true},
        {20480, false},
        {third - 1, false},
        {third, true},
        {third + 20479, true},
        {third + 20480, false},
        {size - 20481, false},
        {size - 20480, true},
        {size - 1, true},
    };
    for (const Case& c : cases) {
        std::string changed = original;
        // XOR with a non-zero value changes the byte whatever it was, so an equal digest can only
        // mean that the byte was not read.
        changed[c.pos] = char(changed[c.pos] ^ 0x5A);
        std::string digest = FileDigestHex(Write("changed", changed));
        if (c.inside)
            EXPECT_NE(digest, base) << c.pos;
        else
            EXPECT_EQ(digest, base) << c.pos;
    }
}

TEST_F(FileIdTest, NoFingerprintForEmptyMissingOrNonRegularFiles) {
    const std::string paths[] = {Write("empty", ""), Path("missing"), dir_};
    for (const std::string& path : paths) {
        uint8_t out[kFingerprintSize];
        // The marker bytes must survive: on failure DigestFileSample leaves the output alone,
        // whereas MakeFileId, checked below, resets its result to zero.
        std::memset(out, 0xAB, sizeof out);
        EXPECT_EQ(DigestFileSample(path, out), 0) << path;
        for (uint8_t b : out) EXPECT_EQ(b, 0xAB) << path;

        FileId id{0xDEADBEEF, {0xCC, 0xCC, 0xCC}};
        EXPECT_FALSE(MakeFileId(path, &id)) << path;
        EXPECT_EQ(id, FileId{}) << path;
        // An all-zero id must not match a file that has no fingerprint, not even the empty one,
        // whose size of 0 would agree.
        EXPECT_FALSE(FileMatchesId(path, FileId{})) << path;
    }
}

TEST_F(FileIdTest, ShortReadsFailInsteadOfDigestingOtherBytes) {
    // The descriptor promises more bytes than the file holds, as when it shrinks while read.
    for (size_t size : {100u, 61440u, 100000u}) {
        std::string path = Write("short", Pattern(size, 3));
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        uint8_t out[kFingerprintSize];
        std::memset(out, 0xAB, sizeof out);
        // The extra byte is missed on both paths: 101 is read whole, while for 61441 and 100001
        // the last window ends one byte past the end of the file.
        EXPECT_EQ(DigestOpenFile(fd, size + 1, out), 0) << size;
        for (uint8_t b : out) EXPECT_EQ(b, 0xAB) << size;
        // The same descriptor then succeeds with the true size, so the result must not depend on
        // where the failed attempt left the file position.
        EXPECT_EQ(DigestOpenFile(fd, size, out), 1) << size;
        close(fd);
    }
}

TEST_F(FileIdTest, MakeFileIdAndMatching) {
    std::string contents = Pattern(100000, 11);
    std::string path = Write("doc", contents);
    FileId id{1, {0xFF}};
    ASSERT_TRUE(MakeFileId(path, &id));
    EXPECT_EQ(id.size, 100000u);
    EXPECT_EQ(Hex(id.fingerprint), ExpectedSampleHex(contents));
    EXPECT_TRUE(FileMatchesId(path, id));

    // A byte inserted between the middle and the last window: the same fingerprint, but the
    // size tells the files apart.
    std::string longer = contents.substr(0, 60000) + "x" + contents.substr(60000);
    // For 100000 bytes the windows start at 0, 33333 and 79520. With 100001 the middle one stays,
    // as 100001 / 3 is still 33333, and the last moves to 79521, just as its bytes did.
    Write("doc", longer);
    FileId other;
    ASSERT_TRUE(MakeFileId(path, &other));
    EXPECT_EQ(Hex(other.fingerprint), Hex(id.fingerprint));
    EXPECT_EQ(other.size, 100001u);
    EXPECT_FALSE(FileMatchesId(path, id));

    // Same size, one byte changed inside a window.
    std::string changed = contents;
    changed[5] ^= 1;
    Write("doc", changed);
    EXPECT_FALSE(FileMatchesId(path, id));

    // Writing the first contents back restores the match: only size and sampled bytes count, not
    // that the file was rewritten.
    Write("doc", contents);
    EXPECT_TRUE(FileMatchesId(path, id));
}

// Sparse files of 2 GiB and more cost no disk: only the sampled regions are written.
TEST_F(FileIdTest, LargeSparseFilesAreSampledAtTheirRealOffsets) {
    const uint64_t kGiB = 1ull << 30;
    // The sizes lie around the limits of 32-bit offsets: the largest signed value, just above it,
    // further on within the unsigned range, and beyond 4 GiB, where a truncated offset would wrap.
    const uint64_t sizes[] = {2 * kGiB - 1, 2 * kGiB + 5, 3 * kGiB + 1, 4 * kGiB + 2 * kGiB + 7};
    // Bytes around each window depend on their absolute offset, so any wrong offset reads
    // other bytes (or the holes' zeros).
    const uint64_t kMargin = 65536;
    for (uint64_t size : sizes) {
        std::string path = Path("sparse");
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Extends the empty file with a hole. A file system that refuses such a size leads to a
        // skip, not a failure, and the descriptor is closed first because GTEST_SKIP returns.
        if (ftruncate(fd, off_t(size)) != 0) {
            close(fd);
            GTEST_SKIP() << "no sparse files of " << size << " bytes here";
        }
        const uint64_t windows[3] = {0, size / 3, size - 20480};
        for (uint64_t start : windows) {
            // The first window starts at 0, where subtracting the margin would wrap the unsigned
            // value. The upper end is likewise held to the size, or the write would lengthen the
            // file.
            uint64_t from = start > kMargin ? start - kMargin : 0;
            uint64_t to = std::min(size, start + 20480 + kMargin);
            std::vector<uint8_t> bytes(size_t(to - from));
            for (size_t i = 0; i < bytes.size(); ++i) {
                uint64_t at = from + i;
                bytes[i] = uint8_t((at * 2654435761ull) >> 13);
            }
            ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), off_t(from)), ssize_t(bytes.size()));
        }
        // Independently: read the three windows and digest them as one message.
        std::string sample;
        for (uint64_t start : windows) {
            std::string window(20480, '\0');
            // Reads back by absolute offset through the descriptor, without the code under test,
            // so the expected digest does not share its arithmetic.
            ASSERT_EQ(pread(fd, window.data(), window.size(), off_t(start)), 20480);
            sample += window;
        }
        close(fd);

        FileId id;
        ASSERT_TRUE(MakeFileId(path, &id)) << size;
        EXPECT_EQ(id.size, size);
        EXPECT_EQ(Hex(id.fingerprint), ShaHex(sample)) << size;
        EXPECT_EQ(FileDigestHex(path), ShaHex(sample)) << size;
        EXPECT_TRUE(FileMatchesId(path, id));
        std::remove(path.c_str());
    }
}

}  // namespace
