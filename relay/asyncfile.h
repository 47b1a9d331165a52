// File input and output on worker threads, so that no network thread waits on the disk:
// `async_read` serves uploads, `async_write` fills the document cache. Each keeps its open files
// in a list and in a table keyed by their FileId, and reports finished work through a callback
// interface on the worker's thread.
//
// An entry is used by one worker at a time: its reads or writes run in posting order, and Close
// runs after the work that was posted before it, so a notice never names an entry that is gone.
// Notices for work posted before Close still arrive; the owner tells them apart by the entry.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "common/fingerprint.h"
#include "common/workthread.h"

// Chunk sizes the workers accept: above 1 KiB, at most 16 MiB.
inline constexpr uint32_t kAsyncMinChunk = 1024;
inline constexpr uint32_t kAsyncMaxChunk = 16u << 20;
// Entries made at start-up; more are made when a burst needs them.
inline constexpr size_t kAsyncEntryPoolSize = 8;
// Work items per worker, and the table's expected count per worker.
inline constexpr size_t kAsyncItemsPerWorker = 64;
inline constexpr uint32_t kAsyncTablePerWorker = 48;

// What every open file has, whichever way it is used.
struct AsyncFileEntry {
    AsyncFileEntry* next = nullptr;  // open list, circular
    AsyncFileEntry* prev = nullptr;
    FileId id;
    std::array<uint8_t, kFileIdSize> key{};  // the table key: this entry's own copy of the id
    bool in_table = false;                   // another open entry of the same id may hold the key
    std::string path;                        // the file that was opened
    WorkThread* worker = nullptr;
    int worker_index = -1;
};

struct ReadFileEntry : AsyncFileEntry {
    int fd = -1;              // read-only; -1 once closed
    uint64_t bytes_read = 0;  // changed on the worker's thread only
};

struct WriteFileEntry : AsyncFileEntry {
    FILE* stream = nullptr;      // created or truncated; null once closed
    uint64_t bytes_written = 0;  // changed on the worker's thread only
};

// The data area of a read item; the chunk buffer follows it.
struct ReadRequest {
    uint64_t offset;
    uint32_t length;
    int32_t result;  // bytes read, -1 on error
    uint32_t op;
    uint32_t reserved;
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};
static_assert(sizeof(ReadRequest) == 24);

// The data area of a write item; the bytes follow it.
struct WriteRequest {
    uint32_t written;  // the result
    uint32_t length;
    uint32_t op;
    uint32_t discard;  // close: remove the file as well
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};
static_assert(sizeof(WriteRequest) == 16);

class async_read_event {
public:
    enum Kind : int { kReadDone = 2 };
    virtual ~async_read_event() = default;
    // On the worker's thread; `request` holds the bytes and the count during the call only.
    virtual void on_read_done(int kind, ReadFileEntry* entry, const ReadRequest* request) = 0;
};

class async_write_event {
public:
    enum Kind : int {
        kWritten = 0,   // a piece was written; the file is not complete
        kComplete = 1,  // the bytes written reached the FileId size; the file is closed
        kFailed = 2,    // a write or the closing flush failed; the file is closed
    };
    virtual ~async_write_event() = default;
    virtual void on_write_done(int kind, WriteFileEntry* entry, const WriteRequest* request) = 0;
};

// Workers, open list, open table and entry pool shared by the reader and the writer.
class AsyncFileCore;

class async_read : public CWorkItemCall {
public:
    async_read();
    ~async_read() override;
    async_read(const async_read&) = delete;
    async_read& operator=(const async_read&) = delete;

    void set_handler(async_read_event* handler) { handler_ = handler; }
    // False for fewer than 1 worker, a chunk of 1024 bytes or less (or above kAsyncMaxChunk),
    // or a folder that is not and cannot be made a directory. A running reader is stopped first.
    bool Init(int workers, uint32_t chunk, const char* folder);
    // Opens a regular file read-only; null when it cannot be opened or after Stop.
    ReadFileEntry* Open(const FileId& id, const std::string& path);
    // Posts a read of up to `length` bytes (at most the chunk) at `offset`.
    bool Read(ReadFileEntry* entry, uint64_t offset, uint32_t length);
    // Closes the file after the reads posted before; the entry must not be used afterwards.
    void Close(ReadFileEntry* entry);
    void Stop();

    // The worker with the smallest load (lowest index among equals), whose load then rises;
    // -1 without workers.
    int PickWorker();
    uint32_t chunk() const;
    size_t open_count() const;
    bool IsOpen(const FileId& id) const;
    int load(int index) const;  // entries assigned to a worker

    void DoWork(WorkThread* worker, uintptr_t target, void* data, size_t size) override;

private:
    std::unique_ptr<AsyncFileCore> core_;
    std::atomic<async_read_event*> handler_{nullptr};
};

class async_write : public CWorkItemCall {
public:
    async_write();
    ~async_write() override;
    async_write(const async_write&) = delete;
    async_write& operator=(const async_write&) = delete;

    void set_handler(async_write_event* handler) { handler_ = handler; }
    bool Init(int workers, uint32_t chunk, const char* folder);
    // Creates or truncates the file for binary writing (mode 0600, never through a symbolic
    // link); `exclusive` creates it only when no file of that name exists. With a folder the
    // file is the folder and `name`, or the fingerprint's 40 digits when `name` is empty; null
    // on failure.
    WriteFileEntry* Open(const FileId& id, const std::string& name = {}, bool exclusive = false);
    // Copies the bytes into an item and posts it; false above the chunk size or after Stop.
    bool Write(WriteFileEntry* entry, const uint8_t* bytes, uint32_t length);
    // Closes the file after the writes posted before; with `discard` the file is removed too.
    void Close(WriteFileEntry* entry, bool discard = false);
    void Stop();

    // The worker with the smallest load (lowest index among equals), whose load then rises;
    // -1 without workers.
    int PickWorker();
    uint32_t chunk() const;
    size_t open_count() const;
    bool IsOpen(const FileId& id) const;
    int load(int index) const;  // entries assigned to a worker

    void DoWork(WorkThread* worker, uintptr_t target, void* data, size_t size) override;

private:
    std::unique_ptr<AsyncFileCore> core_;
    std::atomic<async_write_event*> handler_{nullptr};
};
