// Shared documents against the recording links, with real files in a scratch program folder:
// the offer, the upload in pieces, fetching from the cache or the server, the download, and the
// faults of a transfer (shrinking files, bad pieces, replaced downloads, stale replies).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/fingerprint.h"
#include "common/sysutil.h"
#include "proto/bytes.h"
#include "proto/codec.h"
#include "proto/locallink.h"
#include "proto/roomlink.h"
#include "support/fakes.h"
#include "support/tempdir.h"

// Lets a test stop the document transfer while the service itself lives on and still takes
// packets. It stands outside the unnamed namespace, because inside it would be a different type
// from one of this name declared elsewhere.
struct DocTransferTestAccess {
    static void Stop(RelayService& s) { s.StopDocTransfer(); }
};

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPiece = proto::kFilePiece;

// A service whose program folder is a scratch folder; its cache is <folder>/files.
struct DocFixture {
    DocFixture() : users(50), service(Config(dir), users, local, server, peers, &voice) {}
    static RelayServiceConfig Config(const TempDir& d) {
        RelayServiceConfig c = RelayFixture::Config();
        // The trailing slash is part of the setting, while the path of the scratch folder is
        // joined to it as plain text.
        c.program_dir = d.path() + "/";
        return c;
    }
    std::string CachePath(const FileId& id) const {
        // The name comes from the fingerprint alone. The size is not in it, so a file of the wrong
        // size can stand at a document's cache path.
        return dir / ("files/" + FingerprintName(id.fingerprint));
    }

    void Share(const std::string& path) {
        Bytes body = proto::ToBytes(proto::DocSharePath{std::string(path)});
        service.OnLocalPacket(proto::local_in::kDocShareStart, body.data(), uint32_t(body.size()));
    }
    void FromServer(uint16_t type, const Bytes& body) {
        service.OnServerPacket(type, body.data(), uint32_t(body.size()));
    }
    void Reply(uint16_t type, uint32_t word, const FileId& id) {
        // One word and then the file id, 32 bytes in all. The offer reply and the download reply
        // share this layout. In both, word 0 starts the transfer, and in an offer reply word 2
        // means "fetch it".
        Bytes body(4 + kFileIdSize);
        ByteWriter out(body.data(), body.size());
        out.U32(word);
        proto::Encode(id, out);
        FromServer(type, body);
    }
    void RoomInfoWith(const FileId& id) {
        // The document flag in the second word makes the service look for the document, whose id
        // starts at offset 10.
        Bytes body(10 + kFileIdSize);
        ByteWriter out(body.data(), body.size());
        out.U32(0);
        out.U32(proto::kRoomFlagDocument);
        out.U16(7000);
        proto::Encode(id, out);
        FromServer(proto::server::kRoomInfo, body);
    }
    // Every message of one type the server got so far (taken from the link).
    std::vector<SentMessage> ServerGot(uint16_t type) {
        // Taking empties the link, so messages of the other types are dropped as well. Ask for a
        // type before asking for another only if that other one is no longer needed.
        std::vector<SentMessage> out;
        for (auto& m : server.Take())
            if (m.type == type) out.push_back(std::move(m));
        return out;
    }
    // Waits for the next upload piece (the reader's thread sends it).
    bool NextPiece(Bytes* piece) {
        return WaitUntil([&] {
            // The reader's thread adds to the list during the search, so the lock is held for the
            // whole pass.
            std::lock_guard<std::mutex> g(server.lock);
            for (auto it = server.sent.begin(); it != server.sent.end(); ++it) {
                if (it->type != proto::server::kFileUploadChunk) continue;
                *piece = it->body;
                // Only this piece is removed; other messages and later pieces stay for the next
                // call. Erasing invalidates the iterator, so the function returns at once.
                server.sent.erase(it);
                return true;
            }
            return false;
        });
    }
    // Waits for local 15 bodies; returns the paths.
    std::vector<std::string> ReadyPaths(size_t at_least) {
        // Collected across polls, because each Take empties the link and a path seen in one poll
        // would be lost by the next. If the wait runs out the list is short, so callers check its
        // size.
        std::vector<std::string> paths;
        WaitUntil([&] {
            for (auto& m : local.Take()) {
                if (m.type != proto::local_out::kDocShareStart) continue;
                proto::DocSharePath p;
                EXPECT_TRUE(proto::Decode(m.body, p));
                paths.emplace_back(p.path);
            }
            return paths.size() >= at_least;
        });
        return paths;
    }
    // Writer work runs in order: once the files folder holds no partial file, it is done.
    bool NoPartialFiles() {
        return WaitUntil([&] {
            for (const auto& n : FolderNames(dir / "files"))
                if (n.ends_with(".part")) return false;
            return true;
        });
    }

