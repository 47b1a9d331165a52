// The file reader and writer on their workers: start-up checks, worker choice, completion kinds,
// closing after queued work, the open table, and stopping with files open.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/fingerprint.h"
#include "common/sysutil.h"
#include "relay/asyncfile.h"
#include "support/tempdir.h"

namespace {

// The chunk size given to Init in most tests. A single read or write may be this long but not one
// byte longer.
constexpr uint32_t kChunk = 8192;

// The id is made up, not computed from any content. Different marks keep entries of equal size
// apart, and the same mark and size give the same table key.
FileId IdOf(uint64_t size, uint8_t mark) {
    FileId id;
    id.size = size;
    id.fingerprint[0] = mark;
    return id;
}

// Records every notice with what the item held at that moment.
struct Notices : async_read_event, async_write_event {
    struct Notice {
        int kind;
        // Untyped, because read and write entries are unrelated types here and share one list.
        void* entry;
        int64_t result;
        std::vector<uint8_t> bytes;
    };
    void on_read_done(int kind, ReadFileEntry* entry, const ReadRequest* r) override {
        std::vector<uint8_t> bytes;
        // The data is copied during the callback, so checks made later do not depend on the
        // request. A result of zero or below leaves the list empty and never forms a range from a
        // negative count.
        if (r->result > 0) bytes.assign(r->bytes(), r->bytes() + r->result);
        Add({kind, entry, r->result, std::move(bytes)});
    }
    void on_write_done(int kind, WriteFileEntry* entry, const WriteRequest* r) override {
        Add({kind, entry, r->written, {}});
    }
    void Add(Notice n) {
        // Notices arrive from worker threads while the test thread counts and copies, so each
        // access to the list takes the lock.
        std::lock_guard<std::mutex> g(lock);
        list.push_back(std::move(n));
    }
    size_t count() {
        std::lock_guard<std::mutex> g(lock);
        return list.size();
    }
    std::vector<Notice> WaitFor(size_t n) {
        // count() takes and releases the lock on each poll, so workers can add between polls. If
        // the wait runs out, the shorter list is returned, which is why callers check its size. It
        // can also hold more than n.
        WaitUntil([&] { return count() >= n; });
        std::lock_guard<std::mutex> g(lock);
        return list;
    }
    std::mutex lock;
    std::vector<Notice> list;
};

TEST(AsyncFile, InitRefusesBadArguments) {
    TempDir dir;
    WriteBytes(dir / "plain", {1});
    // The chunk size must be above 1024, hence the pair 1024 and 1025. An empty folder string
    // stands for a null pointer in the call.
    struct Case {
        int workers;
        uint32_t chunk;
        std::string folder;
        bool ok;
    } cases[] = {
        {0, kChunk, "", false},
        {1, 1024, "", false},
        {1, 1025, "", true},
        {1, kChunk, dir / "plain", false},     // a file where the folder should be
        {1, kChunk, dir / "a/b/files", true},  // made along the path
    };
    for (const Case& c : cases) {
        async_write writer;
        EXPECT_EQ(writer.Init(c.workers, c.chunk, c.folder.empty() ? nullptr : c.folder.c_str()),
                  c.ok)
            << c.workers << " " << c.chunk << " " << c.folder;
    }
    EXPECT_TRUE(IsDirectory(dir / "a/b/files"));
}

TEST(AsyncFile, PickWorkerTakesTheLeastLoaded) {
    TempDir dir;
    async_write writer;
    ASSERT_TRUE(writer.Init(3, kChunk, dir.path().c_str()));
    WriteFileEntry* a = writer.Open(IdOf(10, 1));
    WriteFileEntry* b = writer.Open(IdOf(10, 2));
    ASSERT_TRUE(a && b);
    // With equal loads the lowest index wins, so two opens on three idle workers take 0 and 1.
    EXPECT_EQ(a->worker_index, 0);
    EXPECT_EQ(b->worker_index, 1);
    // PickWorker also counts the pick as load: after it returns 2 the loads are 1, 1, 1, and the
    // next call gives 0.
    EXPECT_EQ(writer.PickWorker(), 2);  // the only one without an entry
    EXPECT_EQ(writer.PickWorker(), 0);  // all equal again: the lowest index
    writer.Close(a);
    // Worker 0 had a load of 2, one from the entry and one from the pick above. Closing the entry
    // takes off one, once the worker has run the close.
    ASSERT_TRUE(WaitUntil([&] { return writer.load(0) == 1; }));
    EXPECT_EQ(writer.load(1), 1);
}

TEST(AsyncFile, WritesCompleteAtTheSizeAndIgnoreLaterPieces) {
    TempDir dir;
    // Declared before the writer, so it is destroyed after it and outlives the workers that call
    // it.
    Notices notices;
    async_write writer;
    writer.set_handler(&notices);
    ASSERT_TRUE(writer.Init(1, kChunk, dir.path().c_str()));
    const auto bytes = Pattern(10);
    FileId id = IdOf(bytes.size(), 7);
    WriteFileEntry* e = writer.Open(id);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(writer.IsOpen(id));
    // 4 + 6 reaches the size of 10, so the first write reports kWritten and the second kComplete.
    EXPECT_TRUE(writer.Write(e, bytes.data(), 4));
    EXPECT_TRUE(writer.Write(e, bytes.data() + 4, 6));
    EXPECT_TRUE(writer.Write(e, bytes.data(), 3));  // past the size: the stream is closed
    // A piece over the chunk size is refused in the call itself, whereas the late piece above is
    // accepted and then produces no notice.
    EXPECT_FALSE(writer.Write(e, bytes.data(), kChunk + 1));
    writer.Close(e);  // runs after every write above
    // One worker runs the queue in order, so once the close is done the late piece has been
    // handled too. Only then does a count of exactly two notices prove anything.
    ASSERT_TRUE(WaitUntil([&] { return writer.open_count() == 0; }));
    auto list = notices.WaitFor(2);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].kind, async_write_event::kWritten);
    EXPECT_EQ(list[1].kind, async_write_event::kComplete);
    EXPECT_EQ(ReadBytes(dir / FingerprintName(id.fingerprint)), bytes);
}

