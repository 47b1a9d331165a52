// Writes the seed corpora of the fuzz targets: valid messages and files built with the project's
// encoders (proto's records, the relay's own, natlink's datagram encoder, the
// voice coder), in each target's input layout.
//
//   make_fuzz_seeds <corpus folder>    writes <corpus folder>/<target>/<seed name>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/codepage.h"
#include "common/convertedcache.h"
#include "common/fingerprint.h"
#include "common/framepress.h"
#include "common/linkhub/linkframe.h"
#include "common/natlink.h"
#include "common/recstore.h"
#include "common/swfmovie.h"
#include "fuzz/support/cachefiles.h"
#include "fuzz/support/dirscript.h"
#include "fuzz/support/docfile.h"
#include "fuzz/support/relayfuzz.h"
#include "fuzz/support/roomclientfuzz.h"
#include "fuzz/support/script.h"
#include "fuzz/support/tables.h"
#include "fuzz/support/videoinput.h"
#include "gifwriter.h"
#include "platform/profile.h"
#include "proto/bytes.h"
#include "proto/codec.h"
#include "proto/directory.h"
#include "proto/doccache.h"
#include "proto/linkmessages.h"
#include "proto/locallink.h"
#include "proto/messages.h"
#include "proto/peerheader.h"
#include "proto/peerlink.h"
#include "proto/roomlink.h"
#include "proto/savedlogin.h"
#include "proto/values.h"
#include "proto/whiteboard.h"
#include "relay/memberaddress.h"
#include "relay/voicecodec.h"
#include "roomclient/panels/chat/chatmodel.h"
#include "tests/video/support/videocases.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fuzzscript::Channel;
using fuzzscript::ScriptWriter;
using namespace fuzzrelay;

// Set once by main before any seed function runs. Besides the seed folders it holds the
// short-lived work files that SavedLoginSeeds and ProfileFile build and delete.
std::string g_root;
int g_written = 0;
// Once set it stays set: a failure costs its own seed or group, the remaining groups are still
// written, and main turns the flag into exit status 1.
bool g_failed = false;

// Target and name become one folder and one file below g_root. A seed of the same name from an
// earlier run is overwritten. An empty body is a valid seed: fwrite then returns 0, which equals
// the size, and the file counts as written.
void WriteSeed(const std::string& target, const std::string& name, const Bytes& bytes) {
    std::string dir = g_root + "/" + target;
    // The results are ignored because from the second seed on the folders usually exist. If a
    // folder really could not be made, the fopen below fails and reports it. One level is made per
    // call, so the parent of g_root has to exist.
    mkdir(g_root.c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts too, since buffered bytes may fail to reach the disk only at this point.
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", path.c_str());
        g_failed = true;
        return;
    }
    ++g_written;
}

// ---- bodies from the room client, field by field

Bytes Chat(uint32_t user, uint32_t room, std::string_view text) {
    // The buffer is sized before anything is written, so the writes below must add up to
    // kChatFixedSize plus the text and its NUL. The length field counts the NUL as well: "hello"
    // is announced as 6 bytes.
    Bytes b(proto::kChatFixedSize + text.size() + 1);
    ByteWriter w(b.data(), b.size());
    w.U32(user);
    w.U32(room);
    w.U32(0xFFFFFFFF);  // to everybody
    w.U16(0);
    w.U16(0);
    w.Zeros(16);
    w.FixedText("Sans", 24);
    w.U16(1);
    w.U16(200);
    w.U32(0x0000FF00);
    w.U32(static_cast<uint32_t>(text.size() + 1));
    w.Bytes(text.data(), text.size());
    w.U8(0);
    return b;
}

// Only the user and the operation are real fields; the extra bytes are a counting pattern that
// need not decode as a drawing. With 40 extra bytes the last is 39 * 7 = 273, cut to 17.
Bytes Whiteboard(uint32_t user, uint8_t operation, size_t extra) {
    Bytes b(proto::kWhiteboardHeaderSize + extra);
    ByteWriter w(b.data(), b.size());
    w.U32(user);
    w.U8(operation);
    for (size_t i = 0; i < extra; ++i) w.U8(static_cast<uint8_t>(i * 7));
    return b;
}

// Builds a frame whose header is consistent but whose payload is filler, not codec output;
// CodedFrames makes frames a decoder accepts. The raw size is fixed at 320 * 240 * 3 = 230400,
// whatever data_length is.
Bytes VideoFrame(uint32_t user, uint32_t room, uint32_t data_length) {
    Bytes b(proto::kVideoFrameHeaderSize + data_length);
    ByteWriter w(b.data(), b.size());
    w.U32(user);
    w.U32(room);
    w.U32(data_length);
    w.U32(320 * 240 * 3);
    w.U32(1);  // key frame
    // The filler counts up from 0xA0 and wraps within a byte: index 95 gives 0xFF and index 96
    // gives 0x00. A data_length of 0 leaves a frame that is all header.
    for (uint32_t i = 0; i < data_length; ++i) w.U8(static_cast<uint8_t>(0xA0 + i));
    return b;
}

Bytes StreamInfo(uint32_t fourcc) {
    return proto::ToBytes(proto::VideoStreamInfo{kOwnUser, kOwnRoom, fourcc, 320, 240, 12});
}

// Serves the bodies that are nothing but 32-bit words, so the caller has to know the message's
// field order. {1, 60} becomes 8 bytes, and an empty list an empty body.
Bytes Words(std::initializer_list<uint32_t> words) {
    Bytes b(words.size() * 4);
    ByteWriter w(b.data(), b.size());
    for (uint32_t v : words) w.U32(v);
    return b;
}

// The buffer takes its size from the protocol constant, not from the 4 + 2 bytes written here, so
// the length stays what the handlers check for.
Bytes WatchRequest(uint32_t member, uint16_t value) {
    Bytes b(proto::kWatchVideoRequestSize);
    ByteWriter w(b.data(), b.size());
    w.U32(member);
    w.U16(value);
    return b;
}

Bytes Zeros(size_t n) {
    return Bytes(n, 0);
}

// ---- room server bodies