    // The order of these members matters. The service comes last, so it is built after everything
    // passed to it and destroyed first, while the links and the folder still exist.
    TempDir dir;
    FakeLocalLink local;
    FakeServerLink server;
    FakePeerLink peers;
    FakeVoiceEngine voice;
    UserTable users;
    RelayService service;
};

FileId IdOfBytes(const Bytes& bytes, const TempDir& dir) {
    // MakeFileId works on a path, so the bytes go into a scratch file for a moment. It lies
    // outside "files" and is removed again, so checks on the cache folder do not see it.
    WriteBytes(dir / "id-scratch", bytes);
    FileId id;
    MakeFileId(dir / "id-scratch", &id);
    std::filesystem::remove(dir / "id-scratch");
    return id;
}

uint32_t Le32(const Bytes& b, size_t at) {
    // The offset must not exceed the size, since the subtraction would wrap around.
    ByteReader in(b.data() + at, b.size() - at);
    return in.U32();
}

FileId IdAt(const Bytes& b, size_t at) {
    FileId id;
    proto::Decode(std::span<const uint8_t>(b).subspan(at), id);
    return id;
}

// ---- sharing (upload)

TEST(DocUpload, OfferCarriesTheFileIdAndThePathAsGiven) {
    DocFixture f;
    const std::string path = f.dir / "slides.swf";
    WriteBytes(path, Pattern(70000));
    f.Share(path);
    auto offers = f.ServerGot(proto::server::kFileOffer);
    ASSERT_EQ(offers.size(), 1u);
    const Bytes& b = offers[0].body;
    // 4 bytes for the leading word, 28 for the file id and 4 for the path length make 36. The path
    // follows with its NUL, which the length counts.
    ASSERT_EQ(b.size(), 36 + path.size() + 1);
    EXPECT_EQ(Le32(b, 0), 1u);
    FileId expected;
    // The expected id is computed from the file itself, so the test does not depend on any
    // particular fingerprint.
    ASSERT_TRUE(MakeFileId(path, &expected));
    EXPECT_EQ(IdAt(b, 4), expected);
    EXPECT_EQ(Le32(b, 32), path.size() + 1);
    EXPECT_EQ(std::string(b.begin() + 36, b.end()), path + '\0');
}

TEST(DocUpload, EmptyOrMissingDocumentsAreOfferedWithAZeroFingerprint) {
    DocFixture f;
    WriteBytes(f.dir / "empty", {});
    // One service takes both shares. ServerGot empties the link each time, so a count of one holds
    // for each name.
    for (std::string name : {"empty", "missing"}) {
        f.Share(f.dir / name);
        auto offers = f.ServerGot(proto::server::kFileOffer);
        ASSERT_EQ(offers.size(), 1u) << name;
        EXPECT_EQ(IdAt(offers[0].body, 4), FileId{}) << name;
    }
}

