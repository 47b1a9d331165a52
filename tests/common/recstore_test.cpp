/*
 * Checks a file of length-prefixed records that is opened to create, append or read. Most tests
 * write through one handle, close it and reopen the path, so that what is compared comes from the
 * file and not from the memory of the writing handle. Other tests build the file's bytes by hand
 * and damage them, since a file has to be accepted whole or refused whole and left untouched.
 * Refused operations must leave neither new files nor changed records, and the private flag
 * governs the permissions.
 */
#include "common/recstore.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/sysutil.h"
#include "relay/support/tempdir.h"

namespace {

std::vector<uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// A store that cannot be opened gives the same empty list as one without records, so tests that
// need to tell them apart open it themselves. The bytes are copied before the close, which keeps
// the result independent of the store.
std::vector<std::vector<uint8_t>> ReadAll(const std::string& path) {
    std::vector<std::vector<uint8_t>> items;
    RecStore* store = recstore_open(path, kRecStoreRead);
    if (!store) return items;
    for (int i = 0; i < recstore_getCount(store); ++i) {
        const uint8_t* item = nullptr;
        int length = recstore_getItem(store, i, &item);
        items.emplace_back(item, item + (length > 0 ? length : 0));
    }
    recstore_close(store);
    return items;
}

// ASSERT_TRUE leaves only this helper when it fails; the calling test records the failure and goes
// on.
void Put(RecStore* store, std::string_view s) {
    ASSERT_TRUE(recstore_putItem(store, s.data(), s.size())) << s;
}

// The header and records as the file keeps them.
std::vector<uint8_t> File(uint32_t count, const std::vector<std::vector<uint8_t>>& records) {
    // Twelve bytes of header: magic, version, then the count with its low byte first. Each record
    // follows as a four-byte length and its bytes, so "ab" and "cde" give 12 + 6 + 7 = 25 bytes.
    // The count is passed separately from the records so that a test can make the two disagree.
    std::vector<uint8_t> f = {'K', 'R', 'E', 'C', 1, 0, 0, 0};
    for (int i = 0; i < 4; ++i) f.push_back(uint8_t(count >> (8 * i)));
    for (const auto& r : records) {
        for (int i = 0; i < 4; ++i) f.push_back(uint8_t(r.size() >> (8 * i)));
        f.insert(f.end(), r.begin(), r.end());
    }
    return f;
}

TEST(RecStore, CreateAppendAndReadKeepRecordsInOrder) {
    TempDir dir;
    const std::string path = dir / "list.dbf";
    RecStore* store = recstore_open(path, kRecStoreCreate);
    ASSERT_NE(store, nullptr);
    Put(store, "alice");
    Put(store, std::string(300, 'x'));
    // What is put is readable at once through the same handle.
    const uint8_t* item = nullptr;
    ASSERT_EQ(recstore_getItem(store, 0, &item), 5);
    EXPECT_EQ(std::memcmp(item, "alice", 5), 0);
    recstore_close(store);

    store = recstore_open(path, kRecStoreAppend);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(recstore_getCount(store), 2);
    Put(store, "bob");
    recstore_close(store);
    EXPECT_EQ(ReadAll(path),
              (std::vector<std::vector<uint8_t>>{Bytes("alice"), Bytes(std::string(300, 'x')),
                                                 Bytes("bob")}));

    // Create empties an existing file at once.
    store = recstore_open(path, kRecStoreCreate);
    ASSERT_NE(store, nullptr);
    recstore_close(store);
    store = recstore_open(path, kRecStoreRead);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(recstore_getCount(store), 0);
    recstore_close(store);
    // The list file has to be alone in the folder: no helper file may stay behind after the
    // closes.
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"list.dbf"});
}

TEST(RecStore, RefusesWhatItCannotDo) {
    TempDir dir;
    const std::string path = dir / "exp.dbf";
    EXPECT_EQ(recstore_open(path, kRecStoreRead), nullptr);
    EXPECT_EQ(recstore_open(path, kRecStoreAppend), nullptr);
    EXPECT_EQ(recstore_open(dir / "no/such/folder.dbf", kRecStoreCreate), nullptr);
    EXPECT_EQ(recstore_open(path, 3), nullptr);
    // None of the refused opens may leave a file, not even those that asked to create one.
    EXPECT_TRUE(FolderNames(dir.path()).empty());

    RecStore* store = recstore_open(path, kRecStoreCreate);
    ASSERT_NE(store, nullptr);
    // Writing an empty record is refused, although a file that already holds a record of length 0
    // opens normally, as a row in MalformedFilesAreRefusedWhole shows.
    EXPECT_FALSE(recstore_putItem(store, "x", 0));
    std::vector<uint8_t> big(kRecStoreMaxItem + 1);
    EXPECT_FALSE(recstore_putItem(store, big.data(), big.size()));
    Put(store, "kept");
    // Starts as a non-null dummy, so the null check below proves that a failed get clears the
    // pointer. Index 1 is just past the only record.
    const uint8_t* item = reinterpret_cast<const uint8_t*>(1);
    EXPECT_EQ(recstore_getItem(store, 1, &item), 0);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(recstore_getItem(store, -1, &item), 0);
    recstore_close(store);

    RecStore* reader = recstore_open(path, kRecStoreRead);
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(recstore_putItem(reader, "more", 4));
    recstore_close(reader);
    EXPECT_EQ(ReadAll(path), std::vector<std::vector<uint8_t>>{Bytes("kept")});
}

