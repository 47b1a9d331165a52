// The shared whiteboard in the room: the board's model reads the own rights and the teacher from
// the session and sends through the room's sender; other members' operations reach it from the
// router on the user-interface thread, in the order they arrived; the board and its control bar
// take their places in the whiteboard layout.
#include <memory>
#include <span>
#include <string>

#include "proto/codec.h"
#include "proto/linkmessages.h"
#include "proto/values.h"
#include "roomclient/panels/whiteboard/ctlboard.h"
#include "roomclient/panels/whiteboard/whiteboardmodel.h"
#include "roomclient/panels/whiteboard/whiteboardpanel.h"
#include "roomclient/room/callback.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/room/roomrouter.h"
#include "roomclient/room/roomsender.h"
#include "roomclient/room/roomsession.h"
#include "roomclient/roomevents.h"

namespace {

// An operation for the room's event lines: its bytes in hex from the operation on (the sender
// field differs between the two ends).
std::string OperationText(std::span<const uint8_t> body) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    if (body.size() <= proto::kWhiteboardHeaderSize - 1) return out;
    out.reserve(2 * body.size());
    for (uint8_t b : body.subspan(proto::kWhiteboardHeaderSize - 1)) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

}  // namespace

void WireWhiteboard(RoomParts& p) {
    auto& parts = p.Keep(std::make_unique<RoomWhiteboard>(p.session, p.services, p.sender));
    WhiteboardModel& model = parts.model;
    parts.out.on_sent = [](std::span<const uint8_t> body) {
        ReportRoomEvent("board", "sent " + OperationText(body));
    };
    parts.on_applied = [](const proto::WhiteboardOp& op) {
        ReportRoomEvent("board", "received " + OperationText(proto::ToBytes(op)));
    };
    parts.Register(p.router);

    auto* board = new CWhiteBoard(p.window, model, p.context);
    auto* bar = new CCtlboard(p.window, p.context);
    bar->SetBoard(board);
    bar->SetRoom(&parts.room);
    // A new board draws with the pencil, and the bar shows it pressed.
    bar->OnCommand(CCtlboard::kPencilId);
    p.hooks.refresh_texts[static_cast<int>(PanelId::kWhiteboardBar)] = [bar] {
        bar->RefreshTexts();
    };
    p.Place(PanelId::kWhiteboard, board);
    p.Place(PanelId::kWhiteboardBar, bar);
}