TEST(DocUpload, LocalPathLengthMustLieInsideTheBody) {
    DocFixture f;
    const std::string path = f.dir / "doc";
    WriteBytes(path, Pattern(10));
    // A 4-byte length, the path and its NUL. The cases alter copies of this accepted body.
    Bytes good = proto::ToBytes(proto::DocSharePath{std::string(path)});
    struct Case {
        const char* what;
        Bytes body;
    } cases[] = {
        {"length past the body",
         [&] {
             Bytes b = good;
             // The low byte of the length goes up by one, so it claims one byte more than the body
             // has.
             b[0] += 1;
             return b;
         }()},
        {"huge length",
         [&] {
             Bytes b = good;
             // The high byte makes the length more than 4 billion, which a check in narrow or
             // signed arithmetic could let through.
             b[3] = 0xff;
             return b;
         }()},
        {"no NUL",
         [&] {
             Bytes b = good;
             // The length still fits, but the last byte it covers is no longer the terminator.
             b.back() = 'x';
             return b;
         }()},
        {"zero length", Bytes{0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        f.service.OnLocalPacket(proto::local_in::kDocShareStart, c.body.data(), uint32_t(c.body.size()));
        EXPECT_TRUE(f.ServerGot(proto::server::kFileOffer).empty()) << c.what;
    }
}

// Share, let the server ask for it, and acknowledge every piece; the pieces as sent.
std::vector<Bytes> UploadAll(DocFixture& f, const std::string& path, size_t expected_pieces) {
    f.Share(path);
    auto offers = f.ServerGot(proto::server::kFileOffer);
    EXPECT_EQ(offers.size(), 1u);
    // EXPECT does not leave the function, so this keeps the next line from indexing an empty list.
    if (offers.empty()) return {};
    f.Reply(proto::server::kFileOfferReply, 0, IdAt(offers[0].body, 4));
    std::vector<Bytes> pieces;
    for (size_t i = 0; i < expected_pieces; ++i) {
        Bytes piece;
        // A missing piece ends the loop, and the caller notices from the count.
        if (!f.NextPiece(&piece)) break;
        pieces.push_back(piece);
        // The next piece leaves only after this acknowledgement. The last piece is acknowledged
        // too, and that lets the service close the file.
        f.FromServer(proto::server::kFileUploadAck, {});
    }
    return pieces;
}

TEST(DocUpload, DocumentGoesUpInPiecesAfterEachAcknowledgement) {
    // An empty document still sends one piece, of no bytes. An exact multiple has no empty piece
    // after it, and 20000 splits into 8192 + 8192 + 3616.
    struct Case {
        size_t size;
        std::vector<size_t> pieces;
    } cases[] = {
        {0, {0}},
        {8192, {8192}},
        {8193, {8192, 1}},
        {20000, {8192, 8192, 3616}},
    };
    for (const Case& c : cases) {
        DocFixture f;
        const std::string path = f.dir / "doc";
        const Bytes content = Pattern(c.size, uint32_t(c.size));
        WriteBytes(path, content);
        auto pieces = UploadAll(f, path, c.pieces.size());
        ASSERT_EQ(pieces.size(), c.pieces.size()) << c.size;
        Bytes joined;
        for (size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].size(), c.pieces[i]) << c.size << " piece " << i;
            // Joining the pieces also checks their order, which the sizes alone would not show.
            joined.insert(joined.end(), pieces[i].begin(), pieces[i].end());
        }
        EXPECT_EQ(joined, content);
        // The acknowledgement of the last piece closes the file; later ones ask for nothing.
        EXPECT_TRUE(WaitUntil([&] { return OpenDescriptorsOf(path) == 0; })) << c.size;
        // This acknowledgement comes after the end and must not start another read.
        f.FromServer(proto::server::kFileUploadAck, {});
        EXPECT_TRUE(f.ServerGot(proto::server::kFileUploadChunk).empty()) << c.size;
    }
}

TEST(DocUpload, AFileThatShrankEndsTheUpload) {
    // Cut exactly at the piece boundary (the next read finds nothing) or inside the next piece.
    for (size_t cut : {size_t{kPiece}, size_t{10000}}) {
        DocFixture f;
        const std::string path = f.dir / "doc";
        WriteBytes(path, Pattern(20000));
        f.Share(path);
        f.Reply(proto::server::kFileOfferReply, 0, IdAt(f.ServerGot(proto::server::kFileOffer)[0].body, 4));
        Bytes piece;
        // The first piece must have left before the file is cut, so that the shrinking hits a
        // running upload.
        ASSERT_TRUE(f.NextPiece(&piece));
        // The next read starts at 8192 and the document should still have 8192 bytes for it. A cut
        // at 8192 leaves none, a cut at 10000 leaves 1808, and neither may be sent as a piece.
        std::filesystem::resize_file(path, cut);
        f.FromServer(proto::server::kFileUploadAck, {});
        // The closed descriptor shows that the failed read has been handled, so the check for
        // further pieces is not made too early.
        EXPECT_TRUE(WaitUntil([&] { return OpenDescriptorsOf(path) == 0; })) << cut;
        f.FromServer(proto::server::kFileUploadAck, {});
        EXPECT_TRUE(f.ServerGot(proto::server::kFileUploadChunk).empty()) << cut;
    }
}