TEST(RecStore, AFailedWriteLeavesTheRecordsAsTheyWere) {
    TempDir dir;
    const std::string folder = dir / "user";
    MakeDirs(folder);
    RecStore* store = recstore_open(folder + "/list.dbf", kRecStoreCreate);
    ASSERT_NE(store, nullptr);
    Put(store, "one");
    std::filesystem::remove_all(folder);
    // With its folder gone the record cannot be saved, so the put has to report failure and the
    // count must stay at 1 instead of including a record that is not on disk.
    EXPECT_FALSE(recstore_putItem(store, "two", 3));
    EXPECT_EQ(recstore_getCount(store), 1);
    recstore_close(store);
}

TEST(RecStore, PrivateFilesAreTheOwnersAlone) {
    TempDir dir;
    struct stat st;
    for (bool keep_private : {true, false}) {
        const std::string path = dir / (keep_private ? "exp.dbf" : "list.dbf");
        const int mode = kRecStoreCreate | (keep_private ? kRecStorePrivate : 0);
        RecStore* store = recstore_open(path, mode);
        ASSERT_NE(store, nullptr);
        Put(store, "secret");
        recstore_close(store);
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        if (keep_private) {
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        } else {
            // The mask can be read only by setting another, so it is put back at once. With a mask
            // of 022 the expected mode is 0666 & ~022 = 0644.
            const mode_t mask = umask(0);
            umask(mask);
            EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
        }
    }
    // Appending to a private file keeps it private.
    RecStore* store = recstore_open(dir / "exp.dbf", kRecStoreAppend | kRecStorePrivate);
    ASSERT_NE(store, nullptr);
    Put(store, "more");
    recstore_close(store);
    ASSERT_EQ(stat((dir / "exp.dbf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(RecStore, MalformedFilesAreRefusedWhole) {
    const std::vector<uint8_t> ok = File(2, {Bytes("ab"), Bytes("cde")});
    std::vector<uint8_t> bad_magic = ok;
    bad_magic[0] = 'X';
    std::vector<uint8_t> bad_version = ok;
    bad_version[4] = 2;
    std::vector<uint8_t> trailing = ok;
    trailing.push_back(0);
    std::vector<uint8_t> cut = ok;
    cut.pop_back();
    std::vector<uint8_t> huge_length = File(1, {});
    // Low byte first this is 0x7FFFFFFF, the largest signed 32-bit value, with no data behind it.
    // Added to the read position in signed 32-bit arithmetic it would overflow and could slip past
    // an end check.
    for (uint8_t b : {0xff, 0xff, 0xff, 0x7f}) huge_length.push_back(b);
    std::vector<uint8_t> oversized_item = File(1, {std::vector<uint8_t>(kRecStoreMaxItem + 1)});
    std::vector<uint8_t> oversized_file(kRecStoreMaxFile + 1);
    std::memcpy(oversized_file.data(), ok.data(), ok.size());

    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        int count;  // -1: refused
    } rows[] = {
        {"well formed", ok, 2},
        {"empty file of no records", File(0, {}), 0},
        {"a record of length 0", File(1, {{}}), 1},
        {"nothing at all", {}, -1},
        {"short header", std::vector<uint8_t>(ok.begin(), ok.begin() + 10), -1},
        {"other magic", bad_magic, -1},
        {"other version", bad_version, -1},
        {"count above the records", File(3, {Bytes("ab"), Bytes("cde")}), -1},
        {"count below the records", File(1, {Bytes("ab"), Bytes("cde")}), -1},
        {"count beyond any file", File(0xffffffffu, {}), -1},
        {"a byte after the last record", trailing, -1},
        {"last record cut short", cut, -1},
        {"record length past the end", huge_length, -1},
        {"record above the item limit", oversized_item, -1},
        {"file above the size limit", oversized_file, -1},
    };
    TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir / "r.dbf";
        WriteBytes(path, row.bytes);
        // Append is tried as well as read, because a handle that may write must not empty or
        // repair a malformed file.
        for (int mode : {kRecStoreRead, kRecStoreAppend}) {
            RecStore* store = recstore_open(path, mode);
            if (row.count < 0) {
                EXPECT_EQ(store, nullptr);
                continue;
            }
            ASSERT_NE(store, nullptr);
            EXPECT_EQ(recstore_getCount(store), row.count);
            // Nothing was put, so closing must not change the file; the comparison below covers
            // accepted rows too.
            recstore_close(store);
        }
        // A refused file is left as it was.
        EXPECT_EQ(ReadBytes(path), row.bytes);
    }
    EXPECT_EQ(recstore_open(dir.path(), kRecStoreRead), nullptr);  // a folder
}

}  // namespace
