// Shared documents between the room client, the room server and the local cache. The sharer
// offers a document under its FileId and uploads it piece by piece when the server asks; the
// other members find it in the cache folder or download it there, and each room client is then
// handed the cache path.
//
// Threads: the offer runs on the local dispatch thread, the server's replies on the framelink
// thread, read and write completions on the file workers. All transfer state is guarded by one
// lock; the links are called outside it where a worker would otherwise hold it while sending.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "common/fingerprint.h"
#include "common/sysutil.h"
#include "platform/debuglog.h"
#include "platform/paths.h"
#include "proto/bytes.h"
#include "proto/codec.h"
#include "proto/locallink.h"
#include "proto/roomlink.h"
#include "relay/asyncfile.h"
#include "relay/relayservice.h"

namespace {

using proto::kFilePiece;  // upload pieces and download requests
constexpr int kFileWorkers = 1;
constexpr const char* kCacheFolderName = "files";

// Download offsets travel as 32-bit words.
constexpr uint64_t kMaxDownloadSize = proto::kMaxDocumentSize;

// The cache's FileId and the wire's are the same 28 bytes.
proto::FileId WireId(const FileId& id) {
    proto::FileId out;
    out.size = id.size;
    std::copy(std::begin(id.fingerprint), std::end(id.fingerprint), out.fingerprint);
    return out;
}
FileId CacheId(const proto::FileId& id) {
    FileId out;
    out.size = id.size;
    std::copy(std::begin(id.fingerprint), std::end(id.fingerprint), out.fingerprint);
    return out;
}
// A download is written under a name of its own and takes the cache name once verified.
constexpr const char* kPartSuffix = ".part";

// The cache folder is the owner's alone: what members share in a room is nobody else's to read.
// Partial downloads left by a process that ended mid-transfer are removed (this process has
// started none yet; only one service runs per program folder, its ports see to that).
void PrepareCacheFolder(const std::string& folder) {
    constexpr mode_t kFolderMode = 0700;
    if (mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) return;
    int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0) return;
    fchmod(dir_fd, kFolderMode);
    DIR* listing = fdopendir(dir_fd);
    if (!listing) {
        close(dir_fd);
        return;
    }
    const std::string suffix = kPartSuffix;
    while (dirent* e = readdir(listing)) {
        std::string name = e->d_name;
        if (name.size() > suffix.size() && name.ends_with(suffix))
            unlinkat(dirfd(listing), e->d_name, 0);
    }
    closedir(listing);
}

bool IsRegularOfSize(const std::string& path, uint64_t size) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<uint64_t>(st.st_size) == size;
}

bool IsZero(const uint8_t* bytes, size_t count) {
    return std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; });
}

// The file at path is the document: its size and fingerprint match. An empty document has no
// fingerprint; it is offered with a zero one, so that is what an empty file matches.
bool FileIsDocument(const std::string& path, const FileId& id) {
    if (id.size == 0) return IsZero(id.fingerprint, kFingerprintSize) && IsRegularOfSize(path, 0);
    return FileMatchesId(path, id);
}

}  // namespace

struct RelayService::DocTransfer final : async_read_event, async_write_event {
    DocTransfer() {
        reader.set_handler(this);
        writer.set_handler(this);
    }
    ~DocTransfer() override { Stop(); }

    // ---- life (lock held where named Locked)
    void AttachLocked(RelayService& owner);
    bool StartLocked(RelayService& owner);
    void Stop();

    // ---- upload
    void Offer(RelayService& owner, const uint8_t* body, uint32_t length);
    void OnOfferReply(RelayService& owner, const uint8_t* body, uint32_t length);
    void StartUploadLocked(RelayService& owner, const FileId& id);
    void RequestPieceLocked();
    void EndUploadLocked();
    void OnUploadAck();
    void on_read_done(int kind, ReadFileEntry* entry, const ReadRequest* request) override;

    // ---- download
    void Fetch(RelayService& owner, const FileId& id);
    void OnDownloadReply(RelayService& owner, const uint8_t* body, uint32_t length);
    void OnDownloadData(const uint8_t* body, uint32_t length);
    void SendNextLocked();
    void EndDownloadLocked(bool discard);
    void on_write_done(int kind, WriteFileEntry* entry, const WriteRequest* request) override;
    static void SendFileReady(LocalLink* link, const std::string& cache_path);