TEST(DocUpload, OnlyTheLastOfferIsUploaded) {
    DocFixture f;
    // Both documents fit in one piece and differ in size and content, so the first piece alone
    // tells which one was uploaded.
    const Bytes first = Pattern(5000, 1), second = Pattern(6000, 2);
    WriteBytes(f.dir / "first", first);
    WriteBytes(f.dir / "second", second);
    f.Share(f.dir / "first");
    f.Share(f.dir / "second");
    auto offers = f.ServerGot(proto::server::kFileOffer);
    ASSERT_EQ(offers.size(), 2u);
    FileId first_id = IdAt(offers[0].body, 4), second_id = IdAt(offers[1].body, 4);
    // An upload asked for the earlier document is not started.
    f.Reply(proto::server::kFileOfferReply, 0, first_id);
    // The second reply is the one that matches the current offer. The refused one before it must
    // not have used the offer up.
    f.Reply(proto::server::kFileOfferReply, 0, second_id);
    Bytes piece;
    ASSERT_TRUE(f.NextPiece(&piece));
    EXPECT_EQ(piece, second);  // the first piece to leave is the second document's
}

TEST(DocUpload, ShortOrUnknownOfferRepliesAreDropped) {
    DocFixture f;
    WriteBytes(f.dir / "doc", Pattern(100));
    f.Share(f.dir / "doc");
    FileId id = IdAt(f.ServerGot(proto::server::kFileOffer)[0].body, 4);
    Bytes body(32);
    ByteWriter out(body.data(), body.size());
    out.U32(0);
    proto::Encode(id, out);
    // One byte short of the 32 needed, so the id is incomplete.
    f.FromServer(proto::server::kFileOfferReply, Bytes(body.begin(), body.end() - 1));
    // The id is right in this and the next reply; the word is the reason for dropping them.
    f.Reply(proto::server::kFileOfferReply, 1, id);
    f.Reply(proto::server::kFileOfferReply, 3, id);
    // A real reply afterwards still starts the upload: nothing above touched the state.
    f.FromServer(proto::server::kFileOfferReply, body);
    Bytes piece;
    ASSERT_TRUE(f.NextPiece(&piece));
    EXPECT_EQ(piece.size(), 100u);
    // With one piece taken and none acknowledged, a second piece would mean that a dropped reply
    // had started an upload too.
    EXPECT_TRUE(f.ServerGot(proto::server::kFileUploadChunk).empty());
}

// ---- fetching (cache or download)

TEST(DocFetch, CachedDocumentIsHandedOverWithoutARequest) {
    DocFixture f;
    const Bytes content = Pattern(70000, 5);
    const FileId id = IdOfBytes(content, f.dir);
    MakeDirs(f.dir / "files");
    // The file is placed under its cache name before the service hears of the document.
    WriteBytes(f.CachePath(id), content);
    f.RoomInfoWith(id);
    auto sent = f.local.Take();
    // The room information comes first and the path second. Both are there without waiting, so a
    // cached document needs no worker.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, proto::local_out::kRoomInfo);
    EXPECT_EQ(sent[1].type, proto::local_out::kDocShareStart);
    proto::DocSharePath p;
    ASSERT_TRUE(proto::Decode(sent[1].body, p));
    EXPECT_EQ(std::string(p.path), f.CachePath(id));
    EXPECT_TRUE(f.ServerGot(proto::server::kFileDownloadRequest).empty());
}