Bytes WithResult(uint32_t result, const Bytes& rest) {
    // Puts a result word in front of a body that is already encoded, for replies that carry a
    // record only after their result.
    Bytes b = proto::ToBytes(proto::Word{result});
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

Bytes Rights(uint32_t user, uint32_t mask, uint16_t operation) {
    // The operation comes in as a plain number and is cast, so a script can also send values for
    // which the enum has no name. The room is fixed to the own one.
    return proto::ToBytes(
        proto::RightsChange{user, kOwnRoom, mask, proto::RightsOperation(operation), 1});
}

Bytes DocState(uint16_t state) {
    return proto::ToBytes(proto::DocShareState{kOwnRoom, proto::ShareState(state)});
}

// The meaning of the word depends on the message: an OfferKind in an offer reply, the count of
// bytes received in an upload acknowledgement, a result in a download reply.
Bytes WordAndFile(uint32_t word, const FileId& file) {
    return proto::ToBytes(proto::WordAndFile{word, file});
}

// ---- the local and room server targets

const uint8_t kFullRoom = kSetupLogin | kSetupLoginReply | kSetupTeacher | kSetupMembers |
                          kSetupAddresses | kSetupWatchers;

void LocalSeeds() {
    const auto& t = fuzztables::kLocal;
    // One call makes one seed: a fresh writer starts with the set-up byte, fill appends the
    // records, and the whole is written under the given name. No state passes from one seed to the
    // next except through the captured table.
    auto seed = [&](const char* name, uint8_t setup, auto fill) {
        ScriptWriter s(t, setup);
        fill(s);
        WriteSeed("fuzz_local_handlers", name, s.bytes());
    };
    auto L = Channel::kLocal;
    // With a set-up byte of 0 nothing has happened yet, so the login request has to be the
    // script's first record for the later ones to come from a logged-in client.
    seed("login_chat_whiteboard_logout", 0, [&](ScriptWriter& s) {
        s.Add(L, proto::local_in::kLoginRequest, LocalLogin())
            .Add(L, proto::local_in::kChatSend, Chat(0xEEEEEEEE, 0xEEEEEEEE, "hello"))
            .Add(L, proto::local_in::kWhiteboardSend, Whiteboard(0, 3, 40))
            .Add(L, proto::local_in::kHandRaise, {})
            .Add(L, proto::local_in::kLogoutRequest, {});
    });
    // The frames come in three situations: after an announced stream, with no payload at all, and
    // after a second announcement whose fourcc is 0.
    seed("video_to_watchers", kFullRoom, [&](ScriptWriter& s) {
        s.Add(L, proto::local_in::kVideoStreamInfo, StreamInfo(0x30323449))
            .Add(L, proto::local_in::kVideoFrame, VideoFrame(0, 0, 64))
            .Add(L, proto::local_in::kVideoFrame, VideoFrame(0, 0, 0))
            .Add(L, proto::local_in::kVideoStreamInfo, StreamInfo(0))
            .Add(L, proto::local_in::kVideoFrame, VideoFrame(0, 0, 16));
    });
    // The one difference in set-up from the seed above is kSetupVideoServer, and the frame is sent
    // without a stream announcement before it.
    seed("video_through_server", kFullRoom | kSetupVideoServer,
         [&](ScriptWriter& s) { s.Add(L, proto::local_in::kVideoFrame, VideoFrame(0, 0, 100)); });
    seed("microphone_and_volume", kFullRoom, [&](ScriptWriter& s) {
        s.Add(L, proto::local_in::kMicOpenRequest, Zeros(proto::kMicOpenRequestSize))
            .Add(L, proto::local_in::kSpeakerVolume, Words({1, 60}))
            .Add(L, proto::local_in::kSpeakerVolume, Words({1, 250}))
            .Add(L, proto::local_in::kSpeakerVolume, Words({0, 10}))
            .Add(L, proto::local_in::kMicCloseRequest, {})
            .Add(L, proto::local_in::kMuteAll, {});
    });
    seed("documents_and_view", kSetupLogin | kSetupLoginReply | kSetupDocument,
         [&](ScriptWriter& s) {
             s.Add(L, proto::local_in::kDocShareStart, proto::ToBytes(proto::DocSharePath{std::string(fuzzdoc::kSharedDocumentPath)}))
                 .Add(L, proto::local_in::kDocViewSync, Words({3, 1}))
                 .Add(L, proto::local_in::kViewControl, Bytes{4, 1})
                 .Add(L, proto::local_in::kDocShareStop, {});
         });
    // The three members get different treatment: 0 is given a speaking change, 1 is watched and
    // then removed, and 2 is dismissed and afterwards named again in a removal. The last record
    // removes a peer without naming one.
    seed("members_and_peers", kFullRoom, [&](ScriptWriter& s) {
        s.Add(L, proto::local_in::kWatchVideoRequest, WatchRequest(kMemberIds[1], 1))
            .Add(L, proto::local_in::kWatchVideoRequest, WatchRequest(kMemberIds[1], 2))
            .Add(L, proto::local_in::kSpeakControl, Words({kMemberIds[0], 0, 0x00010001}))
            .Add(L, proto::local_in::kDismissMember, Words({kMemberIds[2], 0}))
            .Add(L, proto::local_in::kAddPeerRequest, IdPair(4001, kOwnRoom))
            .Add(L, proto::local_in::kRemovePeerRequest, Words({1, kMemberIds[1], kOwnRoom}))
            .Add(L, proto::local_in::kRemovePeerRequest, Words({0, kMemberIds[2], kOwnRoom}))
            .Add(L, proto::local_in::kRemoveFirstPeerRequest, {});
    });
    // Every message at exactly its shortest acted-on length, and one byte short.
    seed("every_minimum", kFullRoom, [&](ScriptWriter& s) {
        struct Minimum {
            uint16_t type;
            size_t length;
        };
        namespace in = proto::local_in;
        // One row for each message type, with the length from which its handler acts. Types whose
        // handler needs no body have 0. A local message added to the protocol needs a row here to
        // get both of its lengths tried.
        const Minimum minimums[] = {
            {in::kLoginRequest, proto::kLoginRequestSize},
            {in::kChatSend, proto::kChatFixedSize},
            {in::kWhiteboardSend, proto::kWhiteboardHeaderSize},
            {in::kLogoutRequest, 0},
            {in::kVideoFrame, proto::kVideoFrameHeaderSize},
            {in::kVideoStreamInfo, proto::kVideoStreamInfoSize},
            {in::kMicOpenRequest, proto::kMicOpenRequestSize},
            {in::kMicCloseRequest, 0},
            {in::kDocViewSync, proto::kDocViewSyncSize},
            {in::kDocShareStart, proto::kDocSharePathHeaderSize},
            {in::kDocShareStop, 0},
            {in::kSpeakerVolume, proto::kSpeakerVolumeSize},
            {in::kHandRaise, 0},
            {in::kViewControl, proto::kViewControlSize},
            {in::kWatchVideoRequest, proto::kWatchVideoRequestSize},
            {in::kSpeakControl, proto::kSpeakControlSize},
            {in::kDismissMember, proto::kMemberKeySize},
            {in::kMuteAll, 0},
            {in::kAddPeerRequest, 0},
            {in::kRemovePeerRequest, proto::kRemovePeerRequestSize},
            {in::kRemoveFirstPeerRequest, 0},
        };
        for (const Minimum& m : minimums) {
            s.Add(L, m.type, Zeros(m.length));
            // A type with a minimum of 0 is sent once, since there is no shorter body. Without the
            // test, 0 - 1 would wrap to the largest size_t and Zeros would ask for that much
            // memory.
            if (m.length > 0) s.Add(L, m.type, Zeros(m.length - 1));
        }
    });
}

void RoomSeeds() {
    const auto& t = fuzztables::kRoom;
    auto seed = [&](const char* name, uint8_t setup, auto fill) {
        ScriptWriter s(t, setup);
        fill(s);
        WriteSeed("fuzz_room_handlers", name, s.bytes());
    };
    auto S = Channel::kServer;
    auto L = Channel::kLocal;
    // A whole visit to a room with nothing prepared: login and reply, room, members, relayed
    // traffic, then leaving. The order matters, because relays from members 0 and 1 mean something
    // only after their entry records, and the leave reply answers the logout request before it.
    seed("login_room_relays", 0, [&](ScriptWriter& s) {
        s.Add(L, proto::local_in::kLoginRequest, LocalLogin())
            .Add(S, proto::server::kServerLoginReply, LoginReply(0, proto::kRightSpeak | proto::kRightTeacher))
            .Add(S, proto::server::kRoomInfo, RoomInfo(0))
            .Add(S, proto::server::kNewUserEnter, MemberBody(0))
            .Add(S, proto::server::kExistingUser, MemberBody(1))
            .Add(S, proto::server::kAddressInfo, AddressInfo(kOwnUser, 3, kOwnPublic, 40000))
            .Add(S, proto::server::kAddressInfo, AddressInfo(kMemberIds[1], 1, "203.0.113.7", 6200))
            .Add(S, proto::server::kChatRelay, Chat(kMemberIds[0], kOwnRoom, "hi there"))
            .Add(S, proto::server::kWhiteboardRelay, Whiteboard(kMemberIds[0], 2, 12))
            .Add(S, proto::server::kVideoRelay, VideoFrame(kMemberIds[1], kOwnRoom, 32))
            .Add(S, proto::server::kStreamInfoRelay, StreamInfo(0x30323449))
            .Add(S, proto::server::kDocViewRelay, Words({2, 5}))
            .Add(S, proto::server::kHandRaiseRelay, IdPair(kMemberIds[0], kOwnRoom))
            .Add(S, proto::server::kViewControlRelay,
                 proto::ToBytes(proto::ViewControl{proto::ViewKind::kTeacherControl, 1}))
            .Add(S, proto::server::kWatchVideo, WatchVideo(kMemberIds[0], true))
            .Add(S, proto::server::kWatchVideo, WatchVideo(kMemberIds[0], false))
            .Add(S, proto::server::kRightsUpdate, Rights(kMemberIds[0], proto::kRightSpeak, 21))
            .Add(S, proto::server::kRightsUpdate, Rights(kOwnUser, proto::kRightSpeak, 22))
            .Add(S, proto::server::kDocShareState, DocState(1))
            .Add(S, proto::server::kDocShareState, DocState(0))
            .Add(S, proto::server::kMuteAllNotice, {})
            .Add(S, proto::server::kUserLeft, IdPair(kMemberIds[0], kOwnRoom))
            .Add(L, proto::local_in::kLogoutRequest, {})
            .Add(S, proto::server::kLeaveRoomReply, proto::ToBytes(proto::Word{0}));
    });
    // The payloads are filler bytes of two different lengths, not coded speech; VoiceSeeds
    // supplies that. The last record, with sequence 0 and no data, is the form in which the voice
    // seeds also end a speaker.
    seed("voice_in_and_out", kFullRoom, [&](ScriptWriter& s) {
        s.Add(S, proto::server::kVoiceData, VoiceData(kMemberIds[0], 1, Bytes(20, 0x55)))
            .Add(S, proto::server::kVoiceData, VoiceData(kMemberIds[0], 2, Bytes(10, 0x33)))
            .Add(S, proto::server::kVoiceData, VoiceData(kMemberIds[0], 0, {}));
    });
    seed("add_and_remove_peers", kFullRoom, [&](ScriptWriter& s) {
        Bytes extra = MemberBody(2);
        // The writer is limited to the first 8 bytes, the user and room ids, so the rest of member
        // 2's valid record stays as it is and only the identity changes.
        ByteWriter w(extra.data(), 8);
        w.U32(4001);  // a member the room has not seen
        w.U32(kOwnRoom);
        // The two replies show both shapes of the message: result 0 followed by the member's
        // record, and result 3 as a bare word with no record behind it.
        s.Add(S, proto::server::kAddPeerReply, WithResult(0, extra))
            .Add(S, proto::server::kAddPeerReply, proto::ToBytes(proto::Word{3}))
            .Add(S, proto::server::kPeerAddedNotice, MemberBody(1))
            .Add(S, proto::server::kFirstPeerRemovedNotice, {})
            .Add(S, proto::server::kDismissNotice, {});
    });
    // The link is reported closed twice in a row before the client logs in again. The second login
    // reply, with result 2, arrives when the first has already succeeded.
    seed("lost_link_and_reconnect", kFullRoom, [&](ScriptWriter& s) {
        s.Add(Channel::kServerClosed, 0, {})
            .Add(Channel::kServerClosed, 0, {})
            .Add(L, proto::local_in::kLoginRequest, LocalLogin(4))
            .Add(S, proto::server::kServerLoginReply, LoginReply(0, proto::kRightSpeak))
            .Add(S, proto::server::kNewUserEnter, MemberBody(0))
            .Add(S, proto::server::kServerLoginReply, LoginReply(2, 0));
    });
    seed("file_messages", kSetupLogin | kSetupLoginReply | kSetupDocument, [&](ScriptWriter& s) {
        FileId file;
        // Only the size is set, so the id matches no document on disk. The acknowledgement of 5000
        // bytes equals the full size, while the 100 bytes of download data fall short of it.
        file.size = 5000;
        s.Add(S, proto::server::kFileOfferReply, WordAndFile(0, file))
            .Add(S, proto::server::kFileUploadAck, WordAndFile(5000, file))
            .Add(S, proto::server::kFileDownloadReply, WordAndFile(0, file))
            .Add(S, proto::server::kFileDownloadData, Bytes(100, 0x42));
    });
}

// ---- documents

void DocumentSeeds() {
    // The document has to be on disk before MakeFileId can read it. The resulting id goes into the
    // scripts below, which match a transfer only if the target works with the same document
    // contents.
    fuzzdoc::WriteSharedDocument();
    FileId doc;
    if (!MakeFileId(fuzzdoc::kSharedDocumentPath, &doc)) {
        // Without the id no script for fuzz_doc_transfer can be built, so the whole group is
        // dropped and the other groups still run.
        std::fprintf(stderr, "make_fuzz_seeds: cannot read %s\n", fuzzdoc::kSharedDocumentPath);
        g_failed = true;
        return;
    }
    const Bytes content = fuzzdoc::SharedDocumentBytes();
    const auto& t = fuzztables::kDocument;
    auto seed = [&](const char* name, uint8_t setup, auto fill) {
        ScriptWriter s(t, setup);
        fill(s);
        WriteSeed("fuzz_doc_transfer", name, s.bytes());
    };
    auto S = Channel::kServer;
    auto L = Channel::kLocal;
    // Records on this channel are no messages. Here they mark a point at which file work begun by
    // the record before them gets to finish, so that the next message does not overtake it.
    auto W = Channel::kWait;
    // Leaves out the addresses and watchers that kFullRoom adds, as the transfer scripts make no
    // use of them.
    const uint8_t in_room = kSetupLogin | kSetupLoginReply | kSetupTeacher | kSetupMembers;
    seed("share_and_upload", in_room, [&](ScriptWriter& s) {
        s.Add(L, proto::local_in::kDocShareStart, proto::ToBytes(proto::DocSharePath{std::string(fuzzdoc::kSharedDocumentPath)}))
            .Add(S, proto::server::kFileOfferReply, WordAndFile(uint32_t(proto::OfferKind::kUpload), doc))
            .Add(W, 0, {});  // the first piece goes up
        // Acknowledges each whole piece that ends before the end of the document. For two and a
        // half pieces that is one and two pieces; for exactly two pieces it is just one, since the
        // strict comparison leaves the full size to the record after the loop.
        for (uint64_t done = proto::kFilePiece; done < doc.size;
             done += proto::kFilePiece)
            s.Add(S, proto::server::kFileUploadAck, WordAndFile(static_cast<uint32_t>(done), doc))
                .Add(W, 0, {});
        // The closing acknowledgement carries the exact size, which need not be a multiple of
        // kFilePiece. Only after it does the script report the document as shared, turn a page and
        // stop sharing.
        s.Add(S, proto::server::kFileUploadAck, WordAndFile(static_cast<uint32_t>(doc.size), doc))
            .Add(S, proto::server::kDocShareState, DocState(1))
            .Add(L, proto::local_in::kDocViewSync, Words({1, 0}))
            .Add(L, proto::local_in::kDocShareStop, {});
    });
    // The offer is answered with kFetch instead of kUpload, and accordingly no acknowledgements
    // follow.
    seed("share_known_document", in_room, [&](ScriptWriter& s) {
        s.Add(L, proto::local_in::kDocShareStart, proto::ToBytes(proto::DocSharePath{std::string(fuzzdoc::kSharedDocumentPath)}))
            .Add(S, proto::server::kFileOfferReply, WordAndFile(uint32_t(proto::OfferKind::kFetch), doc));
    });
    // Adds a download reply and up to the given number of pieces, counted from the document's
    // start on each call. A limit above the document's piece count sends it whole; a lower one
    // leaves the transfer unfinished.
    auto download = [&](ScriptWriter& s, size_t pieces) {
        s.Add(S, proto::server::kFileDownloadReply, WordAndFile(0, doc));
        size_t offset = 0;
        for (size_t i = 0; i < pieces && offset < content.size(); ++i) {
            // The last piece is cut to what is left, so the pieces add up to the exact size: with
            // half a piece remaining, half a piece is sent.
            size_t n = std::min<size_t>(proto::kFilePiece, content.size() - offset);
            s.Add(S, proto::server::kFileDownloadData,
                  Bytes(content.begin() + long(offset), content.begin() + long(offset + n)));
            offset += n;
        }
        s.Add(W, 0, {});  // the writer finishes and the room client is told
    };
    // The document is announced by the room information itself, flag and id together, and the
    // download reply follows without a file offer reply in between.
    seed("download_at_room_entry", kSetupLogin | kSetupLoginReply, [&](ScriptWriter& s) {
        s.Add(S, proto::server::kRoomInfo, RoomInfo(proto::kRoomFlagDocument, doc));
        download(s, 100);
    });
    // Here the client is already in the room, so the fetch is started by the share state and the
    // offer reply instead of the room information.
    seed("download_when_shared", in_room, [&](ScriptWriter& s) {
        s.Add(S, proto::server::kDocShareState, DocState(1))
            .Add(S, proto::server::kFileOfferReply, WordAndFile(uint32_t(proto::OfferKind::kFetch), doc));
        download(s, 100);
    });
    // At most three pieces arrive, the link drops, and after the new login the same document
    // starts again from its first byte and stops after two. The interruption falls inside the
    // transfer only while the shared document is longer than three pieces.
    seed("download_cut_by_lost_link", in_room, [&](ScriptWriter& s) {
        s.Add(S, proto::server::kFileOfferReply, WordAndFile(uint32_t(proto::OfferKind::kFetch), doc));
        download(s, 3);
        s.Add(Channel::kServerClosed, 0, {})
            .Add(L, proto::local_in::kLoginRequest, LocalLogin(4))
            .Add(S, proto::server::kRoomInfo, RoomInfo(proto::kRoomFlagDocument, doc));
        download(s, 2);
    });
    // The download reply carries 1 where the successful downloads carry 0, and no data follows it.
    // A member leaving and the logout then run with the document still not there.
    seed("missing_document", in_room, [&](ScriptWriter& s) {
        s.Add(S, proto::server::kRoomInfo, RoomInfo(proto::kRoomFlagDocument, doc))
            .Add(S, proto::server::kFileDownloadReply, WordAndFile(1, doc))
            .Add(S, proto::server::kUserLeft, IdPair(kMemberIds[0], kOwnRoom))
            .Add(L, proto::local_in::kLogoutRequest, {});
    });
}

// ---- voice

// A vowel-like tone, coded block by block as a far member's engine sends it.
std::vector<Bytes> CodedSpeech(size_t blocks, uint32_t block_ms, double pitch) {
    // One encoder codes all blocks of a speaker in turn, because the codec carries state from
    // frame to frame; a new one for each block would not give the stream a continuous speaker
    // sends.
    G729Encoder encoder;
    // Speech is sampled 8000 times a second, which is 8 samples per millisecond: a 10 ms block has
    // 80 samples and a 100 ms block 800.
    const size_t samples = 8 * block_ms;
    std::vector<int16_t> pcm(samples);
    std::vector<Bytes> out;
    // Counts samples across all blocks, so the tone continues without a jump from one block to the
    // next. The two sines reach at most 6000 + 2500 = 8500, well inside 16 bits.
    size_t t = 0;
    for (size_t b = 0; b < blocks; ++b) {
        for (auto& s : pcm) {
            double x = double(t++) / 8000.0;
            s = static_cast<int16_t>(6000 * std::sin(2 * M_PI * pitch * x) +
                                     2500 * std::sin(2 * M_PI * 3.1 * pitch * x));
        }
        // One byte for eight samples is the codec's full rate: 80 samples make 10 bytes. The block
        // is then cut to the length the encoder reports.
        Bytes coded(samples / 8);
        size_t n = encoder.Encode(pcm.data(), pcm.size(), coded.data());
        coded.resize(n);
        out.push_back(coded);
    }
    return out;
}

void VoiceSeeds() {
    const auto& t = fuzztables::kVoice;
    // Both tables are read at the same position and must keep the order of kBlockMs in fuzz_voice.
    // That target accepts any format byte by taking it modulo the table size, so a changed order
    // would go unnoticed and play blocks coded for another length.
    constexpr uint8_t kFormatIndex[] = {0, 1, 2, 3};  // 10, 20, 60, 100 ms in fuzz_voice
    constexpr uint32_t kFormatMs[] = {10, 20, 60, 100};
    auto S = Channel::kServer;
    auto L = Channel::kLocal;
    const uint8_t room = kSetupLogin | kSetupLoginReply | kSetupTeacher | kSetupMembers;
    for (size_t f = 0; f < std::size(kFormatMs); ++f) {
        auto seed = [&](const std::string& name, auto fill) {
            ScriptWriter s(t, room);
            fill(s);
            // The script is copied because the writer has already put the set-up byte at its
            // front. After the insertion the target finds set-up at 0, format at 1 and the records
            // from 2 on.
            Bytes script = s.bytes();
            // The format byte goes between the set-up byte and the script.
            script.insert(script.begin() + 1, kFormatIndex[f]);
            WriteSeed("fuzz_voice", name + "_" + std::to_string(kFormatMs[f]) + "ms", script);
        };
        // Twelve blocks last from 120 ms in the shortest format to 1.2 s in the longest. The
        // different pitches make the two speakers' data differ.
        auto a = CodedSpeech(12, kFormatMs[f], 180);
        auto b = CodedSpeech(12, kFormatMs[f], 120);
        seed("one_speaker", [&](ScriptWriter& s) {
            // Numbering starts at 1 because the record with sequence 0 and no data is used to end
            // the speech.
            uint32_t seq = 1;
            for (const Bytes& block : a)
                s.Add(S, proto::server::kVoiceData, VoiceData(kMemberIds[0], seq++, block));
            s.Add(S, proto::server::kVoiceData, VoiceData(kMemberIds[0], 0, {}));
        });
        // The speakers' blocks alternate, each with its own numbering: 1 to 12 for member 0 and
        // 100 to 111 for member 1. The volume goes to 0 after the fourth pair and to 70 after the
        // seventh, so both changes fall between blocks still being played.
        seed("two_speakers_and_volume", [&](ScriptWriter& s) {
            for (size_t i = 0; i < a.size(); ++i) {
                s.Add(S, proto::server::kVoiceData, VoiceData(kMemberIds[0], uint32_t(i + 1), a[i]));
                s.Add(S, proto::server::kVoiceData, VoiceData(kMemberIds[1], uint32_t(i + 100), b[i]));
                if (i == 3) s.Add(L, proto::local_in::kSpeakerVolume, Words({1, 0}));
                if (i == 6) s.Add(L, proto::local_in::kSpeakerVolume, Words({1, 70}));
            }
            // Member 1 leaves the room without an end of speech, while member 0 ends in the
            // regular way.
            s.Add(S, proto::server::kUserLeft, IdPair(kMemberIds[1], kOwnRoom))
                .Add(S, proto::server::kVoiceData, VoiceData(kMemberIds[0], 0, {}));
        });
        seed("partial_blocks_strangers_and_leaving", [&](ScriptWriter& s) {
            // Ten bytes are one 10 ms frame. In the shortest format that is the entire block; in
            // the others it is less than the announced block length. The first block must hold at
            // least these ten bytes.
            Bytes one_frame(a[0].begin(), a[0].begin() + 10);
            // Voice comes from a member in incomplete and full blocks, from an id that is not in
            // the room, and once more after the logout request, when the speaker's room is being
            // left.
            s.Add(S, proto::server::kVoiceData, VoiceData(kMemberIds[2], 1, one_frame))
                .Add(S, proto::server::kVoiceData, VoiceData(9999, 1, a[1]))  // not a member
                .Add(S, proto::server::kVoiceData, VoiceData(kMemberIds[2], 2, a[2]))
                .Add(S, proto::server::kMuteAllNotice, {})
                .Add(S, proto::server::kFirstPeerRemovedNotice, {})
                .Add(L, proto::local_in::kMicOpenRequest, Zeros(proto::kMicOpenRequestSize))
                .Add(L, proto::local_in::kMicCloseRequest, {})
                .Add(L, proto::local_in::kLogoutRequest, {})
                .Add(S, proto::server::kVoiceData, VoiceData(kMemberIds[2], 3, a[3]));
        });
    }
}

// ---- UDP: datagrams as the peer target reads them

struct Datagrams {
    // Builds an input for fuzz_peer_handlers: the set-up byte, then one record per event. Send and
    // End return the object itself, so a seed reads as one chain.
    explicit Datagrams(uint8_t setup) { bytes.push_back(setup); }
    // A record is the source number, the length in two bytes with the low one first, and the data:
    // 700 bytes are announced as BC 02. Data must stay below 65536 bytes, or the length would wrap
    // and the following records would be read from the wrong place.
    Datagrams& Send(uint8_t source, const Bytes& data) {
        bytes.push_back(source);
        bytes.push_back(static_cast<uint8_t>(data.size()));
        bytes.push_back(static_cast<uint8_t>(data.size() >> 8));
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    Datagrams& End(uint8_t source) {
        // The top bit marks the end of a source's connection, and neither length nor data follows.
        // Source numbers must therefore stay below 0x80.
        bytes.push_back(static_cast<uint8_t>(source | 0x80));
        return *this;
    }
    Bytes bytes;
};

// Sources of fuzz_peer_handlers: 0 the room server's endpoint, 2 member 0 (private), 3 member
// 1 (public), 4 member 1 (alternate public port), 5 member 2, 6 the own public address.
Bytes PeerMessage(uint16_t type, const Bytes& body) {
    // The length in the header covers the header as well as the body, which is what lets a
    // receiver cut messages out of a stream.
    Bytes m(proto::kPeerHeaderSize + body.size());
    proto::WritePeerHeader(m.data(), static_cast<uint32_t>(m.size()), type);
    std::memcpy(m.data() + proto::kPeerHeaderSize, body.data(), body.size());
    return m;
}

// Joins byte strings without anything between them, used to put several messages, or the rest of
// one and the start of others, into a single datagram.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

void PeerSeeds() {
    auto write = [](const char* name, const Datagrams& d) {
        WriteSeed("fuzz_peer_handlers", name, d.bytes);
    };
    const uint8_t room = kFullRoom;
    auto ip = [](const char* text) { return Ip(text); };
    Bytes probe = proto::ToBytes(proto::ProbeRequest{77, ip("203.0.113.7"), 5288});
    Bytes hello_request =
        proto::ToBytes(proto::HelloRequest{kMemberIds[1], ip("203.0.113.7"), 5288});
    // Written field by field: three 4-byte values and a 2-byte port make the 14 bytes. The
    // writer's scope ends before the body is used.
    Bytes probe_reply(14);
    {
        ByteWriter w(probe_reply.data(), probe_reply.size());
        w.U32(kMemberIds[1]);
        w.U32(kOwnRoom);
        w.Raw32(ip("192.168.1.21"));
        w.U16(5288);
    }
    // The same two requests come first from source 0, the room server's endpoint, and then from
    // sources 1 and 3, which are not that endpoint.
    write("server_requests", Datagrams(room)
                                 .Send(0, PeerMessage(proto::peer::kProbeRequest, probe))
                                 .Send(0, PeerMessage(proto::peer::kHelloRequest, hello_request))
                                 .Send(1, PeerMessage(proto::peer::kProbeRequest, probe))
                                 .Send(3, PeerMessage(proto::peer::kHelloRequest, hello_request)));
    // Member 1 appears under both of its public ports, greeting from source 3 and acknowledging
    // from source 4, so one member's messages arrive from two addresses.
    write("greetings_and_replies",
          Datagrams(room)
              .Send(3, PeerMessage(proto::peer::kHello, IdPair(kMemberIds[1], kOwnRoom)))
              .Send(4, PeerMessage(proto::peer::kHelloAck, IdPair(kMemberIds[1], kOwnRoom)))
              .Send(2, PeerMessage(proto::peer::kHello, IdPair(kMemberIds[0], kOwnRoom)))
              .Send(4, PeerMessage(proto::peer::kProbeReply, probe_reply))
              .Send(5, PeerMessage(proto::peer::kHelloAck, IdPair(kMemberIds[2], kOwnRoom))));
    Bytes frame = PeerMessage(proto::peer::kPeerVideoFrame, VideoFrame(kMemberIds[1], kOwnRoom, 1200));
    Bytes small = PeerMessage(proto::peer::kHello, IdPair(kMemberIds[1], kOwnRoom));
    // Message and datagram borders are set apart on purpose: the frame is split after 700 bytes,
    // and its rest shares a datagram with two complete greetings. The last frame names member 1 as
    // its user but arrives from source 5, which is member 2.
    write("video_in_pieces",
          Datagrams(room)
              .Send(3, Bytes(frame.begin(), frame.begin() + 700))
              .Send(3, Concat({Bytes(frame.begin() + 700, frame.end()), small, small}))
              .Send(5, PeerMessage(proto::peer::kPeerVideoFrame, VideoFrame(kMemberIds[1], kOwnRoom, 8))));
    // Five bytes of a message are left over when source 3 ends; the complete greeting after that
    // would be misread if they were still in the buffer. Source 2 then sends one greeting split
    // after its eleventh byte.
    write("connection_ends_mid_message", Datagrams(room)
                                             .Send(3, Bytes(frame.begin(), frame.begin() + 5))
                                             .End(3)
                                             .Send(3, small)
                                             .Send(2, Bytes(small.begin(), small.begin() + 11))
                                             .Send(2, Bytes(small.begin() + 11, small.end())));
    Bytes bad = small;
    proto::WritePeerHeader(bad.data(), 3, proto::peer::kHello);  // below the header's own size
    // Well-formed greetings follow the bad header, one from the same source and one from the own
    // public address, to show what happens to traffic after the bad length.
    write("bad_length_closes", Datagrams(room).Send(0, bad).Send(0, small).Send(6, small));
    // Nothing is set up, so a server request, a greeting and an address registration arrive while
    // there is no room to match them against.
    write("before_login",
          Datagrams(0)
              .Send(0, PeerMessage(proto::peer::kProbeRequest, probe))
              .Send(3, PeerMessage(proto::peer::kHello, IdPair(kMemberIds[1], kOwnRoom)))
              .Send(0, PeerMessage(proto::peer::kAddressRegister,
                                   proto::ToBytes(proto::AddressRegister{1, 2}))));
}

// ---- natlink's datagrams and the peer stream cutter (their targets: fuzz_natlink_datagram,
// fuzz_peerstream)

void NatlinkSeeds() {
    using namespace natlink_wire;
    // The packet points to its payload without owning it, so the buffers below have to live until
    // this has run. They are locals of the function for that reason.
    auto write = [](const std::string& name, const Packet& p) {
        Bytes out(kMaxDatagram);
        // A result of 0 means the packet could not be encoded; the seed is then skipped and the
        // run marked as failed. Otherwise the buffer, made as large as a datagram may be, is cut
        // to the encoded length.
        size_t n = Encode(p, out.data(), out.size());
        if (n == 0) {
            std::fprintf(stderr, "make_fuzz_seeds: natlink seed %s does not encode\n",
                         name.c_str());
            g_failed = true;
            return;
        }
        out.resize(n);
        WriteSeed("fuzz_natlink_datagram", name, out);
    };
    Bytes payload(300);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
    // The payload length is passed separately from the pointer and must match the buffer: 300
    // bytes, whose values run from 0 to 255 and start again.
    Packet data{kData, 0x1111, 0x2222, 5, 3, 67, 0x5, payload.data(), uint16_t(payload.size())};
    write("data", data);
    Bytes full(kMaxSegmentData, 0x7E);
    // Takes over all header fields and replaces just the data, so this seed differs from the one
    // before in its payload alone and has the longest data a segment may carry.
    Packet big = data;
    big.data = full.data();
    big.length = uint16_t(full.size());
    write("data_full_segment", big);
    // The mask has its lowest and its highest bit set, which exercises both ends of the 32-bit
    // range. Packets without data pass a null pointer with length 0.
    write("ack_with_sack", Packet{kAck, 0x1111, 0x2222, 0, 9, 73, 0x80000001, nullptr, 0});
    write("ping", Packet{kPing, 0x1111, 0x2222, 0, 9, 73, 0, nullptr, 0});
    write("reset", Packet{kReset, 0x1111, 0x2222, 0, 0, 0, 0, nullptr, 0});
    write("open", Packet{kOpen, 0, 0, 0, 0, 0, 0, nullptr, 0});

    // fuzz_peerstream: a piece-size byte, then the stream.
    Bytes frame = PeerMessage(proto::peer::kPeerVideoFrame, VideoFrame(kMemberIds[1], kOwnRoom, 3000));
    Bytes small = PeerMessage(proto::peer::kHello, IdPair(kMemberIds[1], kOwnRoom));
    // Messages follow one another without separators, so the cutter has to find the borders from
    // the length in each header. The first byte varies how the same kind of stream is handed over,
    // and the 3000-byte frame spans many pieces.
    auto stream = [](uint8_t piece, std::initializer_list<Bytes> parts) {
        Bytes out{piece};
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    WriteSeed("fuzz_peerstream", "small_messages", stream(2, {small, small, small}));
    WriteSeed("fuzz_peerstream", "large_in_datagrams", stream(202, {small, frame, small}));
    WriteSeed("fuzz_peerstream", "bytewise", stream(0, {small, frame}));
}

// ---- settings files

void KeyValueSeeds() {
    auto write = [](const char* name, std::string_view text) {
        WriteSeed("fuzz_kvfile", name, Bytes(text.begin(), text.end()));
    };
    // Ordinary settings in the different spellings side by side: blank, tab and equals sign
    // between key and value, and comments begun with either # or ;.
    write("katops_settings",
          "# relay service settings\n"
          "katops_tcp_address 127.0.0.1\n"
          "katops_tcp_port 5288\n"
          "katops_udp_address 0.0.0.0\n"
          "katops_udp_port=5288\n"
          "max_client_count\t48\n"
          "user_hash_size 50\n"
          "; the room server\n"
          "meridan_server 192.0.2.10\n"
          "meridan_port 443\n"
          "keeptime 10000\n"
          "keepcnt 3\n"
          "retrys 12\n"
          "accept_virtual_interface 1\n");
    // The same key comes three times, with inner blanks, with another value and with none. Other
    // lines lack a key or a value, and the line ends mix CR LF, LF and a lone CR.
    write("blanks_repeats_and_line_ends",
          "  key   value with  blanks  \r\n"
          "key second\r\n"
          "=empty_key\n"
          "novalue\n"
          "\t#indented comment\n"
          "key=\n"
          "x 1\ry 2\n");
    // Most values lie just outside a type's range: 65536 is one above 16 bits unsigned, 2147483648
    // one above 32 bits signed, and -9223372036854775809 one below 64 bits signed. The last is in
    // hexadecimal notation.
    write("numbers_past_their_range",
          "user_hash_size 99999999999999999999999\n"
          "katops_tcp_port 65536\n"
          "katops_udp_port -5\n"
          "max_client_count +2147483648\n"
          "keeptime -9223372036854775809\n"
          "local_http_port 0x20\n");
    // The short line after the 5005 characters is there to show whether reading picks up again at
    // the right place.
    std::string long_line = "long " + std::string(5000, 'v') + "\nafter 1\n";
    write("line_over_the_buffer", long_line);
    // The length is given because a string_view made from the bare literal would end at the NUL
    // after 3 characters. Counted out, the text has 12, including that NUL and both line ends.
    write("embedded_nul", std::string_view("a 1\0b 2\nc 3\n", 12));
}

// ---- document movies and their cache records

void MovieSeeds() {
    WriteSeed("fuzz_swf_movie", "two_pages", fuzzcache::MovieBytes());
    WriteSeed("fuzz_swf_movie", "blank", BuildSwfMovie({}));
    std::vector<uint32_t> pixels(30 * 20);
    // A fixed start value makes the noise the same on each run, so the seed does not change.
    // Unsigned arithmetic wraps by definition, and pixels this irregular give the page's
    // compression little to save.
    uint32_t x = 99;
    for (auto& p : pixels) p = x = x * 1103515245u + 12345u;
    std::vector<SwfPagePicture> page(1);
    EncodeSwfPage(pixels.data(), 30, 20, 30, 600, 400, &page[0], 9);
    WriteSeed("fuzz_swf_movie", "noisy_page", BuildSwfMovie(page));
}

void CacheSeeds() {
    // The shared document and the movie must be on disk first, since the cache record below is
    // made from both of them.
    fuzzcache::WriteFiles();
    // mkdtemp replaces the X characters in place, so the name must be a writable array. A new
    // folder for each run keeps older cache files out of the seeds.
    char folder[] = "/tmp/kato-seeds-cache-XXXXXX";
    if (!mkdtemp(folder)) {
        g_failed = true;
        return;
    }
    uint8_t fp[kFingerprintSize];
    // Records the conversion and takes the document's fingerprint, from which DocCacheFileName
    // then finds the file just written. A digest result other than 1 counts as failure.
    if (!RecordConvertedDoc(fuzzdoc::kSharedDocumentPath, fuzzcache::kMoviePath, folder) ||
        DigestFileSample(fuzzdoc::kSharedDocumentPath, fp) != 1) {
        std::fprintf(stderr, "make_fuzz_seeds: cannot record the cache seed\n");
        g_failed = true;
        return;
    }
    const std::string file = DocCacheFileName(folder, fp);
    // Reads whatever the cache file holds at the moment of the call, so the same helper serves for
    // the first record and after each rewrite.
    auto read_file = [&file] {
        Bytes bytes;
        if (FILE* f = std::fopen(file.c_str(), "rb")) {
            int c;
            while ((c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
            std::fclose(f);
        }
        return bytes;
    };
    const Bytes hit = read_file();
    WriteSeed("fuzz_doc_record", "hit", hit);
    // Takes the bare record out of the store file by counting back from its end, which relies on
    // the file ending with its single item.
    const Bytes record(hit.end() - long(proto::kDocCacheRecordSize), hit.end());
    // Puts the given items into the same file and returns its bytes. The store has to be closed
    // before reading, so that everything is in the file. An empty list gives a store without
    // records.
    auto rewrite = [&](const std::vector<Bytes>& items) {
        RecStore* store = recstore_open(file, kRecStoreCreate);
        for (const Bytes& item : items) recstore_putItem(store, item.data(), item.size());
        recstore_close(store);
        return read_file();
    };
    Bytes longer = record;
    longer.push_back(0);
    WriteSeed("fuzz_doc_record", "two_records", rewrite({record, record}));
    WriteSeed("fuzz_doc_record", "one_byte_long", rewrite({longer}));
    WriteSeed("fuzz_doc_record", "no_records", rewrite({}));
    // rmdir removes only an empty folder, so the cache file has to go first.
    std::remove(file.c_str());
    rmdir(folder);
}

// ---- GIF pictures

void GifSeeds() {
    using gifw::SolidFrame;
    gifw::Picture animated;
    animated.width = 8;
    animated.height = 6;
    animated.palette = {0xFFFFFF, 0xFF0000, 0x0000FF, 0x00FF00};
    animated.background = 2;
    animated.frames = {SolidFrame(0, 0, 8, 6, 1, 10, 1), SolidFrame(2, 1, 3, 2, 3, 20, 3),
                       SolidFrame(0, 0, 2, 2, 0, 2, 2)};
    animated.frames[2].transparent = 0;
    WriteSeed("fuzz_gifblocks", "three_frames_global_table", gifw::Encode(animated));
    // The palette sits in the frames here, two colours each, where the picture above has one for
    // all frames. The second frame also does without its control block.
    gifw::Picture local;
    local.width = 4;
    local.height = 4;
    local.loops = -1;
    local.frames = {SolidFrame(1, 1, 2, 2, 1, 4, 0), SolidFrame(0, 0, 1, 1, 1, 0, 2)};
    for (auto& f : local.frames) f.local_palette = {0x000000, 0xFF00FF};
    local.frames[1].has_control = false;
    WriteSeed("fuzz_gifblocks", "local_tables_no_loop", gifw::Encode(local));
}

// The directory link: a framed stream for the cutter, and reply sequences for the handlers.
void DirectorySeeds() {
    using namespace proto;
    DirLoginReply login;
    login.user_id = 100;
    login.company_id = 1;
    login.role = 1;
    login.address = 0x0100007f;
    login.display_name = "Boss";
    // These replies are used twice: framed one after another for fuzz_linkframe and as steps for
    // fuzz_dir_replies. Their ids fit together: the department with id 11 refers to 10, user 101
    // is in department 11, and all belong to company 1.
    std::vector<std::pair<uint16_t, Bytes>> replies = {
        {kDirLoginReply, ToBytes(login)},
        {kDirLoginDone, {}},
        {kDepartRecordReply, ToBytes(DirDepartRecord{kDirListFresh, 1, 10, 100, 0, "Top", ""})},
        {kDepartRecordReply, ToBytes(DirDepartRecord{kDirListLast, 1, 11, 100, 10, "Sub", ""})},
    };
    DirUserRecord user;
    // A list is opened by the fresh flag and closed by the last flag. The departments spread them
    // over two records, while a list of a single record has to carry both.
    user.flags = kDirListFresh | kDirListLast;
    user.user_id = 101;
    user.company_id = 1;
    user.depart_id = 11;
    user.user_name = "ann";
    replies.push_back({kUserRecordReply, ToBytes(user)});
    DirMeetingRecord meeting;
    meeting.flags = kDirListFresh | kDirListLast;
    meeting.meeting_id = 500;
    meeting.company_id = 1;
    meeting.name = "Weekly";
    meeting.password = "m33t";
    replies.push_back({kMeetingRecordReply, ToBytes(meeting)});

    Bytes stream;
    for (const auto& [type, body] : replies) {
        // The login reply goes without the encrypted flag, and the replies after it carry it. The
        // reply that ends the login has an empty body.
        Bytes frame = LinkFrame(type, type == kDirLoginReply ? 0 : kLinkFlagEncrypted,
                                body.data(), body.size());
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    Bytes keepalive = LinkFrame(kLinkKeepaliveType, 0, nullptr, 0);
    stream.insert(stream.end(), keepalive.begin(), keepalive.end());
    // The same stream is written once for each first byte. The number appears in decimal in the
    // seed's name, so 0x87 gives replies_step135.
    for (uint8_t first : {uint8_t(0x7F), uint8_t(0x00), uint8_t(0x87)}) {
        Bytes seed = {first};
        seed.insert(seed.end(), stream.begin(), stream.end());
        WriteSeed("fuzz_linkframe", "replies_step" + std::to_string(first), seed);
    }
    // Just a header that announces one byte more than the largest allowed body, with no body
    // behind it.
    Bytes over = {0x7F};
    uint8_t header[kLinkHeaderSize];
    LinkHeader{kUserRecordReply, 0, kLinkMaxBody + 1}.Encode(header);
    over.insert(over.end(), header, header + kLinkHeaderSize);
    WriteSeed("fuzz_linkframe", "oversize", over);

    // Login, the three lists placed, updates by id, error replies, change replies.
    Bytes script = {0x04 | 0x10 | 2};
    for (const auto& [type, body] : replies) fuzzdir::AddStep(script, type, fuzzdir::kPlace, body);
    // The earlier replies hold encoded copies, so changing the record here does not alter them.
    // The user keeps id 101 and gets a new name, as an update to an entry already listed.
    user.flags = kDirListKeep | kDirListLast;
    user.user_name = "ann2";
    fuzzdir::AddStep(script, kUserRecordReply, 0, ToBytes(user));
    // The error replies are written out by hand as eight bytes, not as encoded full records.
    fuzzdir::AddStep(script, kUserRecordReply, 0, {0x10, 0, 0, 0, 0, 0, 0, 0});
    fuzzdir::AddStep(script, kMeetingRecordReply, 0, {0x10, 0, 0, 0, 0, 0, 0, 0});
    fuzzdir::AddStep(script, kAddUserReply, 0, ToBytes(DirChangeReply{0, 0xFFFFFFFF}));
    // The ids in this and the next reply are those of the lists above, department 11, meeting 500
    // and user 101, so the changes refer to entries that exist.
    fuzzdir::AddStep(script, kDeleteDepartReply, 0, ToBytes(DeleteDepartReply{0, 0, 11}));
    fuzzdir::AddStep(script, kMeetingUserRecordReply, 0, ToBytes(MeetingUserRecordReply{5, 500, 101}));
    fuzzdir::AddStep(script, kRegisterCompanyReply, 0, ToBytes(RegisterCompanyReply{1}));
    fuzzdir::AddStep(script, kChangePasswordReply, 0, ToBytes(ChangePasswordReply{4, 100}));
    WriteSeed("fuzz_dir_replies", "session", script);
    // A second script just for the list flags: a list is opened, opened again with the alternative
    // flag before it was closed, and then closed by a record carrying only the last flag.
    Bytes fresh = {0x02};
    user.flags = kDirListFresh;
    fuzzdir::AddStep(fresh, kUserRecordReply, 0, ToBytes(user));
    user.flags = kDirListFreshAlt | kDirListKeep;
    fuzzdir::AddStep(fresh, kUserRecordReply, fuzzdir::kPlace, ToBytes(user));
    user.flags = kDirListLast;
    fuzzdir::AddStep(fresh, kUserRecordReply, 0, ToBytes(user));
    WriteSeed("fuzz_dir_replies", "list_flags", fresh);
}

// ---- Video frames

// Pattern frames coded as the camera codes them, each wrapped as the relay service delivers it
// and framed as the video target reads its input.
Bytes CodedFrames(int32_t width, int32_t height, uint32_t count,
                  uint32_t forced_key = videotest::kNoForcedKey) {
    Bytes out;
    const auto frames = videotest::CodedPattern(count, width, height, forced_key);
    // A missing frame marks the run as failed, but the frames that were coded are still written.
    if (frames.size() != count) g_failed = true;
    for (const auto& frame : frames) {
        const Bytes body = videotest::FrameBody(frame.bytes, frame.key,
                                                uint32_t(FrameImageSize(width, height, 24)));
        // The length goes out low byte first, as the target's U16 reads it. Two bytes can announce
        // at most 65535, so a body has to stay below 65536.
        out.push_back(uint8_t(body.size()));
        out.push_back(uint8_t(body.size() >> 8));
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

void VideoSeeds() {
    // The input is the stream choice, optional raw stream values, then the frames. The raw values
    // are read only when the choice lies outside the target's stream table, so they are left empty
    // otherwise.
    auto write = [](const char* name, uint8_t stream, const Bytes& frames, Bytes raw = {}) {
        Bytes input{stream};
        input.insert(input.end(), raw.begin(), raw.end());
        input.insert(input.end(), frames.begin(), frames.end());
        WriteSeed("fuzz_video_frame", name, input);
    };
    write("camera_320x240", 0, CodedFrames(320, 240, 6));
    // The last argument asks for a key frame in the middle of the sequence, at frame 4 of 8, as
    // when a new watcher needs a picture to start from.
    write("small_176x144_sending_turned_on", 1, CodedFrames(176, 144, 8, 4));
    write("tiny_64x48_past_a_key_interval", 2, CodedFrames(64, 48, 30));
    // kRawStream makes the target take the stream from the seven raw bytes: 0x40 0x01 is a width
    // of 320, 0xF0 0x00 a height of 240, 24 0 the bits, and the last byte is skipped.
    write("announced_as_it_arrives", fuzzvideo::kRawStream, CodedFrames(320, 240, 3),
          {0x40, 0x01, 0xF0, 0x00, 24, 0, 0});
    // Uses the stream of the 320 by 240 seed with frames coded at 64 by 48, so the coded size
    // contradicts the announced one.
    write("stream_of_another_size", 0, CodedFrames(64, 48, 3));
}

// The saved-login files: a record file of names, one of a kept automatic login, and the bare
// records.
void SavedLoginSeeds() {
    // Lets the record store write a real file and returns its bytes. The work file lies directly
    // in g_root, which has to exist by then; the seeds written earlier have created it.
    auto file = [](const std::vector<Bytes>& records) {
        std::string path = g_root + "/.saved_login_seed";
        RecStore* s = recstore_open(path, kRecStoreCreate);
        if (!s) {
            g_failed = true;
            return Bytes{};
        }
        for (const Bytes& r : records) recstore_putItem(s, r.data(), r.size());
        // Closing comes before reading, so that the bytes picked up are those of a finished store.
        recstore_close(s);
        std::ifstream in(path, std::ios::binary);
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::remove(path.c_str());
        return bytes;
    };
    // Puts the byte in front that tells the target what follows: 0 goes with the login record and
    // 1 with the user names, both for whole files and for bare records.
    auto with = [](uint8_t first, Bytes bytes) {
        bytes.insert(bytes.begin(), first);
        return bytes;
    };
    proto::SavedLogin login;
    login.flags = proto::kSavedKeepName | proto::kSavedAutoLogin;
    login.user_name = "ann";
    login.digest.fill(0x5a);
    proto::SavedUserName ann{"ann"}, bob{"bob"};
    WriteSeed("fuzz_saved_login", "names_file", with(1, file({ToBytes(ann), ToBytes(bob)})));
    WriteSeed("fuzz_saved_login", "automatic_login_file", with(0, file({ToBytes(login)})));
    WriteSeed("fuzz_saved_login", "login_record", with(0, ToBytes(login)));
    WriteSeed("fuzz_saved_login", "name_record", with(1, ToBytes(ann)));
}

// Chat bodies as the chat model codes them: public and private lines, faces, code pages.
void ChatSeeds() {
    auto write = [](const char* name, int code_page, std::vector<ChatPiece> pieces,
                    uint32_t target, uint16_t private_flag) {
        proto::ChatMessage m;
        m.sender = kMemberIds[0];
        m.room_id = kOwnRoom;
        m.target = target;
        m.private_flag = private_flag;
        m.font_face = "Fixedsys";
        m.style = proto::kChatBold;
        m.height = 200;
        m.colour = 0x0000FF;
        // The wire code page is shared by everything that encodes text. It is set just for this
        // line's text and put back to the western one at once, since RoomDispatchSeeds later
        // encodes chat text without choosing a page.
        SetWireCodePage(code_page);
        m.text = EncodeChatText(pieces);
        SetWireCodePage(kCodePageWestern);
        WriteSeed("fuzz_chat", name, proto::ToBytes(m));
    };
    write("public_with_faces", kCodePageWestern,
          {TextPiece("hi "), FacePiece(7), TextPiece("http://example.org"), FacePiece(89)},
          proto::kChatEverybody, 0);
    write("private_936", kCodePageSimplifiedChinese,
          {TextPiece("\xE4\xBD\xA0\xE5\xA5\xBD"), FacePiece(0)}, kMemberIds[1], 1);
    // Addressed to a member but without the private flag. Together with the other lines, target
    // and flag are thus seen in different combinations.
    write("line_breaks_950", kCodePageTraditionalChinese,
          {TextPiece("a\nb\nmailto:x@example.org")}, kMemberIds[1], 0);
    write("only_a_face", kCodePageWestern, {FacePiece(34)}, proto::kChatEverybody, 0);
}

// ---- The room client's dispatch

// Scripts of what the relay service sends a room client, with the user's intents between them,
// each record coded by its own encoder.
class RoomScript {
public:
    // The table of fuzzroom decides which types a script can name, and the set-up byte is written
    // before any record.
    explicit RoomScript(uint8_t setup) : w_(fuzzroom::Table(), setup) {}
    template <class M>
    RoomScript& Send(const typename M::Body& record) {
        // The message type brings both its number and its record type, so a record cannot be sent
        // under the wrong number by mistake.
        w_.Add(Channel::kLocal, M::kType, proto::ToBytes(record));
        return *this;
    }
    template <class M>
    RoomScript& SendEmpty() {
        w_.Add(Channel::kLocal, M::kType, {});
        return *this;
    }
    // For bodies encoded by the caller, such as whiteboard operations and video frames. Here
    // number and body are not tied together, so the caller must pair them correctly.
    RoomScript& Raw(uint16_t type, const Bytes& body) {
        w_.Add(Channel::kLocal, type, body);
        return *this;
    }
    RoomScript& Do(fuzzroom::Intent intent, const Bytes& body = {}) {
        // Intents of the user share the script with messages but go on the wait channel, with the
        // intent in place of the message type.
        w_.Add(Channel::kWait, intent, body);
        return *this;
    }
    const Bytes& bytes() const { return w_.bytes(); }

private:
    ScriptWriter w_;
};

proto::MemberInfo Member(uint32_t id, uint32_t rights, const char* name, uint16_t width = 0,
                         uint16_t height = 0) {
    proto::MemberInfo info{};
    info.user_id = id;
    info.rights = rights;
    // A width of 0 stands for a member without a camera: the fourcc becomes 0 too, so no size is
    // announced without a stream or the reverse.
    info.video_fourcc = width ? kFourccXvid : 0;
    info.video_width = width;
    info.video_height = height;
    info.video_bits = 24;
    // snprintf cuts a long name to the field and still ends it with a NUL.
    std::snprintf(info.name, sizeof info.name, "%s", name);
    return info;
}

void RoomDispatchSeeds() {
    namespace tc = proto::to_client;
    constexpr uint32_t kOwn = fuzzroom::kOwnUserId, kRoom = fuzzroom::kOwnRoomId;
    constexpr uint32_t kTeacher = 21, kStudent = 22;
    // These flags share the one set-up byte with the rights bits that are or-ed in below, so the
    // rights used there must not overlap 0x20 or 0x40.
    constexpr uint8_t kLogin = 0x20, kAsTeacher = 0x40;
    auto write = [](const char* name, const RoomScript& s) {
        WriteSeed("fuzz_room_dispatch", name, s.bytes());
    };
    auto word = [](uint32_t v) { return Words({v}); };

    // A teacher's room: members come, speak, draw, chat, share a document and go.
    proto::ChatMessage chat;
    chat.sender = kStudent;
    chat.room_id = kRoom;
    chat.font_face = "Fixedsys";
    chat.text =
        EncodeChatText({TextPiece("hello "), FacePiece(5), TextPiece(" http://example.org")});
    proto::BoardStroke stroke;
    stroke.width = 2;
    stroke.colour = 3;
    stroke.points = {{10, 10}, {20, 25}, {40, 5}};
    proto::BoardFigure figure;
    figure.tool = proto::BoardTool::kRect;
    figure.a = {5, 5};
    figure.b = {60, 40};
    proto::LoginResult login;
    login.rights = proto::kRightTeacher;
    login.name = "teacher";
    proto::RoomInfo room;
    room.flags = 0;
    room.udp_port = 6000;
    // Member 22 is in the room before any record about it, raises a hand, gets the right to speak,
    // speaks, draws and loses the right again before leaving. Member 23 enters without rights and
    // is still there at the logout.
    write("teacher_room",
          RoomScript(kLogin | kAsTeacher | proto::kRightWhiteboard | proto::kRightDocument)
              .Send<tc::RoomInfo>(room)
              .Send<tc::UserPresent>(Member(kStudent, proto::kRightChat, "ann"))
              .Send<tc::UserEnter>(Member(kStudent + 1, 0, "bob"))
              .Send<tc::HandRaise>(proto::HandRaise{kStudent, kRoom})
              .Send<tc::RightsChange>(proto::RightsChange{kStudent, kRoom, proto::kRightSpeak,
                                                      proto::RightsOperation::kGrant, 0})
              .Send<tc::SpeakingState>(proto::SpeakingState{kStudent})
              .Send<tc::ChatReceive>(chat)
              .Raw(tc::WhiteboardReceive::kType, proto::ToBytes(proto::BoardOp{
                  kStudent, proto::WhiteboardOperation::kDraw, stroke}))
              .Raw(tc::WhiteboardReceive::kType, proto::ToBytes(proto::BoardOp{
                  kStudent, proto::WhiteboardOperation::kDraw, figure}))
              .Send<tc::DocShareStart>(proto::DocSharePath{"files/lesson.swf"})
              .Send<tc::DocViewSync>(proto::DocViewSync{proto::DocViewKind::kPage, 3})
              .SendEmpty<tc::DocShareStop>()
              .Do(fuzzroom::kClickMember, {1, 2, 1})
              .Send<tc::RightsChange>(proto::RightsChange{kStudent, kRoom, proto::kRightSpeak,
                                                      proto::RightsOperation::kWithdraw,
                                                      proto::kRightsByTeacher})
              .SendEmpty<tc::MuteAll>()
              .Send<tc::UserLeave>(proto::UserLeave{kStudent, proto::kRightChat})
              .Send<tc::LogoutResult>(proto::LogoutResult{0})
              .SendEmpty<tc::Dismissed>());

    // A student under teacher control: the teacher's view, rights for the student, a hand
    // raised and answered, the microphone opened by the room.
    write("student_under_teacher_control",
          RoomScript(kLogin | proto::kRightChat)
              .Send<tc::UserPresent>(Member(kTeacher, proto::kRightTeacher, "teacher"))
              .Send<tc::ViewControl>(proto::ViewControl{proto::ViewKind::kTeacherControl,
                                                    uint8_t(proto::TeacherControlValue::kOn)})
              .Send<tc::ViewControl>(proto::ViewControl{proto::ViewKind::kLayout, 2})
              .Send<tc::ViewControl>(proto::ViewControl{proto::ViewKind::kViewPage, 3})
              .Do(fuzzroom::kApplyToSpeak)
              .Send<tc::RightsChange>(proto::RightsChange{kOwn, kRoom, proto::kRightSpeak,
                                                      proto::RightsOperation::kGrant, 0})
              .Do(fuzzroom::kRunMediaEvents)
              .Do(fuzzroom::kToggleMic)
              .Do(fuzzroom::kSendChat, Concat({word(kTeacher), {1}, Bytes{'h', 'i'}}))
              .Send<tc::WatcherState>(proto::WatcherState{proto::Watchers::kFirst})
              .Do(fuzzroom::kToggleCamera)
              .Send<tc::UserLeave>(proto::UserLeave{kTeacher, proto::kRightTeacher})
              .Do(fuzzroom::kRunMediaEvents));

    // Watching a member's camera: the stream announced, frames coded as the camera codes them,
    // the pictures fetched, then the cell closed.
    RoomScript video(kLogin | proto::kRightVideo);
    // The stream is announced after the watch has begun and before the first frame. Member record,
    // announcement and coded pattern all have to say 64 by 48, or the pictures would not have the
    // announced size.
    video.Send<tc::UserPresent>(Member(kTeacher, proto::kRightTeacher | proto::kRightVideo, "teacher", 64, 48))
        .Do(fuzzroom::kWatch, word(kTeacher))
        .Send<tc::VideoStreamInfo>(proto::VideoStreamInfo{kTeacher, kRoom, kFourccXvid, 64, 48, 24});
    for (const auto& frame : videotest::CodedPattern(4, 64, 48)) {
        proto::VideoFrame f;
        f.sender = kTeacher;
        f.room_id = kRoom;
        // The size of the decoded picture, not of the coded data: 64 * 48 * 3 = 9216 bytes.
        f.raw_size = uint32_t(FrameImageSize(64, 48, 24));
        // The flag has to follow what the encoder did, because decoding can begin only at a key
        // frame.
        f.flags = frame.key ? proto::kVideoKeyFrame : 0;
        f.data = frame.bytes;
        video.Raw(tc::VideoFrame::kType, proto::ToBytes(f));
    }
    // The pictures are fetched while the stream is still announced. An announcement of all zeros
    // then ends it, and after that the watch is given up.
    video.Do(fuzzroom::kTakePictures)
        .Send<tc::VideoStreamInfo>(proto::VideoStreamInfo{kTeacher, kRoom, 0, 0, 0, 0})
        .Do(fuzzroom::kStopWatching, word(kTeacher));
    write("watching_a_camera", video);

    // The relay loses the room server and the room client logs in again; a refused login.
    proto::LoginResult refused;
    // Only the result differs from a default reply. It is sent last, when the client is already
    // back in the room, and so meets a login that has succeeded.
    refused.result = 3;
    write("room_lost_and_entered_again",
          RoomScript(kLogin | proto::kRightChat)
              .Send<tc::UserPresent>(Member(kStudent, 0, "ann"))
              .Do(fuzzroom::kToggleShare)
              .SendEmpty<tc::ServerLinkLost>()
              .Do(fuzzroom::kRoomLeft)
              .Do(fuzzroom::kDropLink)
              .Send<tc::LoginResult>(login)
              .Send<tc::UserPresent>(Member(kStudent, 0, "ann"))
              .Send<tc::RelayNotice>(proto::RelayNotice{"relay notice"})
              .Send<tc::LoginResult>(refused));
}

// ---- Profile, language and skin layout files

Bytes ReadWhole(const std::string& path) {
    // A file that cannot be opened marks the run as failed and gives empty contents, with which
    // the caller carries on.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "make_fuzz_seeds: cannot read %s\n", path.c_str());
        g_failed = true;
        return {};
    }
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A profile file as the profile writer writes it, one value after another.
Bytes ProfileFile(const std::vector<std::array<const char*, 3>>& values) {
    const std::string path = g_root + "/.profile_seed";
    // The profile writer changes a file that exists, so one left over from an interrupted run
    // would mix its values into the seed.
    std::remove(path.c_str());
    // The file grows by one write per value, and so gets the order and layout the programs
    // themselves would give it. A failed write marks the run but does not stop it.
    for (const auto& [section, key, value] : values)
        if (!ProfileWriteString(section, key, value, path)) g_failed = true;
    Bytes bytes = ReadWhole(path);
    std::remove(path.c_str());
    return bytes;
}

void ProfileSeeds() {
    const Bytes user = ProfileFile({{"media", "record_deviceid", "1"},
                                    {"media", "camera_deviceid", "-1"},
                                    {"media", "camera_trans", "1"},
                                    {"network", "port", "5288"},
                                    {"set", "help_url", "\"https://www.example.com/help/\""}});
    const Bytes update = ProfileFile({{"update", "down", "2"},
                                      {"update", "stamp", "0x5f3e"},
                                      {"katopc", "ver", "3"}});
    // The profile target's layout: u16 length, the file, the write, its three names.
    auto write = [](const char* name, const Bytes& file, uint8_t op,
                    std::initializer_list<std::string_view> names) {
        // The length comes first, low byte before high byte, because the file contents may hold
        // any byte and could not be ended by a marker. The names can: each is closed by a NUL.
        Bytes input{uint8_t(file.size()), uint8_t(file.size() >> 8)};
        input.insert(input.end(), file.begin(), file.end());
        input.push_back(op);
        for (std::string_view n : names) {
            input.insert(input.end(), n.begin(), n.end());
            input.push_back(0);
        }
        WriteSeed("fuzz_profile", name, input);
    };
    write("user_set_port", user, 0, {"network", "port", "6000"});
    write("user_new_section", user, 0, {"video", "size", " 'large' "});
    // Section and key are spelled in another letter case than in the file. Operations that need
    // fewer than three names still send the missing ones as empty, since the layout has a fixed
    // count.
    write("user_delete_key", user, 1, {"MEDIA", "Camera_Trans", ""});
    write("update_delete_section", update, 2, {"katopc", "", ""});
    write("update_read_only", update, 3, {"update", "stamp", ""});

    // The skin target: the language byte, then a user.txt or a shipped layout file.
    auto skin = [](const char* name, uint8_t language, const Bytes& file) {
        Bytes input{language};
        input.insert(input.end(), file.begin(), file.end());
        WriteSeed("fuzz_skin_layout", name, input);
    };
    skin("user_txt", 2, user);
    // The language byte comes from the length of the name, which spreads the files over all three
    // values: status has 6 letters and gives 0, chat 4 and gives 1, media 5 and gives 2. The files
    // are read from the source tree, which must be there at run time.
    for (const char* file : {"chat", "docview", "media", "status", "tool", "vitem", "vzoom",
                             "wboard", "cfg"})
        skin(file, uint8_t(std::string_view(file).size() % 3),
             ReadWhole(std::string(KATO_SOURCE_DIR) + "/assets/ui/" + file + ".txt"));
}

// The language files the programs ship, and one that exercises the escapes and formats.
void LanguageSeeds() {
    for (const char* file : {"katopc", "pvim"})
        WriteSeed("fuzz_langfile", file,
                  ReadWhole(std::string(KATO_SOURCE_DIR) + "/assets/" + file + ".txt"));
    // Besides the byte order mark and mixed line ends, the columns disagree on purpose: kpc_c
    // swaps its %s and %d in one language, kpc_a is defined twice, and kpc_d has two empty columns
    // before a %n.
    const std::string text =
        "\xEF\xBB\xBF# comment\r\n"
        "kpc_a\t\xE4\xBD\xA0%s\t\xE4\xBD\xA0%s\t%s entered\r\n"
        "kpc_b\t%d \\n%%\t%d\\t\t%d members\\n\n"
        "kpc_c\t%s %d\t%d %s\t%s has %d\n"
        "kpc_a\trepeated\trepeated\trepeated\n"
        "kpc_d\t\t\t%n\n";
    WriteSeed("fuzz_langfile", "escapes_and_formats", Bytes(text.begin(), text.end()));
}

// The administration console's replies: fresh lists of departments, users and meetings in
// pieces, the answers to changes, and a second fresh list that retires the first.
void AdminSeeds() {
    using fuzztables::kAdmin;
    // Serves as the company of all records and as the script's set-up byte, so the records belong
    // to the company the target was started with.
    constexpr uint8_t kCompany = 9;
    auto depart = [](uint32_t id, uint32_t flags) {
        proto::DirDepartRecord r;
        r.flags = flags;
        r.company_id = kCompany;
        r.depart_id = id;
        r.creator_id = 1;
        r.name = "dept " + std::to_string(id);
        r.description = "\xC4\xE3\xBA\xC3";  // wire code page text
        return proto::ToBytes(r);
    };
    auto user = [](uint32_t id, uint32_t flags) {
        proto::DirUserRecord r;
        r.flags = flags;
        r.user_id = id;
        // The users' department is fixed to 3, which is sent before them and is still there after
        // department 4 has been deleted.
        r.depart_id = 3;
        r.company_id = kCompany;
        r.user_name = "user" + std::to_string(id);
        r.display_name = "User";
        r.email = "user@example.org";
        return proto::ToBytes(r);
    };
    auto meeting = [](uint32_t id, uint32_t flags) {
        proto::DirMeetingRecord r;
        r.flags = flags;
        r.meeting_id = id;
        r.company_id = kCompany;
        r.host_id = 1;
        r.max_persons = 30;
        r.name = "weekly";
        r.password = "pw";
        r.start = "2026-12-17 10:00";
        r.end = "2026-12-17 11:00";
        return proto::ToBytes(r);
    };
    const uint32_t kFresh = proto::kDirListFresh, kLast = proto::kDirListLast;
    ScriptWriter s(kAdmin, kCompany);
    // Two departments, two users and a meeting come first. After the change replies, which add a
    // user, refuse one and delete department 4, a fresh list holding only user 7 replaces users 1
    // and 2, and another holds only department 3.
    s.Add(Channel::kLocal, proto::kDepartRecordReply, depart(3, kFresh))
        .Add(Channel::kLocal, proto::kDepartRecordReply, depart(4, kLast))
        .Add(Channel::kWait, 0, {})
        .Add(Channel::kLocal, proto::kUserRecordReply, user(1, kFresh))
        .Add(Channel::kLocal, proto::kUserRecordReply, user(2, kLast))
        .Add(Channel::kLocal, proto::kMeetingRecordReply, meeting(5, kFresh | kLast))
        .Add(Channel::kWait, 0, {})
        .Add(Channel::kLocal, proto::kAddUserReply, proto::ToBytes(proto::DirChangeReply{0, 6}))
        .Add(Channel::kLocal, proto::kAddUserReply,
             proto::ToBytes(proto::DirChangeReply{0, proto::kAddUserLimitReached}))
        .Add(Channel::kLocal, proto::kDeleteDepartReply,
             proto::ToBytes(proto::DeleteDepartReply{0, 0, 4}))
        .Add(Channel::kLocal, proto::kMeetingUserRecordReply,
             proto::ToBytes(proto::MeetingUserRecordReply{kLast, 5, 2}))
        .Add(Channel::kLocal, proto::kUserRecordReply, user(7, kFresh | kLast))
        .Add(Channel::kLocal, proto::kDepartRecordReply, depart(3, kFresh | kLast))
        .Add(Channel::kWait, 0, {});
    WriteSeed("fuzz_admin_intake", "lists_changes_and_fresh_lists", s.bytes());
}

}  // namespace

int main(int argc, char** argv) {
    // Wrong usage ends with status 2, which keeps it apart from the 1 that stands for seeds that
    // could not be made.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds <corpus folder>\n");
        return 2;
    }
    g_root = argv[1];
    // The first group also creates g_root through WriteSeed. SavedLoginSeeds and ProfileSeeds put
    // their work files straight into that folder and therefore have to come after a group that has
    // written a seed.
    LocalSeeds();
    RoomSeeds();
    DocumentSeeds();
    VoiceSeeds();
    PeerSeeds();
    NatlinkSeeds();
    KeyValueSeeds();
    MovieSeeds();
    CacheSeeds();
    GifSeeds();
    VideoSeeds();
    DirectorySeeds();
    SavedLoginSeeds();
    ChatSeeds();
    RoomDispatchSeeds();
    ProfileSeeds();
    LanguageSeeds();
    AdminSeeds();
    std::printf("make_fuzz_seeds: %d seeds in %s\n", g_written, g_root.c_str());
    return g_failed ? 1 : 0;
}
