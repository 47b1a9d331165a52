/*
 * Runs file reads and writes on a fixed set of worker threads and reports the results through a
 * handler. Opening a file happens on the caller's thread: the descriptor is opened, an entry is
 * built in pool memory, and registering it ties it to one worker. Later requests are copied into
 * that worker's items with the entry's address as target, and DoWork turns the address back into
 * an entry on the worker's thread. A close travels the same queue, so it frees the entry after the
 * work posted earlier. One mutex guards the open list, the id table and the running flag; a stop
 * clears the flag, joins the workers and then hands back the entries still open.
 */
#include "relay/asyncfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "common/hashtable.h"
#include "common/itempool.h"
#include "common/sysutil.h"
#include "platform/paths.h"

namespace {

// Goes into a request's `op`. DoWork tests for kOpClose alone and treats other values as its read
// or write, so a further operation needs its own branch there.
enum Op : uint32_t { kOpRead = 1, kOpWrite = 2, kOpClose = 3 };

// Opens a regular file without blocking on special files (a FIFO in the cache folder must not
// stall a worker); -1 for anything else. Files it creates are the owner's alone.
int OpenRegular(const std::string& path, int flags) {
    // O_NONBLOCK makes opening a FIFO for reading return at once instead of waiting for a writer,
    // and O_NOCTTY keeps a terminal from becoming the process's controlling one.
    int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat st;
    // The check is made on the descriptor, not the path, so the file tested is the one opened even
    // if the name is replaced in between.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until `length` bytes or the end of the file; -1 on a read error.
int32_t ReadAt(int fd, uint8_t* buffer, uint32_t length, uint64_t offset) {
    // pread takes a signed off_t, so a larger offset would turn negative in the cast.
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return -1;
    uint32_t done = 0;
    // pread may return fewer bytes than asked, so a short count is not yet the end; a return of 0
    // is. For a 100-byte file, 64 bytes at offset 80 give 20, then 0, and the result is 20. At
    // offset 100 the result is 0, not an error.
    while (done < length) {
        ssize_t n = pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    // Fits in int32_t because Read caps the length at the chunk size, which is at most 16 MiB.
    return static_cast<int32_t>(done);
}

}  // namespace

// ---- the shared core

class AsyncFileCore {
public:
    // An empty list is the sentinel pointing at itself, so linking and unlinking need no null
    // tests. A null `next` in an entry therefore means that it is not linked.
    AsyncFileCore() { head_.next = head_.prev = &head_; }
    // The returned entries are ignored here, so their files must already have been closed by the
    // owner's Stop, which both owners' destructors call first.
    ~AsyncFileCore() { StopWorkers(); }

    bool Init(int workers, uint32_t chunk, const char* folder, size_t item_data_size,
              size_t entry_size, CWorkItemCall* handler);
    int PickWorker();
    // Raw memory of the entry size given to Init. The caller constructs the entry in it and must
    // run the destructor before giving it back.
    void* NewEntryMemory() { return entries_.Get(); }
    void FreeEntryMemory(void* memory) { entries_.Put(memory); }
    // Assigns a worker, links the entry and enters it in the table; false when stopped.
    bool Register(AsyncFileEntry* entry);
    // Unlinks the entry, gives its key to another open entry of the same id, lowers the load.
    void Unregister(AsyncFileEntry* entry);
    // Takes an item of the entry's worker, lets `fill` fill it and posts it for the entry.
    template <class F>
    bool Post(AsyncFileEntry* entry, F fill);
    // Stops and drops the workers (their queued items are not run) and the table; the entries
    // that were still open come back unlinked for the caller to close.
    std::vector<AsyncFileEntry*> StopWorkers();

    std::string FileName(const FileId& id, const std::string& name) const;
    bool has_folder() const { return !folder_.empty(); }
    uint32_t chunk() const { return chunk_; }
    size_t open_count() const {
        std::lock_guard<std::mutex> guard(lock_);
        return open_;
    }
    // Answers by id, not by entry: true while some open entry holds the key. After a stop the
    // table is gone and the answer is false.
    bool IsOpen(const FileId& id) const {
        std::lock_guard<std::mutex> guard(lock_);
        if (!table_) return false;
        auto key = FileIdBytes(id);
        return hash_get(table_, key.data(), static_cast<int>(key.size())) != nullptr;
    }
    int load(int index) const {
        std::lock_guard<std::mutex> guard(lock_);
        if (index < 0 || static_cast<size_t>(index) >= workers_.size()) return 0;
        return loads_[index].load();
    }

private:
    mutable std::mutex lock_;  // open list, table, running flag, worker vector
    bool running_ = false;
    AsyncFileEntry head_;  // sentinel of the circular open list
    size_t open_ = 0;
    HashTable* table_ = nullptr;
    ItemPool entries_;
    std::vector<std::unique_ptr<WorkThread>> workers_;
    // Parallel to workers_: loads_[i] counts the open entries assigned to workers_[i], not their
    // queued requests. It is a plain array because atomics cannot be moved as a vector would need.
    std::unique_ptr<std::atomic<int>[]> loads_;
    uint32_t chunk_ = 0;
    std::string folder_;
};

bool AsyncFileCore::Init(int workers, uint32_t chunk, const char* folder, size_t item_data_size,
                         size_t entry_size, CWorkItemCall* handler) {
    // The lower bound is exclusive and the upper inclusive: a chunk of 1024 is refused, while 1025
    // and 16777216 are accepted.
    if (workers < 1 || chunk <= kAsyncMinChunk || chunk > kAsyncMaxChunk) return false;
    std::string dir = folder ? NormalizeSeparators(folder) : std::string();
    if (!dir.empty()) {
        if (!IsDirectory(dir)) MakeDirs(dir);
        if (!IsDirectory(dir)) return false;
    }
    HashTable* table = hash_init(kAsyncTablePerWorker * static_cast<uint32_t>(workers));
    if (!table) return false;
    if (!entries_.Fill(entry_size, kAsyncEntryPoolSize, ItemPool::kRaw | ItemPool::kGrow)) {
        hash_destroy(table, 0, nullptr, nullptr);
        return false;
    }

    // The workers are gathered in a local vector and published after the last has started. If the
    // third of four fails, the first two are stopped, the table is destroyed and running_ stays
    // false, so Open keeps returning null.
    std::vector<std::unique_ptr<WorkThread>> started;
    for (int i = 0; i < workers; ++i) {
        auto worker = std::make_unique<WorkThread>();
        // Set before Start, so that the thread has its handler from its first item.
        worker->SetHandler(handler);
        if (!worker->Init(item_data_size, kAsyncItemsPerWorker) || !worker->Start()) {
            for (auto& w : started) w->Stop();
            hash_destroy(table, 0, nullptr, nullptr);
            return false;
        }
        started.push_back(std::move(worker));
    }

    std::lock_guard<std::mutex> guard(lock_);
    folder_ = dir;
    chunk_ = chunk;
    table_ = table;
    workers_ = std::move(started);
    loads_ = std::make_unique<std::atomic<int>[]>(workers_.size());
    for (size_t i = 0; i < workers_.size(); ++i) loads_[i] = 0;
    running_ = true;
    return true;
}

int AsyncFileCore::PickWorker() {
    // Choosing and counting happen under one lock, so two simultaneous opens cannot both act on
    // the same old loads. With loads 2, 1, 1 the strict comparison picks index 1, making them 2,
    // 2, 1, and the next call picks index 2.
    std::lock_guard<std::mutex> guard(lock_);
    if (workers_.empty()) return -1;
    int best = 0;
    for (size_t i = 1; i < workers_.size(); ++i)
        if (loads_[i].load() < loads_[best].load()) best = static_cast<int>(i);
    loads_[best].fetch_add(1);
    return best;
}

bool AsyncFileCore::Register(AsyncFileEntry* entry) {
    // PickWorker locks the same non-recursive mutex, so it must return before the guard below is
    // taken. A stop can slip in between the two, hence the renewed check; if the workers still
    // exist, the load just taken is given back.
    int index = PickWorker();
    std::lock_guard<std::mutex> guard(lock_);
    if (!running_ || index < 0 || static_cast<size_t>(index) >= workers_.size()) {
        if (index >= 0 && static_cast<size_t>(index) < workers_.size()) loads_[index].fetch_sub(1);
        return false;
    }
    entry->worker_index = index;
    entry->worker = workers_[index].get();
    // Linked at the tail, just before the sentinel, so the list runs from the oldest open entry to
    // the newest.
    entry->prev = head_.prev;
    entry->next = &head_;
    head_.prev->next = entry;
    head_.prev = entry;
    ++open_;
    // A failed add does not fail the open: requests reach the entry by pointer, and the table
    // serves IsOpen alone. The flag records who holds the key, so that Unregister removes it for
    // that entry only.
    entry->in_table =
        hash_add(table_, entry->key.data(), static_cast<int>(entry->key.size()), entry) == 0;
    return true;
}

void AsyncFileCore::Unregister(AsyncFileEntry* entry) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!entry->next) return;  // already unlinked by a stop
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
    entry->next = entry->prev = nullptr;
    --open_;
    // If A and B are open under one id and A holds the key, closing A removes it and the loop
    // enters B, so IsOpen stays true. If B closes first, its flag is false and the table is left
    // alone.
    if (entry->in_table && table_) {
        const int length = static_cast<int>(entry->key.size());
        hash_remove(table_, entry->key.data(), length);
        entry->in_table = false;
        // The key is the entry's own copy, so a twin that stays open re-enters under its own.
        for (AsyncFileEntry* e = head_.next; e != &head_; e = e->next) {
            if (e->key == entry->key) {
                e->in_table = hash_add(table_, e->key.data(), length, e) == 0;
                break;
            }
        }
    }
    // During a stop the workers are joined before workers_ is cleared, so a close that is still
    // running finds its load counter here.
    if (entry->worker_index >= 0 && static_cast<size_t>(entry->worker_index) < workers_.size())
        loads_[entry->worker_index].fetch_sub(1);
}