    std::mutex lock;
    bool attached = false;
    bool reader_up = false;
    bool writer_up = false;
    bool stopped = false;  // for good: nothing starts again
    LocalLink* local = nullptr;
    ServerLink* server = nullptr;
    std::string cache_folder;
    bool cache_prepared = false;

    // The last offer: an upload asked for any other document is not started.
    bool offered = false;
    FileId offered_id;
    std::string shared_path;
    // One upload at a time, one piece outstanding.
    ReadFileEntry* upload = nullptr;
    uint64_t upload_size = 0;
    uint64_t upload_offset = 0;  // bytes read and sent
    bool read_pending = false;

    // One download at a time.
    WriteFileEntry* download = nullptr;
    FileId download_id;
    uint64_t download_offset = 0;  // bytes received
    bool all_received = false;
    std::string part_path;
    std::string cache_path;
    uint64_t part_serial = 0;

    // Last: their workers stop before the state above goes.
    async_read reader;
    async_write writer;
};

// ---- life

void RelayService::DocTransfer::AttachLocked(RelayService& owner) {
    if (attached) return;
    local = &owner.local_;
    server = &owner.server_;
    cache_folder = JoinPath(owner.config_.program_dir, kCacheFolderName);
    attached = true;
}

bool RelayService::DocTransfer::StartLocked(RelayService& owner) {
    if (stopped) return false;
    AttachLocked(owner);
    if (!reader_up) reader_up = reader.Init(kFileWorkers, kFilePiece, nullptr);
    if (!writer_up) {
        if (!cache_prepared) PrepareCacheFolder(cache_folder);
        cache_prepared = true;
        writer_up = writer.Init(kFileWorkers, kFilePiece, cache_folder.c_str());
    }
    if (!reader_up || !writer_up)
        DebugLog("file workers: reader %d writer %d\n", reader_up, writer_up);
    return reader_up && writer_up;
}

void RelayService::DocTransfer::Stop() {
    std::string partial;
    {
        std::lock_guard<std::mutex> guard(lock);
        stopped = true;
        upload = nullptr;  // the reader's stop closes it
        read_pending = false;
        offered = false;
        if (download) partial = part_path;
        download = nullptr;
        all_received = false;
    }
    // Without the lock: a completion waiting for it must be able to finish.
    reader.Stop();
    writer.Stop();
    if (!partial.empty()) unlink(partial.c_str());
    std::lock_guard<std::mutex> guard(lock);
    reader_up = writer_up = false;
}

// ---- upload

void RelayService::DocTransfer::Offer(RelayService& owner, const uint8_t* body, uint32_t length) {
    proto::DocSharePath share;
    if (!proto::Decode({body, length}, share)) return;

    std::string path = share.path;
    FileId id;  // zeroed: an empty or unreadable document has a zero fingerprint
    if (!MakeFileId(path, &id)) DebugLog("offering %s without a fingerprint\n", path.c_str());

    proto::FileOffer record;
    record.file = WireId(id);
    record.path = path;
    const std::vector<uint8_t> offer = proto::ToBytes(record);
    if (offer.empty()) return;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stopped) return;
        AttachLocked(owner);
        offered = true;
        offered_id = id;
        shared_path = std::move(path);
    }
    owner.ToServer(proto::server::kFileOffer, offer.data(), static_cast<uint32_t>(offer.size()));
}

void RelayService::DocTransfer::OnOfferReply(RelayService& owner, const uint8_t* body,
                                             uint32_t length) {
    proto::FileOfferReply reply;
    if (!proto::Decode({body, length}, reply)) return;
    const FileId id = CacheId(reply.file);
    // "Fetch it" is also how the server tells every other member of a new share.
    if (reply.word == uint32_t(proto::OfferKind::kFetch)) {
        Fetch(owner, id);
        return;
    }
    if (reply.word != uint32_t(proto::OfferKind::kUpload)) return;
    std::lock_guard<std::mutex> guard(lock);
    if (stopped) return;
    // Only the document last offered goes up, and only from the path it was offered with.
    if (!offered || id != offered_id) {
        DebugLog("upload asked for a document that is not the last offered\n");
        return;
    }
    StartUploadLocked(owner, id);
}