TEST(DocFetch, ACacheFileThatIsNotTheDocumentIsFetchedAgain) {
    const Bytes content = Pattern(70000, 5);
    // Each case puts something else at the cache path, which it receives as its argument. A fresh
    // service runs each one.
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"missing", [](const std::string&) {}},
        {"other size", [&](const std::string& p) { WriteBytes(p, Pattern(69999, 5)); }},
        {"changed in a sample window",
         [&](const std::string& p) {
             // The size stays at 70000, so only the fingerprint can tell this file from the
             // document.
             Bytes b = content;
             b[100] ^= 1;
             WriteBytes(p, b);
         }},
        {"a folder", [](const std::string& p) { MakeDirs(p); }},
    };
    for (const Case& c : cases) {
        DocFixture f;
        const FileId id = IdOfBytes(content, f.dir);
        MakeDirs(f.dir / "files");
        c.make(f.CachePath(id));
        f.RoomInfoWith(id);
        auto requests = f.ServerGot(proto::server::kFileDownloadRequest);
        ASSERT_EQ(requests.size(), 1u) << c.what;
        // The request is a zero word followed by the file id, 4 + 28 bytes.
        EXPECT_EQ(requests[0].body.size(), 32u);
        EXPECT_EQ(Le32(requests[0].body, 0), 0u);
        EXPECT_EQ(IdAt(requests[0].body, 4), id);
        // The client must not be given the path while something else stands there.
        for (auto& m : f.local.Take()) EXPECT_NE(m.type, proto::local_out::kDocShareStart) << c.what;
    }
}

// Offsets asked by FileDownloadNext so far.
std::vector<uint32_t> NextOffsets(DocFixture& f, const FileId& id) {
    // Each call reports only the requests since the last one, because ServerGot takes them from
    // the link.
    std::vector<uint32_t> offsets;
    for (auto& m : f.ServerGot(proto::server::kFileDownloadNext)) {
        EXPECT_EQ(m.body.size(), 36u);
        // Bytes 0 to 3 hold the offset, 4 to 7 the length and 8 onwards the id. The length is a
        // full piece even for the last request, where fewer bytes remain.
        EXPECT_EQ(Le32(m.body, 4), kPiece);
        EXPECT_EQ(IdAt(m.body, 8), id);
        offsets.push_back(Le32(m.body, 0));
    }
    return offsets;
}

void SendPieces(DocFixture& f, const Bytes& content, size_t from, size_t to) {
    // The last piece is cut at the end of the range: 8192 to 20000 goes out as 8192 and 3616
    // bytes. The pieces carry no offset, so the caller has to send them in the order asked.
    for (size_t at = from; at < to; at += kPiece)
        f.FromServer(proto::server::kFileDownloadData,
                     Bytes(content.begin() + at, content.begin() + std::min(to, at + kPiece)));
}

TEST(DocDownload, PiecesAreAskedInTurnAndTheClientToldAfterTheLastWrite) {
    DocFixture f;
    const Bytes content = Pattern(20000, 9);
    const FileId id = IdOfBytes(content, f.dir);
    // Members learn of a share from the room information or from "fetch it".
    f.RoomInfoWith(id);
    ASSERT_EQ(f.ServerGot(proto::server::kFileDownloadRequest).size(), 1u);
    // The first request was taken from the link above, so the one found next comes from this
    // reply.
    f.Reply(proto::server::kFileOfferReply, 2, id);
    ASSERT_EQ(f.ServerGot(proto::server::kFileDownloadRequest).size(), 1u);

    f.Reply(proto::server::kFileDownloadReply, 0, id);
    // The offset is asked for within the call that handles the reply, so no wait is needed here or
    // after the pieces.
    EXPECT_EQ(NextOffsets(f, id), std::vector<uint32_t>{0});
    SendPieces(f, content, 0, 8192);
    EXPECT_EQ(NextOffsets(f, id), std::vector<uint32_t>{8192});
    SendPieces(f, content, 8192, 16384);
    EXPECT_EQ(NextOffsets(f, id), std::vector<uint32_t>{16384});
    SendPieces(f, content, 16384, 20000);  // 3616 bytes complete it
    // 16384 + 3616 is the full 20000, so nothing more is asked.
    EXPECT_TRUE(NextOffsets(f, id).empty());

    // This one needs a wait, since the announcement follows the writer's last write on its own
    // thread.
    auto ready = f.ReadyPaths(1);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0], f.CachePath(id));
    EXPECT_EQ(ReadBytes(f.CachePath(id)), content);  // written before the client heard of it
    EXPECT_TRUE(f.NoPartialFiles());
}

