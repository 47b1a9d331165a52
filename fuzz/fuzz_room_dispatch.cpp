// The room client's handling of everything the relay service sends it: the local link's check
// and copy (RoomLink::on_packet), members' video frames into the video wall on the link's side,
// and every posted message through RoomRouter into the session, the room flows and the models
// of the chat, member list, video wall, whiteboard and document panels, wired as their panels
// wire them, with the user's intents in between. The window, its widgets, the mixer and the
// camera are fakes; nothing reaches a network.
//
// Input: one set-up byte (see fuzz/support/roomclientfuzz.h), then a script read through
// fuzzscript::ScriptReader over fuzzroom::Table().
// Invariants: nothing crashes or leaks; the member list's rows are members the session holds;
// a bound video cell is the one its member's lookup finds; a picture has its stream's size; every send the room makes is a message number it may send, with a
// body no larger than the link's frame cap.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/codepage.h"
#include "common/packetbuf.h"
#include "fuzz/support/check.h"
#include "fuzz/support/roomclientfuzz.h"
#include "fuzz/support/scratchdir.h"
#include "proto/bytes.h"
#include "proto/codec.h"
#include "proto/messages.h"
#include "proto/packetheader.h"
#include "roomclient/panels/chat/chatmodel.h"
#include "roomclient/panels/document/documentmodel.h"
#include "roomclient/panels/memberlist/memberlistmodel.h"
#include "roomclient/panels/video/videomodel.h"
#include "roomclient/panels/whiteboard/whiteboardmodel.h"
#include "roomclient/room/callback.h"
#include "roomclient/room/roomcommands.h"
#include "roomclient/room/roomflows.h"
#include "roomclient/room/roomlink.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/room/roomrouter.h"
#include "roomclient/room/roomsender.h"
#include "roomclient/room/roomsession.h"

using proto::kMaxPacketBody;

namespace {

using namespace proto::to_client;

// The room's services as the window hands them out, with the link's state played by the
// script.
class FuzzCommands : public RoomCommands {
public:
    using RoomCommands::RoomCommands;
    bool LinkUp() const override { return link_up; }
    bool link_up = true;
};

// The room window as its panels reach it: commands go to the room's services, sends are
// checked and counted instead of going out.
class FuzzWindow : public call_back {
public:
    explicit FuzzWindow(RoomCommands& commands) : commands_(commands) {}
    int32_t Command(int32_t code, void* arg, int32_t size) override {
        return commands_.Command(code, arg, size);
    }
    bool SendPacket(PacketBuffer* buffer, uint16_t type) override {
        if (!buffer) return false;
        FUZZ_CHECK(IsRelayMessage(type));
        FUZZ_CHECK(buffer->length <= kMaxPacketBody);
        pool_.Put(buffer);
        ++sent;
        return commands_.LinkUp();
    }
    PacketBuffer* GetSendBuffer(uint32_t size, uint8_t** body) override {
        return pool_.TakeForBody(size, body);
    }
    PacketBuffer* GetSendBuffer(uint32_t size) override { return pool_.TakeForBody(size, nullptr); }

