#include "common/hashtable.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

const uint32_t kSizes[26] = {53,       97,        193,       389,       769,      1543,
                             3079,     6151,      12289,     24593,     49157,    98317,
                             196613,   393241,    786433,    1572869,   3145739,  6291469,
                             12582917, 25165843,  50331653,  100663319, 201326611, 402653189,
                             805306457, 1610612741};
const int kLastIndex = 25;
const uint32_t kMaxExpected = 1610612741u;
const float kLoadLimit = 0.65f;

// A slot is free while its first hash is 0 (the hashes never make 0 of it). A removed entry
// leaves a marker: first hash 0 and this length, which no free slot has (they are zero-filled).
constexpr int kRemovedMark = -1;

// 32 bytes: two slots to a cache line. The table's reach is its slot array, so its size decides
// how much of a lookup waits on memory and, when the table grows, how many fresh pages the new
// array costs.
struct HashSlot {
    uint32_t h1, h2, h3;
    int key_length;
    const void* key;
    void* value;
};
static_assert(sizeof(HashSlot) == 32);

bool IsUsed(const HashSlot& slot) {
    return slot.h1 != 0;
}
bool IsRemoved(const HashSlot& slot) {
    return slot.h1 == 0 && slot.key_length == kRemovedMark;
}

bool OverLimit(uint64_t load, uint32_t size) {
    return static_cast<double>(load) > static_cast<double>(kLoadLimit) * size;
}

}  // namespace

struct HashTable {
    HashSlot* slots;
    void (*hash)(const void*, int, uint32_t*);
    uint32_t count;    // occupied slots
    uint32_t deleted;  // removal markers, counted toward the load limit
    int size_index;
    uint64_t size_reciprocal;  // for the remainder by the size without a division
};

extern "C" void hash_keys(const void* key, int key_length, uint32_t out[3]) {
    const signed char* p = static_cast<const signed char*>(key);
    uint32_t h1 = 0, h2 = 5381, h3 = 1315423911u;
    for (int i = 0; i < key_length; ++i) {
        uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(p[i]));
        h1 = h1 * 33u + c;
        h2 = h2 * 31u + c;
        h3 ^= (h3 << 5) + c + (h3 >> 2);
    }
    out[0] = h1 ? h1 : 1;
    out[1] = h2;
    out[2] = h3;
}

namespace {

uint32_t SizeOf(const HashTable* t) { return kSizes[t->size_index]; }

// The remainder of a 32-bit value by a 32-bit size through a 64-bit reciprocal, exact for every
// value and size (Lemire, Kaser and Kurz, "Faster remainder by direct computation", 2019): a
// lookup's probes cost a multiplication each instead of a division.
uint64_t Reciprocal(uint32_t size) {
    return UINT64_MAX / size + 1;
}
uint32_t Remainder(uint32_t value, uint64_t reciprocal, uint32_t size) {
    const uint64_t low = reciprocal * value;
    return static_cast<uint32_t>((static_cast<unsigned __int128>(low) * size) >> 64);
}

void SetSizeIndex(HashTable* t, int index) {
    t->size_index = index;
    t->size_reciprocal = Reciprocal(kSizes[index]);
}

// The i-th slot of the probe sequence: (first hash + i * i) modulo 2^32, then modulo the size.
uint32_t Probe(const HashTable* t, uint32_t h1, uint32_t i) {
    return Remainder(h1 + i * i, t->size_reciprocal, SizeOf(t));
}

// Walks the key's probe sequence over the (size + 1) / 2 slots it can reach (for a prime size,
// i * i and (size - i) * (size - i) meet the same slot, so further steps only repeat). Returns the slot holding the key,
// or -1; `insert_at` gets the first reusable slot seen (free or deleted), or -1 when the walk
// ran out of steps without one.
long Find(const HashTable* t, const uint32_t h[3], long* insert_at) {
    uint32_t size = SizeOf(t);
    uint32_t reach = (size + 1) / 2;
    if (insert_at) *insert_at = -1;
    for (uint32_t i = 0; i < reach; ++i) {
        uint32_t s = Probe(t, h[0], i);
        const HashSlot& slot = t->slots[s];
        if (!IsUsed(slot)) {
            if (insert_at && *insert_at < 0) *insert_at = s;
            if (IsRemoved(slot)) continue;
            return -1;
        }
        if (slot.h1 == h[0] && slot.h2 == h[1] && slot.h3 == h[2]) return s;
    }
    return -1;
}

// Places every entry of `old` into a fresh array of kSizes[index], moving to larger sizes when a
// walk cannot place an entry. False (table unchanged) when memory or sizes run out.
bool Rebuild(HashTable* t, int index) {
    for (; index <= kLastIndex; ++index) {
        uint32_t size = kSizes[index];
        HashSlot* fresh = static_cast<HashSlot*>(std::calloc(size, sizeof(HashSlot)));
        if (!fresh) return false;
        HashTable trial{fresh, t->hash, 0, 0, index, Reciprocal(size)};
        bool placed = true;
        uint32_t old_size = SizeOf(t);
        for (uint32_t s = 0; s < old_size && placed; ++s) {
            const HashSlot& slot = t->slots[s];
            if (!IsUsed(slot) || slot.key == nullptr) continue;
            uint32_t h[3];
            t->hash(slot.key, slot.key_length, h);
            long at;
            if (Find(&trial, h, &at) >= 0) continue;  // same identity twice: keep the first
            if (at < 0) {
                placed = false;
                break;
            }
            fresh[at] = HashSlot{h[0], h[1], h[2], slot.key_length, slot.key, slot.value};
            ++trial.count;
        }
        if (placed) {
            std::free(t->slots);
            t->slots = fresh;
            t->count = trial.count;
            t->deleted = 0;
            SetSizeIndex(t, index);
            return true;
        }
        std::free(fresh);
    }
    return false;
}

}  // namespace