template <class F>
bool AsyncFileCore::Post(AsyncFileEntry* entry, F fill) {
    if (!entry) return false;
    // The running test and the queueing share one lock, so nothing can be queued once StopWorkers
    // has cleared the flag. `fill` runs under this lock too and must not call back into the core.
    std::lock_guard<std::mutex> guard(lock_);
    if (!running_ || !entry->worker) return false;
    void* item = entry->worker->GetItem();
    if (!item) return false;
    fill(item);
    // The base pointer is sent as an integer and DoWork casts it straight to the derived entry.
    // This needs AsyncFileEntry to stay the first, non-virtual base of an entry type without
    // virtual functions, so that both share one address.
    return entry->worker->Post(item, reinterpret_cast<uintptr_t>(entry));
}

std::vector<AsyncFileEntry*> AsyncFileCore::StopWorkers() {
    std::vector<WorkThread*> workers;
    {
        std::lock_guard<std::mutex> guard(lock_);
        running_ = false;  // nothing is posted from here on
        for (auto& w : workers_) workers.push_back(w.get());
    }
    // Joined without the lock: a worker may be closing an entry, which takes it.
    for (WorkThread* w : workers) w->Stop();

    // With the workers joined, no thread is using an entry for file work any more, so each can be
    // unlinked and handed over. Clearing `worker` makes Post refuse it. A second stop finds no
    // workers and an empty list and returns nothing.
    std::vector<AsyncFileEntry*> open;
    std::lock_guard<std::mutex> guard(lock_);
    while (head_.next != &head_) {
        AsyncFileEntry* e = head_.next;
        head_.next = e->next;
        e->next->prev = &head_;
        e->next = e->prev = nullptr;
        e->in_table = false;
        e->worker = nullptr;
        e->worker_index = -1;
        open.push_back(e);
    }
    open_ = 0;
    if (table_) hash_destroy(table_, 0, nullptr, nullptr);
    table_ = nullptr;
    workers_.clear();  // their queued items are dropped with them
    loads_.reset();
    return open;
}