    uint64_t sent = 0;

private:
    static bool IsRelayMessage(uint16_t type) {
        for (uint16_t t : proto::local_in::kAll)
            if (t == type) return true;
        return false;
    }
    RoomCommands& commands_;
    PacketPool pool_;
};

class FuzzHost : public FlowHost {
public:
    explicit FuzzHost(VideoWallModel& wall) : wall_(wall) {}
    std::string Text(const char* key) const override {
        return std::string(key) == "kpc_fmt_applysay" ? "%s %d %n raises a hand" : key;
    }
    int32_t CaptureDeviceCount() override { return 0; }
    bool StartOwnVideo(int32_t, bool, bool) override { return false; }
    void SetCameraSendFlag(bool) override {}
    void SetRecordDevice(int32_t) override {}
    bool PressMicButton() override { return false; }
    bool BindVideoCell(uint32_t user_id, uint32_t, const std::string&,
                       const proto::MemberInfo& info) override {
        // As the video wall's widget binds it.
        return wall_.AttachUserVideo(0, user_id, &info);
    }
    void ReleaseVideoCell(uint32_t user_id, uint32_t room_id) override {
        wall_.ReleaseVideoCell(user_id, room_id);
    }
    void LaidOut() override {}
    void RefreshTexts() override {}

private:
    VideoWallModel& wall_;
};

class FuzzMixer : public RoomMixer {
public:
    bool SelectMic() override { return true; }
    bool SetMute(int line, bool) override { return line != kMonitorLine; }
};

class FuzzPanels : public PanelHost {
public:
    PanelSize ClientSize() const override { return {1024, 700}; }
    bool Minimised() const override { return false; }
    int32_t LeftBorderWidth() const override { return 4; }
    int32_t RightBorderWidth() const override { return 4; }
    int ChatButtonSlots() const override { return 2; }
    int32_t ChatButtonHeight(int) const override { return 20; }
    void MovePanel(PanelId, const PanelRect&) override {}
    void ShowPanel(PanelId, bool) override {}
    void PressPageButton(int) override {}
    void SetVideoColumns(int32_t) override {}
    void SetMarkedViewItem(int32_t) override {}
    void SetChatStripExpanded(bool) override {}
    void SetFullScreenState(bool) override {}
};

struct Delivered {
    uint16_t type;
    uint32_t generation;
    std::vector<uint8_t> body;
};

// One room window's worth of machinery, built as the window builds it.
struct Room {
    explicit Room(uint8_t setup, const std::string& program_dir)
        : link([this](uint16_t type, uint32_t generation, std::vector<uint8_t> body) {
              queue.push_back({type, generation, std::move(body)});
          }),
          commands(session, link, hooks),
          window(commands),
          sender(window),
          wall(session),
          host(wall),
          flows(session, sender, commands, host, mixer, layout, panels, FlowDevices{}, ""),
          chat(session, sender, commands, context),
          members(session, sender, commands),
          board(session, commands, sender),
          document(session, sender, commands, program_dir, DocumentTools{}) {
        language = setup & 0x80 ? 0 : 2;
        SetWireCodePage(setup & 0x80 ? kCodePageSimplifiedChinese : kCodePageWestern);
        context.program_dir = program_dir;
        context.text = [](const char* key) { return std::string(key); };
        context.language = [this] { return language; };
        session.SetOwnIds(fuzzroom::kOwnUserId, fuzzroom::kOwnRoomId);

        // The window's own part: the sounds stay off (no media panel).
        session.Wire(router);
        hooks.sounds_off = [] { return true; };
        router.On<LoginResult>(Step::kLogin, [this](const LoginResult& m) {
            if (m.result != 0) commands.link_up = false;
        });
        router.On<ServerLinkLost>([this](const ServerLinkLost&) { RoomLeft(); });
        router.On<LogoutResult>([](const LogoutResult&) {});
        router.On<Dismissed>([this](const Dismissed&) { commands.link_up = false; });
        flows.post_media_event = [this](proto::MediaEvent event, uint32_t value) {
            media_events.push_back({event, value});
        };
        flows.Wire(router);
        // The flows serve the view (laid out over fake panels), the media, speak requests and
        // the video cells.
        commands.SetFlows(&flows);

        // The panels' models, as their wirings register them.
        chat.Register(router);
        chat.FillHooks(hooks);
        chat.clock = [] { return ClockTime{12, 0, 0}; };
        chat.on_chat_line = [](const ChatLine&) {};
        router.On<SpeakingState>([this](const SpeakingState& m) { members.OnSpeakingState(m); });
        members.ask = [this](const std::string&, const std::string&) { return answer; };
        router.On<UserLeave>(Step::kVideoCell, [this](const UserLeave& m) {
            wall.ReleaseVideoCell(m.user_id, session.OwnRoomId());
        });
        wall_watch = session.Watch([this](const SessionNotice& n) {
            if (n.change == SessionChange::kRoomLeft) wall.ReleaseAllVideoCells();
        });
        board.Register(router);
        RouteDocumentRecords(router, document);
        link.SetVideoSink(&wall);

        if (setup & 0x20) {
            proto::LoginResult login;
            login.rights = setup & 0x1F;
            if (setup & 0x40) login.rights |= proto::kRightTeacher;
            login.name = "me";
            login.volume = 50;
            Handle(LoginResult::kType, proto::ToBytes(login));
        }
    }

    ~Room() { link.SetVideoSink(nullptr); }

    // A message as the link's thread takes it, then what it posted as the window's turn runs.
    void Handle(uint16_t type, std::span<const uint8_t> body) {
        link.on_packet(type, body.data(), static_cast<uint32_t>(body.size()));
        RunPosted();
    }
    void RunPosted() {
        while (!queue.empty()) {
            Delivered d = std::move(queue.front());
            queue.pop_front();
            // A decodable copy of a posted message, or none.
            const InboundMessage* row = FindInboundMessage(d.type);
            FUZZ_CHECK(row && row->action == InboundAction::kPost && row->decodes(d.body));
            if (link.Current(d.generation)) router.Dispatch(d.type, d.body);
        }
    }
    void RoomLeft() {
        session.LeaveRoom();
        flows.OnRoomLeft();
    }