TEST(DocDownload, EmptyDocumentCompletesOnItsEmptyPiece) {
    DocFixture f;
    const FileId id{};  // what an empty document is offered as
    f.RoomInfoWith(id);
    ASSERT_EQ(f.ServerGot(proto::server::kFileDownloadRequest).size(), 1u);
    f.Reply(proto::server::kFileDownloadReply, 0, id);
    // Even with a size of 0 one piece is asked for. Its empty answer is what completes the
    // document.
    EXPECT_EQ(NextOffsets(f, id), std::vector<uint32_t>{0});
    f.FromServer(proto::server::kFileDownloadData, {});
    ASSERT_EQ(f.ReadyPaths(1).size(), 1u);
    EXPECT_TRUE(FileExists(f.CachePath(id)));
    // Now it is in the cache.
    f.RoomInfoWith(id);
    // The empty file left by the download counts as a valid cache entry, so no second request is
    // made.
    EXPECT_TRUE(f.ServerGot(proto::server::kFileDownloadRequest).empty());
}

TEST(DocDownload, RefusedRepliesStartNothing) {
    DocFixture f;
    const FileId id = IdOfBytes(Pattern(100), f.dir);
    Bytes body(32);
    ByteWriter out(body.data(), body.size());
    out.U32(0);
    proto::Encode(id, out);
    // Cut to 31 bytes, so the id is incomplete; the reply after it is whole but carries word 1.
    f.FromServer(proto::server::kFileDownloadReply, Bytes(body.begin(), body.end() - 1));
    f.Reply(proto::server::kFileDownloadReply, 1, id);
    EXPECT_TRUE(f.ServerGot(proto::server::kFileDownloadNext).empty());
    // Pieces without a download go nowhere.
    f.FromServer(proto::server::kFileDownloadData, Pattern(100));
    EXPECT_TRUE(f.ServerGot(proto::server::kFileDownloadNext).empty());
    // Neither a refused reply nor a stray piece may leave a file behind.
    EXPECT_TRUE(FolderNames(f.dir / "files").empty());
}

TEST(DocDownload, OversizedPieceEndsTheDownloadAndRemovesTheFile) {
    DocFixture f;
    const Bytes content = Pattern(20000, 3);
    const FileId id = IdOfBytes(content, f.dir);
    // A reply with word 0 starts the download by itself, so this test needs no room information
    // first.
    f.Reply(proto::server::kFileDownloadReply, 0, id);
    SendPieces(f, content, 0, 8192);
    // Takes away the requests for 0 and 8192, so any found later were caused by what follows.
    f.ServerGot(proto::server::kFileDownloadNext);
    // 8193 bytes, one more than was asked for.
    f.FromServer(proto::server::kFileDownloadData, Pattern(kPiece + 1));
    EXPECT_TRUE(f.ServerGot(proto::server::kFileDownloadNext).empty());
    // The writer's thread deletes the file, hence the wait.
    EXPECT_TRUE(WaitUntil([&] { return FolderNames(f.dir / "files").empty(); }));
    SendPieces(f, content, 8192, 20000);  // whatever follows is ignored
    EXPECT_TRUE(f.ServerGot(proto::server::kFileDownloadNext).empty());
    EXPECT_TRUE(f.local.Take().empty());
    EXPECT_FALSE(FileExists(f.CachePath(id)));
}