// Without a folder the name is the path itself. With one, an empty name falls back to a name made
// from the fingerprint.
std::string AsyncFileCore::FileName(const FileId& id, const std::string& name) const {
    if (folder_.empty()) return NormalizeSeparators(name);
    return JoinPath(folder_, name.empty() ? FingerprintName(id.fingerprint) : name);
}

// ---- reader

async_read::async_read() : core_(std::make_unique<AsyncFileCore>()) {}

async_read::~async_read() {
    // Joins the workers while this object is still whole, since they call its DoWork and read
    // handler_.
    Stop();
}

bool async_read::Init(int workers, uint32_t chunk, const char* folder) {
    // Destroys the entries of the earlier run, so pointers obtained before a new Init are no
    // longer valid.
    Stop();
    // An item holds the request header and a full chunk behind it: with a chunk of 65536, 24 +
    // 65536 = 65560 bytes.
    return core_->Init(workers, chunk, folder, sizeof(ReadRequest) + chunk, sizeof(ReadFileEntry),
                       this);
}

ReadFileEntry* async_read::Open(const FileId& id, const std::string& path) {
    // With a folder set, `path` is ignored and the file is found by its fingerprint name.
    std::string name = core_->FileName(id, core_->has_folder() ? std::string() : path);
    int fd = OpenRegular(name, O_RDONLY);
    if (fd < 0) return nullptr;
    void* memory = core_->NewEntryMemory();
    if (!memory) {
        close(fd);
        return nullptr;
    }
    auto* entry = new (memory) ReadFileEntry;
    entry->id = id;
    entry->key = FileIdBytes(id);
    entry->path = std::move(name);
    entry->fd = fd;
    // Until this succeeds the descriptor and the memory belong to this function, which undoes
    // both. Afterwards the worker's close or Stop releases them.
    if (!core_->Register(entry)) {
        close(fd);
        entry->~ReadFileEntry();
        core_->FreeEntryMemory(memory);
        return nullptr;
    }
    return entry;
}

