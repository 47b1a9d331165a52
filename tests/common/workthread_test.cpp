/*
 * Checks how the item pool hands out and counts its memory, then the worker thread that takes its
 * items the same way. A producer gets an item from the worker, fills it and posts it with a
 * target; the worker's thread passes both to Recorder::DoWork, which logs them under a mutex. The
 * tests wait for the queue to empty and stop the worker before they read the log.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/itempool.h"
#include "common/workthread.h"

namespace {

TEST(ItemPool, FifoGrowZeroAndCounts) {
    ItemPool pool;
    // An item size or a count of zero is refused, and the same pool can still be filled
    // afterwards.
    EXPECT_FALSE(pool.Fill(0, 4, 0));
    EXPECT_FALSE(pool.Fill(16, 0, 0));
    ASSERT_TRUE(pool.Fill(32, 8, ItemPool::kGrow));
    EXPECT_EQ(pool.free_count(), 8u);
    std::vector<void*> items;
    for (int i = 0; i < 9; ++i) items.push_back(pool.Get());  // the ninth grows
    for (void* p : items) ASSERT_NE(p, nullptr);
    EXPECT_EQ(pool.free_count(), 0u);
    // A grown item counts as allocated, so "all back" reads free == allocated.
    EXPECT_EQ(pool.allocated_count(), 9u);
    for (void* p : items) pool.Put(p);
    EXPECT_EQ(pool.free_count(), 9u);
    EXPECT_EQ(pool.allocated_count(), 9u);
    // First in, first out: the first put back is the first handed out.
    EXPECT_EQ(pool.Get(), items[0]);
    pool.Put(items[0]);

    ItemPool fixed;
    ASSERT_TRUE(fixed.Fill(24, 1, ItemPool::kZero));
    auto* p = static_cast<uint8_t*>(fixed.Get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(fixed.Get(), nullptr);  // no growing
    // The pool holds a single item, so the next Get returns this same memory, which must come back
    // zeroed in spite of the pattern.
    std::memset(p, 0xAB, 24);
    fixed.Put(p);
    p = static_cast<uint8_t*>(fixed.Get());
    for (int i = 0; i < 24; ++i) ASSERT_EQ(p[i], 0) << i;
    fixed.Put(p);
    // Putting back null is ignored: the count stays at 1.
    fixed.Put(nullptr);
    EXPECT_EQ(fixed.free_count(), 1u);
}

TEST(ItemPool, RawItemsKeepWholeBuffer) {
    ItemPool pool;
    ASSERT_TRUE(pool.Fill(64, 2, ItemPool::kRaw));
    EXPECT_EQ(pool.buffer_size(), 64u);
    void* a = pool.Get();
    // All 64 bytes belong to the caller. Overwriting them must not upset the pool's own
    // bookkeeping, which the free count and the next two Gets show.
    std::memset(a, 0x5A, 64);
    pool.Put(a);
    EXPECT_EQ(pool.free_count(), 2u);
    void* b = pool.Get();
    void* c = pool.Get();
    EXPECT_TRUE(b == a || c == a);
    pool.Put(b);
    pool.Put(c);
}

struct Recorder : CWorkItemCall {
    std::mutex lock;
    std::vector<std::pair<uintptr_t, int>> seen;
    void DoWork(WorkThread*, uintptr_t target, void* data, size_t size) override {
        int v;
        // Copying the bytes out makes no assumption about the item's alignment, and the log keeps
        // no pointer to an item.
        std::memcpy(&v, data, sizeof v);
        std::lock_guard<std::mutex> g(lock);
        seen.emplace_back(target, v);
    }
};

TEST(WorkThread, RunsItemsInOrderWithPointerSizedTargets) {
    Recorder rec;
    WorkThread worker;
    worker.SetHandler(&rec);
    ASSERT_TRUE(worker.Init(sizeof(int), 4));
    EXPECT_FALSE(worker.Stop());
    // Posted while stopped: waits for the thread.
    const uintptr_t big = static_cast<uintptr_t>(0x123456789ABCDEF0ull);
    // A hundred items are taken while nothing gives any back, though Init asked for 4, so GetItem
    // has to grow the supply.
    for (int i = 0; i < 100; ++i) {
        void* item = worker.GetItem();
        ASSERT_NE(item, nullptr);
        std::memcpy(item, &i, sizeof i);
        worker.Post(item, big + i);
    }
    ASSERT_TRUE(worker.Start());
    EXPECT_FALSE(worker.Start());
    // Waits at most about 10 seconds (2000 * 5 ms). An empty queue may still leave the last item
    // in work, so the log is read only after Stop.
    for (int spin = 0; spin < 2000 && worker.queued() > 0; ++spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(worker.Stop());
    ASSERT_EQ(rec.seen.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(rec.seen[i].first, big + i);
        EXPECT_EQ(rec.seen[i].second, i);
    }
}

TEST(WorkThread, PostsFromManyThreadsAndStopsPromptly) {
    Recorder rec;
    WorkThread worker;
    worker.SetHandler(&rec);
    ASSERT_TRUE(worker.Init(sizeof(int), 8));
    ASSERT_TRUE(worker.Start());
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&worker, t] {
            // The value carries poster and position: 2007 is the eighth item of poster 2. With i
            // below 1000 the ranges of the posters cannot overlap.
            for (int i = 0; i < 500; ++i) {
                void* item = worker.GetItem();
                int v = t * 1000 + i;
                std::memcpy(item, &v, sizeof v);
                worker.Post(item, static_cast<uintptr_t>(t));
            }
        });
    for (auto& p : posters) p.join();
    for (int spin = 0; spin < 2000 && worker.queued() > 0; ++spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(worker.Stop());
    std::lock_guard<std::mutex> g(rec.lock);
    ASSERT_EQ(rec.seen.size(), 2000u);
    // Starts below zero, so that poster 0's first value, 0, counts as an increase. The order
    // between different posters is left open.
    int last[4] = {-1, -1, -1, -1};
    for (auto& [t, v] : rec.seen) {
        EXPECT_GT(v, last[t]);  // each poster's items keep their order
        last[t] = v;
    }
}

}  // namespace