TEST(AsyncFile, CloseRunsAfterQueuedWorkAndCanDiscard) {
    TempDir dir;
    for (bool discard : {false, true}) {
        async_write writer;
        ASSERT_TRUE(writer.Init(1, kChunk, dir.path().c_str()));
        const auto bytes = Pattern(3 * kChunk);
        // The size is one byte more than will be written, so the file never completes and stays at
        // the entry's own path.
        FileId id = IdOf(bytes.size() + 1, discard ? 2 : 1);  // never complete
        WriteFileEntry* e = writer.Open(id);
        ASSERT_NE(e, nullptr);
        // Copied before Close, since the entry is not to be read after it.
        std::string path = e->path;
        // Pieces start at 0, 8192 and 16384. Comparing the whole file later shows that they were
        // all written before the close, and in order.
        for (int i = 0; i < 3; ++i) writer.Write(e, bytes.data() + i * kChunk, kChunk);
        writer.Close(e, discard);
        ASSERT_TRUE(WaitUntil([&] { return writer.open_count() == 0; }));
        EXPECT_FALSE(writer.IsOpen(id));
        if (discard)
            EXPECT_FALSE(FileExists(path));
        else
            EXPECT_EQ(ReadBytes(path), bytes);
    }
}

TEST(AsyncFile, ReadsReportCountsAndShortReads) {
    TempDir dir;
    const auto bytes = Pattern(kChunk + 100);
    WriteBytes(dir / "doc", bytes);
    Notices notices;
    async_read reader;
    reader.set_handler(&notices);
    ASSERT_TRUE(reader.Init(1, kChunk, nullptr));
    EXPECT_EQ(reader.Open(IdOf(1, 1), dir / "missing"), nullptr);
    EXPECT_EQ(reader.Open(IdOf(1, 1), dir.path()), nullptr);  // a folder is no document
    ReadFileEntry* e = reader.Open(IdOf(bytes.size(), 1), dir / "doc");
    ASSERT_NE(e, nullptr);
    // Refused in the call, so it adds no notice and the three below are the whole list.
    EXPECT_FALSE(reader.Read(e, 0, kChunk + 1));
    EXPECT_TRUE(reader.Read(e, 0, kChunk));
    EXPECT_TRUE(reader.Read(e, kChunk, kChunk));      // 100 bytes remain
    // The offset is 8 GiB. Cut to 32 bits it would be 0, and the read would wrongly return the
    // first 8192 bytes instead of none.
    EXPECT_TRUE(reader.Read(e, 1ull << 33, kChunk));  // beyond 4 GiB: nothing there
    auto list = notices.WaitFor(3);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].result, kChunk);
    EXPECT_EQ(list[0].bytes, std::vector<uint8_t>(bytes.begin(), bytes.begin() + kChunk));
    EXPECT_EQ(list[1].result, 100);
    EXPECT_EQ(list[2].result, 0);
    for (const auto& n : list) EXPECT_EQ(n.kind, async_read_event::kReadDone);
    std::string path = e->path;
    reader.Close(e);
    // Close is queued to the worker, so the descriptor goes away some time after the call returns.
    ASSERT_TRUE(WaitUntil([&] { return OpenDescriptorsOf(path) == 0; }));
}

TEST(AsyncFile, TwinEntriesKeepTheTableKey) {
    TempDir dir;
    async_write writer;
    ASSERT_TRUE(writer.Init(1, kChunk, dir.path().c_str()));
    FileId id = IdOf(100, 9);
    // Both entries have the same id and differ only in name. The table must keep the id until the
    // last of them is closed.
    WriteFileEntry* first = writer.Open(id, "one");
    WriteFileEntry* second = writer.Open(id, "two");
    ASSERT_TRUE(first && second);
    writer.Close(first);
    ASSERT_TRUE(WaitUntil([&] { return writer.open_count() == 1; }));
    // Closing the first entry must not remove the key that the second one still needs.
    EXPECT_TRUE(writer.IsOpen(id));
    writer.Close(second);
    ASSERT_TRUE(WaitUntil([&] { return writer.open_count() == 0; }));
    EXPECT_FALSE(writer.IsOpen(id));
}

TEST(AsyncFile, StopClosesOpenFilesAndRefusesMore) {
    TempDir dir;
    WriteBytes(dir / "doc", Pattern(100));
    async_read reader;
    ASSERT_TRUE(reader.Init(2, kChunk, nullptr));
    // One file opened under two ids gives two entries, each with its own descriptor.
    ASSERT_NE(reader.Open(IdOf(100, 1), dir / "doc"), nullptr);
    ASSERT_NE(reader.Open(IdOf(100, 2), dir / "doc"), nullptr);
    EXPECT_EQ(OpenDescriptorsOf(dir / "doc"), 2);
    reader.Stop();
    // No waiting here: when Stop returns, the entries are gone and the descriptors closed.
    EXPECT_EQ(reader.open_count(), 0u);
    EXPECT_EQ(OpenDescriptorsOf(dir / "doc"), 0);
    EXPECT_EQ(reader.Open(IdOf(100, 3), dir / "doc"), nullptr);
    // A stopped reader has no worker to offer, and -1 says so.
    EXPECT_EQ(reader.PickWorker(), -1);
}

}  // namespace