void RelayService::DocTransfer::StartUploadLocked(RelayService& owner, const FileId& id) {
    EndUploadLocked();  // a new reply replaces the upload
    if (!StartLocked(owner)) return;
    ReadFileEntry* entry = reader.Open(id, shared_path);
    if (!entry) {
        DebugLog("cannot open %s for upload\n", shared_path.c_str());
        return;
    }
    upload = entry;
    upload_size = id.size;
    upload_offset = 0;
    RequestPieceLocked();
}

void RelayService::DocTransfer::RequestPieceLocked() {
    // Never past the offered size: a file that grew is sent as it was offered.
    uint64_t left = upload_size - std::min(upload_offset, upload_size);
    uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(kFilePiece, left));
    if (!reader.Read(upload, upload_offset, length)) {
        EndUploadLocked();
        return;
    }
    read_pending = true;
}

void RelayService::DocTransfer::EndUploadLocked() {
    if (upload) reader.Close(upload);
    upload = nullptr;
    upload_size = 0;
    upload_offset = 0;
    read_pending = false;
}

void RelayService::DocTransfer::on_read_done(int kind, ReadFileEntry* entry,
                                             const ReadRequest* request) {
    if (kind != kReadDone) return;
    ServerLink* link = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stopped || entry != upload || !read_pending) return;  // a replaced upload
        read_pending = false;
        // An error or a file that shrank since the offer cannot be sent as offered.
        if (request->result < 0 || static_cast<uint32_t>(request->result) != request->length) {
            DebugLog("upload ended: read %d of %u bytes at %llu\n", request->result,
                     request->length, static_cast<unsigned long long>(request->offset));
            EndUploadLocked();
            return;
        }
        upload_offset += static_cast<uint32_t>(request->result);
        link = server;
    }
    // Outside the lock: the link may block, and the acknowledgement cannot come before it.
    link->SendToServer(proto::server::kFileUploadChunk, request->bytes(),
                       static_cast<uint32_t>(request->result));
}

void RelayService::DocTransfer::OnUploadAck() {
    std::lock_guard<std::mutex> guard(lock);
    if (stopped || !upload || read_pending) return;  // nothing sent, or already asked
    if (upload_offset < upload_size)
        RequestPieceLocked();
    else
        EndUploadLocked();
}

// ---- download

void RelayService::DocTransfer::SendFileReady(LocalLink* link, const std::string& cache_path) {
    const std::vector<uint8_t> body = proto::ToBytes(proto::DocSharePath{cache_path});
    if (!body.empty())
        link->SendToClient(proto::local_out::kDocShareStart, body.data(),
                           static_cast<uint32_t>(body.size()));
}

void RelayService::DocTransfer::Fetch(RelayService& owner, const FileId& id) {
    std::string path;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stopped) return;
        AttachLocked(owner);
        path = JoinPath(cache_folder, FingerprintName(id.fingerprint));
    }
    // IsFileCached: a cache file that is not the document is fetched again over it.
    if (FileIsDocument(path, id)) {
        SendFileReady(&owner.local_, path);
        return;
    }
    if (id.size > kMaxDownloadSize) {
        DebugLog("document of %llu bytes is too large to fetch\n",
                 static_cast<unsigned long long>(id.size));
        return;
    }
    const auto body = proto::ToBytes(proto::FileDownloadRequest{0, WireId(id)});
    owner.ToServer(proto::server::kFileDownloadRequest, body.data(), uint32_t(body.size()));
}

void RelayService::DocTransfer::OnDownloadReply(RelayService& owner, const uint8_t* body,
                                                uint32_t length) {
    proto::FileDownloadReply reply;
    if (!proto::Decode({body, length}, reply)) return;
    const FileId id = CacheId(reply.file);
    if (reply.word != proto::kDownloadStarts || id.size > kMaxDownloadSize) return;

    std::lock_guard<std::mutex> guard(lock);
    if (stopped) return;
    EndDownloadLocked(true);  // a replaced download must not leave its pieces behind
    if (!StartLocked(owner)) return;
    std::string name = FingerprintName(id.fingerprint) + "." + std::to_string(getpid()) + "." +
                       std::to_string(++part_serial) + kPartSuffix;
    WriteFileEntry* entry = writer.Open(id, name, true);
    if (!entry) {
        DebugLog("cannot create %s in the cache\n", name.c_str());
        return;
    }
    download = entry;
    download_id = id;
    download_offset = 0;
    all_received = false;
    part_path = entry->path;
    cache_path = JoinPath(cache_folder, FingerprintName(id.fingerprint));
    SendNextLocked();
}

