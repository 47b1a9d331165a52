/*
 * Holds all records of one small file in memory and rewrites the whole file on each change.
 * recstore_open either writes an empty file or reads and parses an existing one; reads are then
 * answered from memory. recstore_putItem appends in memory, calls Save and takes the record back
 * if that fails, so memory and file keep the same records. Nothing here locks, so callers sharing
 * a handle between threads must serialize their calls.
 */
#include "common/recstore.h"

#include <cstring>
#include <memory>
#include <vector>

#include "platform/wholefile.h"
#include "proto/bytes.h"

struct RecStore {
    std::string path;
    bool writable = false;
    bool private_file = false;
    std::vector<std::vector<uint8_t>> items;
};

namespace {

constexpr uint8_t kMagic[4] = {'K', 'R', 'E', 'C'};
constexpr uint16_t kVersion = 1;

// Accepts the bytes only if they are consumed exactly. On failure the items may be partly filled,
// so the caller must discard them.
bool Parse(const std::vector<uint8_t>& bytes, std::vector<std::vector<uint8_t>>* items) {
    ByteReader r(bytes.data(), bytes.size());
    uint8_t magic[4];
    r.Bytes(magic, 4);
    const uint16_t version = r.U16();
    // The reserved word is read to move past it; its value is not checked.
    r.U16();
    const uint32_t count = r.U32();
    if (!r.ok() || std::memcmp(magic, kMagic, 4) != 0 || version != kVersion) return false;
    // Each record needs at least its length word.
    if (count > r.remaining() / 4) return false;
    items->clear();
    items->reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t length = r.U32();
        // The length must be known to fit before cursor() + length is formed.
        if (!r.ok() || length > kRecStoreMaxItem || length > r.remaining()) return false;
        items->emplace_back(r.cursor(), r.cursor() + length);
        r.Skip(length);
    }
    return r.ok() && r.remaining() == 0;
}

// Must agree with what Save writes: records of 10 and 20 bytes give 12 + 14 + 24 = 50.
size_t FileSizeOf(const std::vector<std::vector<uint8_t>>& items) {
    size_t size = kRecStoreHeaderSize;
    for (const auto& item : items) size += 4 + item.size();
    return size;
}

bool Save(const RecStore& store) {
    std::vector<uint8_t> bytes(FileSizeOf(store.items));
    ByteWriter w(bytes.data(), bytes.size());
    w.Bytes(kMagic, 4);
    w.U16(kVersion);
    w.U16(0);
    w.U32(static_cast<uint32_t>(store.items.size()));
    for (const auto& item : store.items) {
        w.U32(static_cast<uint32_t>(item.size()));
        w.Bytes(item.data(), item.size());
    }
    // The buffer was sized in advance, so any difference means the layout and FileSizeOf disagree,
    // and nothing is written.
    if (!w.ok() || w.pos() != bytes.size()) return false;
    return WriteFileAtomically(store.path, bytes.data(), bytes.size(), store.private_file);
}

}  // namespace

RecStore* recstore_open(const std::string& path, int mode) {
    const bool private_file = (mode & kRecStorePrivate) != 0;
    // With the private bit removed, any other unknown bit puts the mode outside the range tested
    // next: 0x101 becomes 1, while 0x201 is refused.
    mode &= ~kRecStorePrivate;
    if (path.empty() || mode < kRecStoreRead || mode > kRecStoreAppend) return nullptr;
    auto store = std::make_unique<RecStore>();
    store->path = path;
    store->private_file = private_file;
    store->writable = mode != kRecStoreRead;
    if (mode == kRecStoreCreate) {
        if (!Save(*store)) return nullptr;
    } else {
        std::vector<uint8_t> bytes;
        // Append needs the old records in memory as well, since every later write replaces the
        // whole file.
        if (!ReadWholeFile(path, kRecStoreMaxFile, &bytes) || !Parse(bytes, &store->items)) return nullptr;
    }
    return store.release();
}

int recstore_getCount(const RecStore* store) {
    return store ? static_cast<int>(store->items.size()) : 0;
}

int recstore_getItem(const RecStore* store, int index, const uint8_t** record) {
    if (record) *record = nullptr;
    if (!store || !record || index < 0 || static_cast<size_t>(index) >= store->items.size())
        return 0;
    // The pointer survives later additions: when the outer vector grows, the inner vectors are
    // moved and keep their buffers.
    const auto& item = store->items[static_cast<size_t>(index)];
    *record = item.data();
    return static_cast<int>(item.size());
}

bool recstore_putItem(RecStore* store, const void* record, size_t length) {
    if (!store || !store->writable || !record || length == 0 || length > kRecStoreMaxItem)
        return false;
    // Keeps the file within the size that recstore_open agrees to read back.
    if (FileSizeOf(store->items) + 4 + length > kRecStoreMaxFile) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(record);
    store->items.emplace_back(bytes, bytes + length);
    if (Save(*store)) return true;
    // Without this, the next successful write would also store the record that was reported as
    // failed.
    store->items.pop_back();
    return false;
}

void recstore_close(RecStore* store) {
    // Nothing needs flushing, as each accepted record was written when it was added.
    delete store;
}