TEST(DocDownload, PiecesAfterTheLastAreIgnored) {
    DocFixture f;
    const Bytes content = Pattern(5000, 4);
    const FileId id = IdOfBytes(content, f.dir);
    f.Reply(proto::server::kFileDownloadReply, 0, id);
    // 5000 bytes fit in one piece, so this piece is also the last.
    f.FromServer(proto::server::kFileDownloadData, content);
    f.FromServer(proto::server::kFileDownloadData, Pattern(100, 8));  // before or after the write
    ASSERT_EQ(f.ReadyPaths(1).size(), 1u);
    f.FromServer(proto::server::kFileDownloadData, Pattern(100, 8));
    // The only request was the first one; neither extra piece led to another.
    EXPECT_EQ(NextOffsets(f, id), std::vector<uint32_t>{0});
    EXPECT_TRUE(f.NoPartialFiles());
    EXPECT_EQ(ReadBytes(f.CachePath(id)), content);
    // The first announcement was taken by ReadyPaths, so an empty link means that the document was
    // not announced twice.
    EXPECT_TRUE(f.local.Take().empty());
}

TEST(DocDownload, ReplacedDownloadIsClosedAndDeleted) {
    for (bool same_document : {false, true}) {
        DocFixture f;
        const Bytes old_content = Pattern(20000, 1);
        // With the same document both downloads have the same fingerprint, so deleting the old
        // partial file must not touch the new one.
        const Bytes new_content = same_document ? old_content : Pattern(9000, 2);
        const FileId old_id = IdOfBytes(old_content, f.dir);
        const FileId new_id = IdOfBytes(new_content, f.dir);
        f.Reply(proto::server::kFileDownloadReply, 0, old_id);
        SendPieces(f, old_content, 0, 8192);
        // The old download has asked for 0 and 8192 by now. Both are removed so that the next
        // check sees only the new download.
        f.ServerGot(proto::server::kFileDownloadNext);
        f.Reply(proto::server::kFileDownloadReply, 0, new_id);
        // The new download starts from 0 even for the same document; the 8192 bytes already
        // received are not reused.
        EXPECT_EQ(NextOffsets(f, new_id), std::vector<uint32_t>{0});
        SendPieces(f, new_content, 0, new_content.size());

        auto ready = f.ReadyPaths(1);
        ASSERT_EQ(ready.size(), 1u) << same_document;
        EXPECT_EQ(ready[0], f.CachePath(new_id));
        EXPECT_EQ(ReadBytes(f.CachePath(new_id)), new_content);
        EXPECT_TRUE(f.NoPartialFiles());
        // Just the finished document is left, so the replaced download has neither a partial nor a
        // finished file.
        EXPECT_EQ(FolderNames(f.dir / "files").size(), 1u);
    }
}

TEST(DocDownload, ADocumentThatDoesNotMatchItsFingerprintIsNotAnnounced) {
    DocFixture f;
    const Bytes content = Pattern(5000, 6);
    const FileId id = IdOfBytes(content, f.dir);
    f.Reply(proto::server::kFileDownloadReply, 0, id);
    Bytes corrupt = content;
    // The length is still right and the download runs to its end, so only the fingerprint check on
    // the finished file can reject it.
    corrupt[10] ^= 0xff;
    f.FromServer(proto::server::kFileDownloadData, corrupt);
    // The partial file exists from the reply onwards, so an empty folder here means it was deleted
    // after the check failed.
    EXPECT_TRUE(WaitUntil([&] { return FolderNames(f.dir / "files").empty(); }));
    EXPECT_TRUE(f.local.Take().empty());
}

TEST(DocDownload, StoppingRemovesAPartialDownload) {
    DocFixture f;
    const Bytes content = Pattern(20000, 7);
    const FileId id = IdOfBytes(content, f.dir);
    f.Reply(proto::server::kFileDownloadReply, 0, id);
    SendPieces(f, content, 0, 8192);
    DocTransferTestAccess::Stop(f.service);
    // Checked without waiting: the stop has to finish the deletion before it returns.
    EXPECT_TRUE(FolderNames(f.dir / "files").empty());
    f.ServerGot(proto::server::kFileDownloadNext);
    SendPieces(f, content, 8192, 20000);
    EXPECT_TRUE(f.ServerGot(proto::server::kFileDownloadNext).empty());
    // Stopping is final for this service, so even a valid reply opens no new download.
    f.Reply(proto::server::kFileDownloadReply, 0, id);  // nothing starts again
    EXPECT_TRUE(f.ServerGot(proto::server::kFileDownloadNext).empty());
}