extern "C" HashTable* hash_init(uint32_t expected_count) {
    if (expected_count > kMaxExpected) return nullptr;
    uint64_t quotient = static_cast<uint64_t>(expected_count / static_cast<double>(kLoadLimit));
    int index = -1;
    for (int i = 0; i <= kLastIndex; ++i) {
        if (kSizes[i] > quotient) {
            index = i;
            break;
        }
    }
    if (index <= 0) index = 1;
    HashTable* t = static_cast<HashTable*>(std::malloc(sizeof(HashTable)));
    if (!t) return nullptr;
    t->slots = static_cast<HashSlot*>(std::calloc(kSizes[index], sizeof(HashSlot)));
    if (!t->slots) {
        std::free(t);
        return nullptr;
    }
    t->hash = hash_keys;
    t->count = 0;
    t->deleted = 0;
    SetSizeIndex(t, index);
    return t;
}

extern "C" int hash_add(HashTable* t, const void* key, int key_length, void* value) {
    if (!key) return -2;
    if (OverLimit(t->count, SizeOf(t))) {
        if (t->size_index >= kLastIndex || !Rebuild(t, t->size_index + 1)) return -1;
    } else if (OverLimit(uint64_t(t->count) + t->deleted, SizeOf(t))) {
        // Removal markers filled the table: clear them at the same size (or larger if need be).
        if (!Rebuild(t, t->size_index)) return -1;
    }
    uint32_t h[3];
    t->hash(key, key_length, h);
    for (;;) {
        long at;
        if (Find(t, h, &at) >= 0) return -3;
        if (at >= 0) {
            HashSlot& slot = t->slots[at];
            if (IsRemoved(slot)) --t->deleted;
            slot = HashSlot{h[0], h[1], h[2], key_length, key, value};
            ++t->count;
            return 0;
        }
        // Every slot the probe sequence reaches is taken: grow and walk again.
        if (t->size_index >= kLastIndex || !Rebuild(t, t->size_index + 1)) return -1;
    }
}

extern "C" void* hash_get(HashTable* t, const void* key, int key_length) {
    if (!t || !key) return nullptr;
    uint32_t h[3];
    t->hash(key, key_length, h);
    long s = Find(t, h, nullptr);
    return s >= 0 ? t->slots[s].value : nullptr;
}

extern "C" void* hash_remove(HashTable* t, const void* key, int key_length) {
    if (!t || !key) return nullptr;
    uint32_t h[3];
    t->hash(key, key_length, h);
    long s = Find(t, h, nullptr);
    if (s < 0) return nullptr;
    HashSlot& slot = t->slots[s];
    void* value = slot.value;
    // A marker rather than a free slot keeps later entries of the probe sequence reachable.
    slot = HashSlot{0, 0, 0, kRemovedMark, nullptr, nullptr};
    --t->count;
    ++t->deleted;
    return value;
}

extern "C" void hash_destroy(HashTable* t, int free_values, hash_value_fn callback, void* user) {
    if (!t) return;
    if (t->slots && free_values) {
        uint32_t size = SizeOf(t);
        for (uint32_t s = 0; s < size; ++s) {
            HashSlot& slot = t->slots[s];
            if (!IsUsed(slot) || !slot.value) continue;
            if (callback) callback(slot.value, user);
            std::free(slot.value);
            slot.value = nullptr;
        }
    }
    std::free(t->slots);
    std::free(t);
}

extern "C" uint32_t hash_size(const HashTable* t) { return t ? SizeOf(t) : 0; }
extern "C" uint32_t hash_count(const HashTable* t) { return t ? t->count : 0; }