    void Intent(uint16_t intent, ByteReader in) {
        switch (intent) {
            case fuzzroom::kToggleMic:
                window.Command(cmd::kToggleMic, nullptr, 0);
                break;
            case fuzzroom::kToggleCamera:
                window.Command(cmd::kToggleCamera, nullptr, 0);
                break;
            case fuzzroom::kApplyToSpeak:
                window.Command(cmd::kApplyToSpeak, nullptr, 0);
                break;
            case fuzzroom::kStopWatching:
                flows.OnUserCommand(in.U32());
                break;
            case fuzzroom::kWatch: {
                const UserNode* node = session.FindMemberById(in.U32());
                proto::MemberInfo info{};
                if (node) info = node->info;
                VideoRequest request{0, info.user_id, node ? &info : nullptr};
                window.Command(cmd::kAttachVideo, &request, sizeof request);
                break;
            }
            case fuzzroom::kRunMediaEvents: {
                auto events = std::move(media_events);
                media_events.clear();
                for (const auto& [event, value] : events) flows.OnMediaEvent(event, value);
                break;
            }
            case fuzzroom::kTakePictures:
                for (int cell = 0; cell < wall.cell_count(); ++cell) {
                    Picture picture;
                    std::string caption;
                    int32_t width = 0, height = 0;
                    wall.StreamSize(cell, &width, &height);
                    if (wall.TakePicture(cell, picture))
                        FUZZ_CHECK(picture.width == width && picture.height == height);
                    wall.TakeSnapshot(cell, picture, caption);
                    wall.RequestSnapshot(cell);
                }
                break;
            case fuzzroom::kSendChat: {
                const uint32_t to = in.U32();
                const bool is_private = in.U8() & 1;
                std::string text(reinterpret_cast<const char*>(in.cursor()), in.remaining());
                chat.ChooseRecipient(to);
                chat.Send({TextPiece(text), FacePiece(3)}, is_private, ChatFormat{});
                break;
            }
            case fuzzroom::kClickMember: {
                const int row = in.U8();
                const int column = in.U8();
                answer = in.U8() & 1;
                members.OnCellClick(row == 0xFF ? -1 : row, column % 5 - 1);
                break;
            }
            case fuzzroom::kRoomLeft:
                RoomLeft();
                break;
            case fuzzroom::kToggleShare:
                document.ToggleDocShare();
                break;
            case fuzzroom::kDropLink:
                link.Drop();
                break;
            default:
                break;
        }
    }

    // What the panels show must name members the session holds.
    void CheckViews() const {
        // A member reported twice is kept twice, so a row is checked against every node.
        const auto& nodes = session.Members().Nodes();
        for (const UserNode* node : members.Rows()) {
            if (!node) continue;
            bool held = false;
            for (const auto& n : nodes) held = held || n.get() == node;
            FUZZ_CHECK(held);
        }
        const auto& recipients = chat.Recipients();
        FUZZ_CHECK(!recipients.empty());
        for (int cell = 0; cell < wall.cell_count(); ++cell) {
            const auto state = wall.State(cell);
            if (state.bound) FUZZ_CHECK(wall.CellOf(state.user_id, state.room_id) == cell);
        }
    }

    int language = 2;
    bool answer = false;
    RoomRouter router;
    RoomSession session;
    std::deque<Delivered> queue;
    RoomLink link;
    PanelHooks hooks;
    FuzzCommands commands;
    FuzzWindow window;
    RoomSender sender;
    RoomContext context;
    VideoWallModel wall;
    FuzzHost host;
    FuzzMixer mixer;
    FuzzPanels panels;
    LayoutState layout;
    RoomFlows flows;
    std::vector<std::pair<proto::MediaEvent, uint32_t>> media_events;
    ChatModel chat;
    MemberListModel members;
    RoomWhiteboard board;
    DocumentModel document;
    SessionWatch wall_watch;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The document model's program folder: its cache paths are checked against it.
    static const std::string program_dir = FuzzScratchDir("room_dispatch") + "/";
    Room room(data[0], program_dir);
    const auto& table = fuzzroom::Table();
    fuzzscript::ScriptReader script(data + 1, size - 1, table, fuzzscript::Channel::kLocal);
    fuzzscript::Message m;
    while (script.Next(&m)) {
        const std::span<const uint8_t> body(m.body, m.length);
        if (m.channel == fuzzscript::Channel::kWait)
            room.Intent(m.type, ByteReader(m.body, m.length));
        else
            room.Handle(m.type, body);
        room.CheckViews();
    }
    return 0;
}