// ---- the cache folder

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    // lstat looks at the name itself and does not follow a link. The mask drops the file type and
    // keeps the permission bits, and a missing file gives 0, which none of the checks expect.
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(DocCache, FolderAndFilesAreTheOwnersAloneAndStalePartsAreSweptAtStart) {
    DocFixture f;
    // What an earlier version or a crashed process left: an open folder, partial downloads, a
    // link among them, and a finished document.
    ASSERT_EQ(mkdir((f.dir / "files").c_str(), 0755), 0);
    // The umask can narrow the mode given to mkdir. Setting it again makes it 0755 for certain, so
    // that finding 0700 later proves the service changed it.
    ASSERT_EQ(chmod((f.dir / "files").c_str(), 0755), 0);
    const Bytes outside = Pattern(100, 3);
    WriteBytes(f.dir / "outside", outside);
    WriteBytes(f.dir / "files/0123.4242.1.part", Pattern(50, 1));
    ASSERT_EQ(symlink((f.dir / "outside").c_str(), (f.dir / "files/0456.4243.2.part").c_str()), 0);
    // Has no ".part" ending, so the sweep must leave it alone.
    WriteBytes(f.dir / "files/kept", Pattern(10, 2));

    const Bytes content = Pattern(9000, 4);
    const FileId id = IdOfBytes(content, f.dir);
    // The first download starts the cache, and this is when the folder is tightened and swept.
    f.Reply(proto::server::kFileDownloadReply, 0, id);
    EXPECT_EQ(ModeOf(f.dir / "files"), 0700u);
    SendPieces(f, content, 0, content.size());
    ASSERT_EQ(f.ReadyPaths(1).size(), 1u);

    EXPECT_EQ(ModeOf(f.CachePath(id)), 0600u);
    EXPECT_EQ(ReadBytes(f.CachePath(id)), content);
    // A count of two also proves that both old partial names are gone, the plain file and the
    // link.
    EXPECT_EQ(FolderNames(f.dir / "files").size(), 2u);  // the document and "kept"
    EXPECT_TRUE(FileExists(f.dir / "files/kept"));
    EXPECT_EQ(ReadBytes(f.dir / "outside"), outside);  // the link went, not what it named
}

TEST(DocCache, APartialFileIsNeverOpenedThroughAPlantedName) {
    DocFixture f;
    const Bytes first = Pattern(100, 5), second = Pattern(200, 6);
    const FileId first_id = IdOfBytes(first, f.dir), second_id = IdOfBytes(second, f.dir);
    // This download takes number 1 in the partial names, which makes the next one number 2.
    f.Reply(proto::server::kFileDownloadReply, 0, first_id);  // starts the cache (and its sweep)
    SendPieces(f, first, 0, first.size());
    ASSERT_EQ(f.ReadyPaths(1).size(), 1u);
    f.ServerGot(proto::server::kFileDownloadNext);

    // The next partial name is foreseeable; whatever stands there is refused, link or file.
    const Bytes outside = Pattern(64, 7);
    WriteBytes(f.dir / "outside", outside);
    // A partial name is the fingerprint, the process id, a running number and ".part". If that
    // format changes, the link no longer stands in the way, the download starts and the check
    // below fails.
    const std::string planted = f.dir / ("files/" + FingerprintName(second_id.fingerprint) + "." +
                                         std::to_string(getpid()) + ".2.part");
    ASSERT_EQ(symlink((f.dir / "outside").c_str(), planted.c_str()), 0);
    f.Reply(proto::server::kFileDownloadReply, 0, second_id);
    // The partial file could not be created, so the download ends before its first piece is asked
    // for.
    EXPECT_TRUE(f.ServerGot(proto::server::kFileDownloadNext).empty());
    EXPECT_EQ(ReadBytes(f.dir / "outside"), outside);
}

}  // namespace