bool async_read::Read(ReadFileEntry* entry, uint64_t offset, uint32_t length) {
    // The limit protects the item's buffer, which has room for one chunk. The offset is not
    // checked here; one that is too large comes back as a result of -1. True means queued, not
    // read.
    if (!entry || length > core_->chunk()) return false;
    return core_->Post(entry, [&](void* item) {
        auto* request = static_cast<ReadRequest*>(item);
        request->offset = offset;
        request->length = length;
        request->result = 0;
        request->op = kOpRead;
        request->reserved = 0;
    });
}

void async_read::Close(ReadFileEntry* entry) {
    // Left open when no item can be had: the stop closes it.
    core_->Post(entry, [](void* item) {
        auto* request = static_cast<ReadRequest*>(item);
        request->op = kOpClose;
        request->length = 0;
    });
}

void async_read::Stop() {
    for (AsyncFileEntry* e : core_->StopWorkers()) {
        // The cast holds because this reader's core has entries from its own Open alone.
        auto* entry = static_cast<ReadFileEntry*>(e);
        if (entry->fd >= 0) close(entry->fd);
        entry->~ReadFileEntry();
        core_->FreeEntryMemory(entry);
    }
}

int async_read::PickWorker() {
    return core_->PickWorker();
}
uint32_t async_read::chunk() const {
    return core_->chunk();
}
size_t async_read::open_count() const {
    return core_->open_count();
}
bool async_read::IsOpen(const FileId& id) const {
    return core_->IsOpen(id);
}
int async_read::load(int index) const {
    return core_->load(index);
}

void async_read::DoWork(WorkThread*, uintptr_t target, void* data, size_t) {
    auto* entry = reinterpret_cast<ReadFileEntry*>(target);
    auto* request = static_cast<ReadRequest*>(data);
    if (request->op == kOpClose) {
        // Open until the file really is closed, so that a caller who sees it closed finds it so.
        if (entry->fd >= 0) close(entry->fd);
        core_->Unregister(entry);
        // The entry must be out of the list and table before it is destroyed, as other threads
        // walk them under the lock. A close sends no notice.
        entry->~ReadFileEntry();
        core_->FreeEntryMemory(entry);
        return;
    }
    // The bytes land in the item itself, behind the header, where the handler reads them. End of
    // file and errors are reported through the same notice, told apart by `result`.
    request->result = ReadAt(entry->fd, request->bytes(), request->length, request->offset);
    if (request->result > 0) entry->bytes_read += static_cast<uint64_t>(request->result);
    // Loaded once, so a handler changed meanwhile cannot turn null between the test and the call.
    // The core's lock is not held during the call, so the handler can post more work without
    // blocking itself on it.
    if (async_read_event* handler = handler_.load())
        handler->on_read_done(async_read_event::kReadDone, entry, request);
}

// ---- writer

async_write::async_write() : core_(std::make_unique<AsyncFileCore>()) {}

async_write::~async_write() {
    Stop();
}

bool async_write::Init(int workers, uint32_t chunk, const char* folder) {
    Stop();
    return core_->Init(workers, chunk, folder, sizeof(WriteRequest) + chunk, sizeof(WriteFileEntry),
                       this);
}

