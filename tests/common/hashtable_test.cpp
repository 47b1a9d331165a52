/*
 * Checks a hash table that maps byte keys with explicit lengths to untyped pointers, from its hash
 * functions up to its behaviour under heavy load. Small tests pin exact hashes, sizes and result
 * codes. The larger ones build colliding, constantly replaced or very numerous keys and then look
 * every surviving key up again. Values are mostly addresses of the test's own variables, so
 * comparing pointers shows which entry was found.
 */
#include "common/hashtable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

namespace {

// Ties a table's lifetime to a scope. It is destroyed with flag 0 and no callback, because the
// stored values here are addresses of test variables and not heap blocks.
struct Table {
    explicit Table(uint32_t n) : t(hash_init(n)) {}
    ~Table() { hash_destroy(t, 0, nullptr, nullptr); }
    HashTable* t;
};

// The three hashes computed independently of the table's code.
void Reference(const std::string& key, uint32_t out[3]) {
    uint32_t a = 0, b = 5381, c = 1315423911u;
    for (unsigned char byte : key) {
        // Going through signed char turns the byte 0xFF into -1, so a one-byte key "\xff" gives a
        // = 0 * 33 - 1 = 0xFFFFFFFF.
        int32_t v = static_cast<signed char>(byte);
        a = a * 33u + static_cast<uint32_t>(v);
        b = b * 31u + static_cast<uint32_t>(v);
        c ^= (c << 5) + static_cast<uint32_t>(v) + (c >> 2);
    }
    // Only the first hash has 0 replaced by 1; the empty key, which leaves a at 0, shows it.
    out[0] = a ? a : 1;
    out[1] = b;
    out[2] = c;
}

TEST(HashTable, KnownHashVectors) {
    uint32_t h[3];
    hash_keys("abc", 3, h);
    // By hand: 'a' is 97, then 97 * 33 + 98 = 3299, then 3299 * 33 + 99 = 108966.
    EXPECT_EQ(h[0], 108966u);
    EXPECT_EQ(h[1], 160401725u);
    EXPECT_EQ(h[2], 446371745u);
    hash_keys("", 0, h);
    EXPECT_EQ(h[0], 1u);
    EXPECT_EQ(h[1], 5381u);
    EXPECT_EQ(h[2], 1315423911u);
    // Bytes above 0x7F count sign-extended.
    for (std::string key : {std::string("\xff"), std::string("a\x80z"), std::string("long key \xfe")}) {
        uint32_t ref[3];
        Reference(key, ref);
        hash_keys(key.data(), static_cast<int>(key.size()), h);
        EXPECT_EQ(std::vector<uint32_t>(h, h + 3), std::vector<uint32_t>(ref, ref + 3)) << key;
    }
}

TEST(HashTable, InitialSizes) {
    // The size leaves room above the expected count: 100 entries get 193 slots and 1000 get 1543,
    // while small requests share 97.
    const struct {
        uint32_t expected;
        uint32_t size;
    } rows[] = {{0, 97}, {1, 97}, {50, 97}, {63, 97}, {100, 193}, {200, 389}, {1000, 1543}};
    for (auto& row : rows) {
        Table t(row.expected);
        ASSERT_NE(t.t, nullptr);
        EXPECT_EQ(hash_size(t.t), row.size) << row.expected;
    }
    // A request that is too large is refused with nullptr, not met with a smaller table.
    EXPECT_EQ(hash_init(1610612742u), nullptr);
}

TEST(HashTable, AddGetRemoveAndResults) {
    Table t(10);
    int a = 1, b = 2;
    EXPECT_EQ(hash_add(t.t, "k", 1, &a), 0);
    // A second add under the same key is refused with -3, and the lookup after it shows that the
    // first value stays.
    EXPECT_EQ(hash_add(t.t, "k", 1, &b), -3);
    EXPECT_EQ(hash_get(t.t, "k", 1), &a);
    EXPECT_EQ(hash_add(t.t, nullptr, 1, &a), -2);
    EXPECT_EQ(hash_get(t.t, "x", 1), nullptr);
    EXPECT_EQ(hash_remove(t.t, "x", 1), nullptr);
    EXPECT_EQ(hash_count(t.t), 1u);
    EXPECT_EQ(hash_remove(t.t, "k", 1), &a);
    EXPECT_EQ(hash_get(t.t, "k", 1), nullptr);
    EXPECT_EQ(hash_count(t.t), 0u);
    // The empty key is a key like any other.
    EXPECT_EQ(hash_add(t.t, "", 0, &b), 0);
    EXPECT_EQ(hash_get(t.t, "", 0), &b);
}

TEST(HashTable, GrowsAtTheSixtyFifthEntry) {
    Table t(1);
    // All 65 strings exist before the first add, so the vector no longer reallocates and the
    // addresses stored as values stay valid.
    std::vector<std::string> keys;
    for (int i = 0; i < 65; ++i) keys.push_back("key-" + std::to_string(i));
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(hash_add(t.t, keys[i].data(), int(keys[i].size()), &keys[i]), 0);
    EXPECT_EQ(hash_size(t.t), 97u);
    ASSERT_EQ(hash_add(t.t, keys[64].data(), int(keys[64].size()), &keys[64]), 0);
    EXPECT_EQ(hash_size(t.t), 193u);
    // Growing changes the slot count the hashes are reduced by, so each entry has to be found
    // again in the larger table.
    for (auto& k : keys) EXPECT_EQ(hash_get(t.t, k.data(), int(k.size())), &k) << k;
}

// Keys whose first hash meets the same slot walk the same probe path; removing the first must
// leave the later ones reachable.
TEST(HashTable, RemovalKeepsLaterProbeEntriesReachable) {
    std::vector<std::string> same;
    uint32_t want[3];
    hash_keys("k0", 2, want);
    // About one key in 97 shares the slot of "k0", so two turn up soon; the upper bound only keeps
    // a changed hash from looping forever. The modulus is the slot count Table(1) gets.
    for (int i = 1; same.size() < 2 && i < 2000000; ++i) {
        std::string k = "k" + std::to_string(i);
        uint32_t h[3];
        hash_keys(k.data(), int(k.size()), h);
        if (h[0] % 97 == want[0] % 97) same.push_back(k);
    }
    ASSERT_EQ(same.size(), 2u);
    std::string first = "k0";
    Table t(1);
    int v1 = 1, v2 = 2, v3 = 3;
    ASSERT_EQ(hash_add(t.t, first.data(), 2, &v1), 0);
    ASSERT_EQ(hash_add(t.t, same[0].data(), int(same[0].size()), &v2), 0);
    ASSERT_EQ(hash_add(t.t, same[1].data(), int(same[1].size()), &v3), 0);
    EXPECT_EQ(hash_remove(t.t, first.data(), 2), &v1);
    EXPECT_EQ(hash_get(t.t, same[0].data(), int(same[0].size())), &v2);
    // The duplicate check must walk on past the slot freed by "k0". Stopping there would store a
    // second copy, and the removal below would return v1 instead of v3.
    EXPECT_EQ(hash_add(t.t, same[1].data(), int(same[1].size()), &v1), -3);
    EXPECT_EQ(hash_remove(t.t, same[1].data(), int(same[1].size())), &v3);
    EXPECT_EQ(hash_get(t.t, same[0].data(), int(same[0].size())), &v2);
}

// Removal markers must not fill the table until walks never end.
TEST(HashTable, MillionAddRemoveCyclesFinish) {
    // Runs on another thread so that the wait below can notice walks that do not end. The lambda
    // returns bool, so it reports failure by returning false where ASSERT macros would not
    // compile.
    auto run = std::async(std::launch::async, [] {
        Table t(50);
        std::vector<uint32_t> keys(40);
        int value = 0;
        for (uint32_t i = 0; i < 40; ++i) {
            keys[i] = i * 7919u;
            if (hash_add(t.t, &keys[i], 4, &value) != 0) return false;
        }
        for (uint32_t cycle = 0; cycle < 1000000; ++cycle) {
            // The old key is removed before its four bytes are overwritten, since the removal
            // looks them up. New keys start at 1000003, above the largest initial one, 39 * 7919 =
            // 308841, so no add meets a duplicate.
            uint32_t& slot = keys[cycle % 40];
            if (hash_remove(t.t, &slot, 4) != &value) return false;
            slot = 1000003u + cycle;
            if (hash_add(t.t, &slot, 4, &value) != 0) return false;
        }
        for (auto& k : keys)
            if (hash_get(t.t, &k, 4) != &value) return false;
        // The size must still be 97: a million leftover markers may not make a table of 40 entries
        // grow.
        return hash_count(t.t) == 40u && hash_size(t.t) == 97u;
    });
    ASSERT_EQ(run.wait_for(std::chrono::seconds(120)), std::future_status::ready)
        << "add/remove cycles did not finish";
    EXPECT_TRUE(run.get());
}

// Filling past the half of a size that quadratic probing reaches must still place every key.
TEST(HashTable, DenseFillFindsEverything) {
    Table t(1);
    std::vector<uint32_t> keys(20000);
    for (uint32_t i = 0; i < keys.size(); ++i) {
        keys[i] = i * 97u;  // every key's first probe lands on the same slot modulo 97
        ASSERT_EQ(hash_add(t.t, &keys[i], 4, &keys[i]), 0) << i;
    }
    for (auto& k : keys) ASSERT_EQ(hash_get(t.t, &k, 4), &k);
    // Taking out every even index leaves 10000 gaps among the probe paths that the odd-indexed
    // keys are then looked up through.
    for (size_t i = 0; i < keys.size(); i += 2) ASSERT_EQ(hash_remove(t.t, &keys[i], 4), &keys[i]);
    for (size_t i = 1; i < keys.size(); i += 2) ASSERT_EQ(hash_get(t.t, &keys[i], 4), &keys[i]);
    EXPECT_EQ(hash_count(t.t), keys.size() / 2);
}

TEST(HashTable, DestroyFreesValuesThroughCallback) {
    HashTable* t = hash_init(4);
    static const char* keys[] = {"a", "b", "c"};
    for (auto k : keys) ASSERT_EQ(hash_add(t, k, 1, std::malloc(8)), 0);
    int calls = 0;
    // The last argument reaches the callback as its second parameter, which lets a lambda without
    // captures count one call for each of the three entries.
    hash_destroy(
        t, 1, [](void*, void* user) { ++*static_cast<int*>(user); }, &calls);
    EXPECT_EQ(calls, 3);
    // Destroying a null table must be harmless.
    hash_destroy(nullptr, 1, nullptr, nullptr);
}

}  // namespace
