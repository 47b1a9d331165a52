// Chat lines as other members send them: a body is refused or shown as exactly one line, and
// nothing received is sent; the decoder never reads past the body and a decoded record encodes
// to a body that decodes to the same record; every face shown is a picture 0 to 89 or the
// placeholder; a link that may open starts with a web or mail scheme.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "common/codepage.h"
#include "proto/codec.h"
#include "proto/linkmessages.h"
#include "roomclient/panels/chat/chatmodel.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/room/roomrouter.h"
#include "roomclient/room/roomsender.h"
#include "roomclient/room/roomsession.h"
#include "tests/roommodels/support/fakeroom.h"

namespace {

bool StartsWith(std::string_view s, std::string_view p) {
    if (s.size() < p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
        if ((s[i] | 0x20) != p[i] && s[i] != p[i]) return false;
    return true;
}

void CheckPieces(const std::vector<ChatPiece>& pieces) {
    for (const ChatPiece& p : pieces) {
        if (p.is_face && p.face != kNoFacePicture && (p.face < 0 || p.face >= kFaceCount))
            std::abort();
        if (!p.is_face && p.text.empty()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> body(data, size);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    proto::ChatMessage record;
    const bool decoded = proto::Decode(body, record);
    if (decoded) {
        if (record.text.size() + proto::kChatFixedSize + 1 > size) std::abort();
        const std::vector<uint8_t> again = proto::ToBytes(record);
        proto::ChatMessage back;
        if (again.empty() || !proto::Decode(again, back)) std::abort();
        if (back.text != record.text || back.target != record.target ||
            back.private_flag != record.private_flag || back.style != record.style ||
            back.height != record.height || back.colour != record.colour)
            std::abort();
    }

    for (int code_page :
         {kCodePageSimplifiedChinese, kCodePageTraditionalChinese, kCodePageWestern}) {
        SetWireCodePage(code_page);
        CheckPieces(DecodeChatText(bytes));
    }
    for (LinkSource source : {LinkSource::kShown, LinkSource::kInput}) {
        if (!ChatLinkAllowed(bytes, source)) continue;
        const bool web = StartsWith(bytes, "http://") || StartsWith(bytes, "https://") ||
                         StartsWith(bytes, "mailto:");
        if (!web && !(source == LinkSource::kInput && StartsWith(bytes, "ftp://"))) std::abort();
    }

    RoomRouter router;
    RoomSession session;
    session.Wire(router);
    FakeRoom room;
    RoomSender sender(room);
    RoomContext context;
    ChatModel model(session, sender, room, context);
    model.Register(router);
    int lines = 0;
    model.on_chat_line = [&lines](const ChatLine& line) {
        CheckPieces(line.pieces);
        ++lines;
    };
    router.Dispatch(proto::to_client::ChatReceive::kType, body);
    if (lines != (decoded ? 1 : 0)) std::abort();
    if (!room.TakeSent().empty()) std::abort();
    return 0;
}
