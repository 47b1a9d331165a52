#include "testbed/roomserver/protocol.h"

#include <arpa/inet.h>

#include <cstring>

#include "common/bytes.h"
#include "common/sysutil.h"

namespace roomserver {

namespace {

void PutFileId(ByteWriter& w, const FileId& f) {
    EncodeFileId(w, f);
}

void GetFileId(ByteReader& r, FileId& f) {
    DecodeFileId(r, &f);
}

// Runs fill over a writer of exactly size bytes.
template <typename Fill>
Bytes Build(size_t size, Fill fill) {
    Bytes out(size);
    ByteWriter w(out.data(), out.size());
    fill(w);
    return out;
}

}  // namespace

std::string StoreName(const FileId& file) {
    return FingerprintName(file.fingerprint);
}

bool Decode(const uint8_t* body, size_t len, IdPair& out) {
    if (len < kIdPairSize) return false;
    ByteReader r(body, len);
    out.user_id = r.U32();
    out.room_id = r.U32();
    return r.ok();
}

Bytes Encode(const IdPair& m) {
    return Build(kIdPairSize, [&](ByteWriter& w) {
        w.U32(m.user_id);
        w.U32(m.room_id);
    });
}

bool Decode(const uint8_t* body, size_t len, LoginRequest& out) {
    if (len < kLoginRequestSize) return false;
    ByteReader r(body, len);
    out.flags = r.U32();
    out.app_type = r.U32();
    out.gateway = r.Raw32();
    out.private_addr = r.Raw32();
    out.udp_port = r.U16();
    out.user_id = r.U32();
    r.Bytes(out.key.data(), out.key.size());
    out.room_id = r.U32();
    out.timestamp = r.U64();
    out.os_major = r.U16();
    out.os_minor = r.U16();
    out.os_build = r.U32();
    out.os_platform = r.U32();
    // The service pack text fills its field without a terminator when it is long.
    out.service_pack = r.FixedText(kServicePackSize);
    return r.ok();
}

Bytes Encode(const LoginRequest& m) {
    return Build(kLoginRequestSize, [&](ByteWriter& w) {
        w.U32(m.flags);
        w.U32(m.app_type);
        w.Raw32(m.gateway);
        w.Raw32(m.private_addr);
        w.U16(m.udp_port);
        w.U32(m.user_id);
        w.Bytes(m.key.data(), m.key.size());
        w.U32(m.room_id);
        w.U64(m.timestamp);
        w.U16(m.os_major);
        w.U16(m.os_minor);
        w.U32(m.os_build);
        w.U32(m.os_platform);
        size_t n =
            m.service_pack.size() < kServicePackSize ? m.service_pack.size() : kServicePackSize;
        w.Bytes(m.service_pack.data(), n);
        w.Zeros(kServicePackSize - n);
    });
}

bool Decode(const uint8_t* body, size_t len, LoginReply& out) {
    if (len < kLoginReplySize) return false;
    ByteReader r(body, len);
    out.result = r.U32();
    out.rights = r.U32();
    r.Skip(6);
    out.name = r.FixedText(kNameSize);
    out.voice.sample_rate = r.U16();
    out.voice.block_ms = r.U16();
    out.voice.capture_blocks = r.U16();
    out.voice.playback_blocks = r.U16();
    out.voice.agc_level = r.U16();
    out.voice.agc_increment = r.U16();
    out.voice.agc_decrement = r.U16();
    out.voice.noise_db = r.U16();
    return r.ok();
}

Bytes Encode(const LoginReply& m) {
    return Build(kLoginReplySize, [&](ByteWriter& w) {
        w.U32(m.result);
        w.U32(m.rights);
        w.Zeros(6);
        w.FixedText(m.name, kNameSize);
        w.U16(m.voice.sample_rate);
        w.U16(m.voice.block_ms);
        w.U16(m.voice.capture_blocks);
        w.U16(m.voice.playback_blocks);
        w.U16(m.voice.agc_level);
        w.U16(m.voice.agc_increment);
        w.U16(m.voice.agc_decrement);
        w.U16(m.voice.noise_db);
    });
}

bool Decode(const uint8_t* body, size_t len, RoomInfo& out) {
    if (len < kRoomInfoMinSize) return false;
    ByteReader r(body, len);
    r.Skip(4);
    out.flags = r.U32();
    out.udp_port = r.U16();
    out.document = FileId{};
    if (out.flags & kRoomFlagDocument) {
        if (len < kRoomInfoSize) return false;
        GetFileId(r, out.document);
    }
    return r.ok();
}

Bytes Encode(const RoomInfo& m) {
    return Build(kRoomInfoSize, [&](ByteWriter& w) {
        w.U32(0);
        w.U32(m.flags);
        w.U16(m.udp_port);
        PutFileId(w, m.document);
    });
}

bool Decode(const uint8_t* body, size_t len, AddressInfo& out) {
    if (len < kAddressInfoSize) return false;
    ByteReader r(body, len);
    out.user_id = r.U32();
    out.room_id = r.U32();
    out.kind = r.U32();
    out.addr = r.Raw32();
    out.port = r.U16();
    return r.ok();
}

Bytes Encode(const AddressInfo& m) {
    return Build(kAddressInfoSize, [&](ByteWriter& w) {
        w.U32(m.user_id);
        w.U32(m.room_id);
        w.U32(m.kind);
        w.Raw32(m.addr);
        w.U16(m.port);
    });
}

bool Decode(const uint8_t* body, size_t len, AddressRegister& out) {
    if (len < kAddressRegisterSize) return false;
    ByteReader r(body, len);
    out.user_id = r.U32();
    out.room_id = r.U32();
    return r.ok();
}

Bytes Encode(const AddressRegister& m) {
    return Build(kAddressRegisterSize, [&](ByteWriter& w) {
        w.U32(m.user_id);
        w.U32(m.room_id);
        w.U32(0);
    });
}

bool Decode(const uint8_t* body, size_t len, PunchRequest& out) {
    if (len < kPunchRequestSize) return false;
    ByteReader r(body, len);
    out.user_id = r.U32();
    out.room_id = r.U32();
    out.gateway = r.Raw32();
    out.addr = r.Raw32();
    out.port = r.U16();
    return r.ok();
}

Bytes Encode(const PunchRequest& m) {
    return Build(kPunchRequestSize, [&](ByteWriter& w) {
        w.U32(m.user_id);
        w.U32(m.room_id);
        w.Raw32(m.gateway);
        w.Raw32(m.addr);
        w.U16(m.port);
    });
}

bool Decode(const uint8_t* body, size_t len, ProbeRequest& out) {
    if (len < kProbeRequestSize) return false;
    ByteReader r(body, len);
    out.token = r.U32();
    out.addr = r.Raw32();
    out.port = r.U16();
    return r.ok();
}

Bytes Encode(const ProbeRequest& m) {
    return Build(kProbeRequestSize, [&](ByteWriter& w) {
        w.U32(m.token);
        w.Raw32(m.addr);
        w.U16(m.port);
    });
}

bool Decode(const uint8_t* body, size_t len, ProbeReport& out) {
    if (len < kProbeReportSize) return false;
    ByteReader r(body, len);
    out.user_id = r.U32();
    out.room_id = r.U32();
    out.probe.token = r.U32();
    out.probe.addr = r.Raw32();
    out.probe.port = r.U16();
    return r.ok();
}

Bytes Encode(const ProbeReport& m) {
    return Build(kProbeReportSize, [&](ByteWriter& w) {
        w.U32(m.user_id);
        w.U32(m.room_id);
        w.U32(m.probe.token);
        w.Raw32(m.probe.addr);
        w.U16(m.probe.port);
    });
}

bool Decode(const uint8_t* body, size_t len, HelloRequest& out) {
    if (len < kHelloRequestSize) return false;
    ByteReader r(body, len);
    out.user_id = r.U32();
    out.addr = r.Raw32();
    out.port = r.U16();
    return r.ok();
}

Bytes Encode(const HelloRequest& m) {
    return Build(kHelloRequestSize, [&](ByteWriter& w) {
        w.U32(m.user_id);
        w.Raw32(m.addr);
        w.U16(m.port);
    });
}

bool Decode(const uint8_t* body, size_t len, StreamInfo& out) {
    if (len < kStreamInfoSize) return false;
    ByteReader r(body, len);
    out.user_id = r.U32();
    out.room_id = r.U32();
    out.fourcc = r.U32();
    out.width = r.U16();
    out.height = r.U16();
    out.bits = r.U16();
    return r.ok();
}

Bytes Encode(const StreamInfo& m) {
    return Build(kStreamInfoSize, [&](ByteWriter& w) {
        w.U32(m.user_id);
        w.U32(m.room_id);
        w.U32(m.fourcc);
        w.U16(m.width);
        w.U16(m.height);
        w.U16(m.bits);
    });
}

bool Decode(const uint8_t* body, size_t len, DocShareState& out) {
    if (len < kDocShareStateSize) return false;
    ByteReader r(body, len);
    out.room_id = r.U32();
    out.state = r.U16();
    return r.ok();
}

Bytes Encode(const DocShareState& m) {
    return Build(kDocShareStateSize, [&](ByteWriter& w) {
        w.U32(m.room_id);
        w.U16(m.state);
    });
}

bool Decode(const uint8_t* body, size_t len, MicState& out) {
    if (len < kMicStateSize) return false;
    ByteReader r(body, len);
    out.user_id = r.U32();
    out.room_id = r.U32();
    r.Skip(4);
    out.state = r.U16();
    return r.ok();
}

Bytes Encode(const MicState& m) {
    return Build(kMicStateSize, [&](ByteWriter& w) {
        w.U32(m.user_id);
        w.U32(m.room_id);
        w.U32(4);
        w.U16(m.state);
    });
}

bool Decode(const uint8_t* body, size_t len, ViewControl& out) {
    if (len < kViewControlSize) return false;
    out.kind = body[0];
    out.value = body[1];
    return true;
}

Bytes Encode(const ViewControl& m) {
    return Bytes{m.kind, m.value};
}

bool Decode(const uint8_t* body, size_t len, WatchVideo& out) {
    if (len < kWatchVideoSize) return false;
    ByteReader r(body, len);
    out.watcher = r.U32();
    out.watched = r.U32();
    out.value = r.U16();
    return r.ok();
}

Bytes Encode(const WatchVideo& m) {
    return Build(kWatchVideoSize, [&](ByteWriter& w) {
        w.U32(m.watcher);
        w.U32(m.watched);
        w.U16(m.value);
    });
}

bool Decode(const uint8_t* body, size_t len, SpeakControl& out) {
    if (len < kSpeakControlSize) return false;
    ByteReader r(body, len);
    out.user_id = r.U32();
    out.room_id = r.U32();
    out.grant = r.U16();
    out.kind = r.U16();
    return r.ok();
}

Bytes Encode(const SpeakControl& m) {
    return Build(kSpeakControlSize, [&](ByteWriter& w) {
        w.U32(m.user_id);
        w.U32(m.room_id);
        w.U16(m.grant);
        w.U16(m.kind);
    });
}

bool Decode(const uint8_t* body, size_t len, RightsChange& out) {
    if (len < kRightsChangeSize) return false;
    ByteReader r(body, len);
    out.user_id = r.U32();
    out.room_id = r.U32();
    out.mask = r.U32();
    out.operation = r.U16();
    out.kind = r.U16();
    return r.ok();
}

Bytes Encode(const RightsChange& m) {
    return Build(kRightsChangeSize, [&](ByteWriter& w) {
        w.U32(m.user_id);
        w.U32(m.room_id);
        w.U32(m.mask);
        w.U16(m.operation);
        w.U16(m.kind);
    });
}

bool Decode(const uint8_t* body, size_t len, FileOffer& out) {
    if (len < kFileOfferFixedSize) return false;
    ByteReader r(body, len);
    r.Skip(4);
    GetFileId(r, out.file);
    uint32_t n = r.U32();
    if (!r.ok() || n > r.remaining()) return false;
    const char* p = reinterpret_cast<const char*>(r.cursor());
    out.path.assign(p, strnlen(p, n));
    return true;
}

Bytes Encode(const FileOffer& m) {
    uint32_t n = static_cast<uint32_t>(m.path.size() + 1);
    return Build(kFileOfferFixedSize + n, [&](ByteWriter& w) {
        w.U32(1);
        PutFileId(w, m.file);
        w.U32(n);
        w.Bytes(m.path.data(), m.path.size());
        w.U8(0);
    });
}

bool Decode(const uint8_t* body, size_t len, WordAndFile& out) {
    if (len < 4 + kFileIdSize) return false;
    ByteReader r(body, len);
    out.word = r.U32();
    GetFileId(r, out.file);
    return r.ok();
}

Bytes Encode(const WordAndFile& m) {
    return Build(4 + kFileIdSize, [&](ByteWriter& w) {
        w.U32(m.word);
        PutFileId(w, m.file);
    });
}

bool Decode(const uint8_t* body, size_t len, FileDownloadNext& out) {
    if (len < kFileDownloadNextSize) return false;
    ByteReader r(body, len);
    out.offset = r.U32();
    out.length = r.U32();
    GetFileId(r, out.file);
    return r.ok();
}

Bytes Encode(const FileDownloadNext& m) {
    return Build(kFileDownloadNextSize, [&](ByteWriter& w) {
        w.U32(m.offset);
        w.U32(m.length);
        PutFileId(w, m.file);
    });
}

bool ChatBodyComplete(const uint8_t* body, size_t len) {
    if (len < kChatFixedSize) return false;
    ByteReader r(body, len);
    r.Skip(kChatLengthOffset);
    uint64_t text = r.U32();
    return r.ok() && uint64_t{kChatFixedSize} + text <= len;
}

bool VideoBodyComplete(const uint8_t* body, size_t len) {
    if (len < kVideoFixedSize) return false;
    ByteReader r(body, len);
    r.Skip(8);
    uint64_t n = r.U32();
    return r.ok() && uint64_t{kVideoFixedSize} + n <= len;
}

bool VoiceBodyComplete(const uint8_t* body, size_t len) {
    if (len < kVoiceFixedSize) return false;
    ByteReader r(body, len);
    r.Skip(12);
    int16_t n = r.I16();
    return r.ok() && n >= 0 && kVoiceFixedSize + static_cast<size_t>(n) <= len;
}

bool DecodeWord(const uint8_t* body, size_t len, uint32_t& out) {
    if (len < 4) return false;
    ByteReader r(body, len);
    out = r.U32();
    return r.ok();
}

Bytes EncodeWord(uint32_t word) {
    return Build(4, [&](ByteWriter& w) { w.U32(word); });
}

std::string AddressText(uint32_t addr) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = addr;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

std::string EndpointText(uint32_t addr, uint16_t port) {
    return AddressText(addr) + ":" + std::to_string(port);
}

bool ParseAddress(const std::string& text, uint32_t& out) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    out = a.s_addr;
    return true;
}

}  // namespace roomserver