void RelayService::DocTransfer::SendNextLocked() {
    proto::FileDownloadNext next;
    next.offset = static_cast<uint32_t>(download_offset);  // below kMaxDownloadSize
    next.length = kFilePiece;
    next.file = WireId(download_id);
    const auto body = proto::ToBytes(next);
    server->SendToServer(proto::server::kFileDownloadNext, body.data(), uint32_t(body.size()));
}

void RelayService::DocTransfer::OnDownloadData(const uint8_t* body, uint32_t length) {
    std::lock_guard<std::mutex> guard(lock);
    if (stopped || !download || all_received) return;  // no download, or every byte is in
    const uint64_t size = download_id.size;
    // Oversized, overrunning or empty-before-the-end pieces mean the download cannot succeed.
    if (length > kFilePiece || download_offset + length > size || (length == 0 && size > 0)) {
        DebugLog("download ended: piece of %u bytes at %llu of %llu\n", length,
                 static_cast<unsigned long long>(download_offset),
                 static_cast<unsigned long long>(size));
        EndDownloadLocked(true);
        return;
    }
    download_offset += length;
    if (download_offset < size)
        SendNextLocked();  // the next piece travels while this one is written
    else
        all_received = true;
    if (!writer.Write(download, body, length)) EndDownloadLocked(true);
}

void RelayService::DocTransfer::EndDownloadLocked(bool discard) {
    if (download) writer.Close(download, discard);
    download = nullptr;
    download_offset = 0;
    all_received = false;
}

void RelayService::DocTransfer::on_write_done(int kind, WriteFileEntry* entry,
                                              const WriteRequest*) {
    if (kind == kWritten) return;
    std::string part, cache;
    FileId id;
    LocalLink* link = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stopped || entry != download) return;  // a replaced download
        if (kind != kComplete) {
            DebugLog("download ended: cannot write %s\n", part_path.c_str());
            EndDownloadLocked(true);
            return;
        }
        part = part_path;
        cache = cache_path;
        id = download_id;
        link = local;
        EndDownloadLocked(false);
    }
    // Only a file that is the document takes the cache name and is announced.
    if (!FileIsDocument(part, id)) {
        DebugLog("downloaded %s does not match its fingerprint\n", part.c_str());
        unlink(part.c_str());
        return;
    }
    if (rename(part.c_str(), cache.c_str()) != 0) {
        unlink(part.c_str());
        return;
    }
    SendFileReady(link, cache);
}

// ---- the service's side

RelayService::DocTransferHolder::DocTransferHolder() : impl(new DocTransfer) {}

RelayService::DocTransferHolder::~DocTransferHolder() {
    delete impl;
}

bool RelayService::StartDocTransfer() {
    std::lock_guard<std::mutex> guard(doc_.impl->lock);
    return doc_.impl->StartLocked(*this);
}

void RelayService::StopDocTransfer() {
    doc_.impl->Stop();
}

void RelayService::OnDocShareStart(const uint8_t* body, uint32_t length) {
    doc_.impl->Offer(*this, body, length);
}

void RelayService::OnDocumentPresent(const uint8_t* file_id, uint32_t length) {
    proto::FileId id;
    if (proto::Decode({file_id, length}, id)) doc_.impl->Fetch(*this, CacheId(id));
}

void RelayService::OnFileMessage(uint16_t type, const uint8_t* body, uint32_t length) {
    switch (type) {
        case proto::server::kFileOfferReply:
            doc_.impl->OnOfferReply(*this, body, length);
            break;
        case proto::server::kFileUploadAck:
            doc_.impl->OnUploadAck();
            break;
        case proto::server::kFileDownloadReply:
            doc_.impl->OnDownloadReply(*this, body, length);
            break;
        case proto::server::kFileDownloadData:
            doc_.impl->OnDownloadData(body, length);
            break;
        default:
            break;
    }
}