WriteFileEntry* async_write::Open(const FileId& id, const std::string& name, bool exclusive) {
    std::string path = core_->FileName(id, name);
    // A link planted under the name must not steer the write elsewhere.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
    int fd = OpenRegular(path, flags);
    if (fd < 0) return nullptr;
    // From here the stream owns the descriptor, so later failure paths call fclose and not close,
    // which would close it twice.
    FILE* stream = fdopen(fd, "wb");
    if (!stream) {
        close(fd);
        return nullptr;
    }
    void* memory = core_->NewEntryMemory();
    if (!memory) {
        fclose(stream);
        return nullptr;
    }
    auto* entry = new (memory) WriteFileEntry;
    entry->id = id;
    entry->key = FileIdBytes(id);
    entry->path = std::move(path);
    entry->stream = stream;
    if (!core_->Register(entry)) {
        fclose(stream);
        entry->~WriteFileEntry();
        core_->FreeEntryMemory(memory);
        return nullptr;
    }
    return entry;
}

bool async_write::Write(WriteFileEntry* entry, const uint8_t* bytes, uint32_t length) {
    // A null pointer is accepted with length 0. Such an empty write still produces a notice, and
    // it is what completes a file whose FileId size is 0.
    if (!entry || length > core_->chunk() || (length > 0 && !bytes)) return false;
    return core_->Post(entry, [&](void* item) {
        auto* request = static_cast<WriteRequest*>(item);
        request->written = 0;
        request->length = length;
        request->op = kOpWrite;
        request->discard = 0;
        // The caller may reuse its buffer as soon as this returns, although the disk write comes
        // later.
        if (length) std::memcpy(request->bytes(), bytes, length);
    });
}

void async_write::Close(WriteFileEntry* entry, bool discard) {
    core_->Post(entry, [&](void* item) {
        auto* request = static_cast<WriteRequest*>(item);
        request->op = kOpClose;
        request->length = 0;
        request->discard = discard ? 1 : 0;
    });
}

void async_write::Stop() {
    for (AsyncFileEntry* e : core_->StopWorkers()) {
        auto* entry = static_cast<WriteFileEntry*>(e);
        // The stream is already null for a file that completed or failed. For the others fclose
        // flushes what is buffered, and the file stays on disk, complete or not.
        if (entry->stream) fclose(entry->stream);
        entry->~WriteFileEntry();
        core_->FreeEntryMemory(entry);
    }
}

int async_write::PickWorker() {
    return core_->PickWorker();
}
uint32_t async_write::chunk() const {
    return core_->chunk();
}
size_t async_write::open_count() const {
    return core_->open_count();
}
bool async_write::IsOpen(const FileId& id) const {
    return core_->IsOpen(id);
}
int async_write::load(int index) const {
    return core_->load(index);
}

void async_write::DoWork(WorkThread*, uintptr_t target, void* data, size_t) {
    auto* entry = reinterpret_cast<WriteFileEntry*>(target);
    auto* request = static_cast<WriteRequest*>(data);
    if (request->op == kOpClose) {
        // Open until the file is flushed and closed (or removed): a caller who sees it closed
        // finds it whole or gone.
        if (entry->stream) fclose(entry->stream);
        // Works after completion or failure as well, when the stream is already closed, because it
        // goes by the path kept in the entry.
        if (request->discard) unlink(entry->path.c_str());
        core_->Unregister(entry);
        entry->~WriteFileEntry();
        core_->FreeEntryMemory(entry);
        return;
    }
    // A piece for a file that is already complete or failed goes nowhere.
    if (!entry->stream) {
        request->written = 0;
        return;
    }
    request->written =
        request->length
            ? static_cast<uint32_t>(fwrite(request->bytes(), 1, request->length, entry->stream))
            : 0;
    // For a size of 150000 in chunks of 65536 the total goes 65536, 131072, 150000: two notices of
    // kWritten, then kComplete.
    entry->bytes_written += request->written;
    int kind = async_write_event::kWritten;
    // A short write ends the file: with the stream null, later pieces return above without a
    // notice, so the handler hears of the failure once.
    if (request->written != request->length) {
        fclose(entry->stream);
        entry->stream = nullptr;
        kind = async_write_event::kFailed;
    } else if (entry->bytes_written >= entry->id.size) {
        // fwrite may leave bytes in the stream's buffer, so a full disk can first show up at this
        // close. The file therefore counts as complete only when fclose succeeds.
        bool flushed = fclose(entry->stream) == 0;
        entry->stream = nullptr;
        kind = flushed ? async_write_event::kComplete : async_write_event::kFailed;
    }
    // After kComplete or kFailed the entry stays registered and IsOpen can still be true; the
    // owner must call Close to free it.
    if (async_write_event* handler = handler_.load()) handler->on_write_done(kind, entry, request);
}
