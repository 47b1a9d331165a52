// The room's flows over a recording link, a fake window and a fake mixer: the microphone, the
// camera, speak requests, rights granted and withdrawn, mute-all, the teacher's view under
// teacher control, watchers, and what room entry does.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/profile.h"
#include "proto/codec.h"
#include "roomclient/room/roomcommands.h"
#include "roomclient/room/roomflows.h"
#include "roomclient/room/roomlink.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/room/roomrouter.h"
#include "roomclient/room/roomsender.h"
#include "roomclient/room/roomsession.h"
#include "support/fakeroom.h"

namespace {

using namespace proto::to_client;
using proto::kRightDocument;
using proto::kRightSpeak;
using proto::kRightTeacher;
using proto::kRightVideo;
using proto::kRightWhiteboard;

// The other members in these tests use 1, 8 and 9, and 55 stands for one who is not in the room,
// so none of them is mistaken for the own member.
constexpr uint32_t kOwnId = 7;
constexpr uint32_t kRoomId = 100;

class FakeHost : public FlowHost {
public:
    int32_t devices = 0;
    // Returned for a stop as well as for a start, and the call is logged even when it fails.
    bool start_ok = true;
    bool has_button = false;
    bool cell_free = true;
    std::vector<std::string> log;

    // Every key but one comes back as itself, so the expected lines are simply keys. The exception
    // needs a real format with a place for the name.
    std::string Text(const char* key) const override {
        return std::string(key) == "kpc_fmt_applysay" ? "%s raises a hand" : key;
    }
    int32_t CaptureDeviceCount() override { return devices; }
    // The entry grows with the flags: device 1 started with sending reads "video 1 start send",
    // the same without sending "video 1 start".
    bool StartOwnVideo(int32_t index, bool start, bool send) override {
        log.push_back("video " + std::to_string(index) + (start ? " start" : " stop") +
                      (send ? " send" : ""));
        return start_ok;
    }
    void SetCameraSendFlag(bool on) override { log.push_back(on ? "send on" : "send off"); }
    void SetRecordDevice(int32_t index) override {
        log.push_back("record " + std::to_string(index));
    }
    // True means the button has taken the press over. Only then is it logged.
    bool PressMicButton() override {
        if (has_button) log.push_back("button");
        return has_button;
    }
    // Logged before the answer is known, so an attempt that found no free cell appears in the log
    // as well.
    bool BindVideoCell(uint32_t user_id, uint32_t room_id, const std::string& caption,
                       const proto::MemberInfo&) override {
        log.push_back("bind " + std::to_string(user_id) + " " + std::to_string(room_id) + " " +
                      caption);
        return cell_free;
    }
    void ReleaseVideoCell(uint32_t user_id, uint32_t room_id) override {
        log.push_back("release " + std::to_string(user_id) + " " + std::to_string(room_id));
    }
    void LaidOut() override {}
    void RefreshTexts() override { log.push_back("texts"); }
};

class FakeMixer : public RoomMixer {
public:
    std::vector<std::string> calls;
    bool SelectMic() override {
        calls.push_back("select");
        return true;
    }
    // Succeeds for any line and keeps no state; the tests read the order and the values from
    // `calls`.
    bool SetMute(int line, bool mute) override {
        calls.push_back("mute " + std::to_string(line) + (mute ? " on" : " off"));
        return true;
    }
};

// A window of fixed size without borders. Moving and showing panels is not logged, so the tests
// read those effects from `LayoutState` and use this log only for what goes to the other controls.
class FakePanels : public PanelHost {
public:
    std::vector<std::string> log;
    PanelSize ClientSize() const override { return {1024, 700}; }
    bool Minimised() const override { return false; }
    int32_t LeftBorderWidth() const override { return 0; }
    int32_t RightBorderWidth() const override { return 0; }
    int ChatButtonSlots() const override { return 0; }
    int32_t ChatButtonHeight(int) const override { return 0; }
    void MovePanel(PanelId, const PanelRect&) override {}
    void ShowPanel(PanelId, bool) override {}
    void PressPageButton(int n) override { log.push_back("page " + std::to_string(n)); }
    void SetVideoColumns(int32_t c) override { log.push_back("columns " + std::to_string(c)); }
    void SetMarkedViewItem(int32_t i) override { log.push_back("item " + std::to_string(i)); }
    void SetChatStripExpanded(bool e) override { log.push_back(e ? "strip on" : "strip off"); }
    void SetFullScreenState(bool) override {}
};

// The braces clear all other fields, so a member enters with state 0. The name is copied through
// "%s" and cut to the field, which lets a test use a name full of percent signs.
proto::MemberInfo Info(uint32_t id, uint32_t rights, const char* name) {
    proto::MemberInfo info{};
    info.user_id = id;
    info.rights = rights;
    std::snprintf(info.name, sizeof info.name, "%s", name);
    return info;
}

// A room with the own member logged in, and the flows wired as the window wires them (media
// events run at once unless `posted` collects them).
struct Room {
    // The order of these members matters: `sender` is built from `link`, and `flows` from nearly
    // everything above it, so they have to exist first.
    RoomRouter router;
    RoomSession session;
    FakeRoom link;
    RoomSender sender{link};
    FakeHost host;
    FakeMixer mixer;
    FakePanels panels;
    LayoutState layout;
    RoomFlows flows;
    std::vector<std::pair<proto::MediaEvent, uint32_t>> posted;

    explicit Room(uint32_t own_rights, FlowDevices devices = {}, std::string user_txt = {})
        : flows(session, sender, link, host, mixer, layout, panels, devices,
                std::move(user_txt)) {
        // The ids and both sets of handlers have to be in place before the login is dispatched.
        // After it the own member exists and `OwnState` may be used.
        session.SetOwnIds(kOwnId, kRoomId);
        session.Wire(router);
        flows.Wire(router);
        proto::LoginResult login;
        login.rights = own_rights;
        login.name = "me";
        router.Dispatch(LoginResult::kType, proto::ToBytes(login));
    }
    // From here on media events are stored and not carried out, so a granted right does not open
    // the microphone. The lambda keeps `this`, so the room must not be moved or copied afterwards.
    void Collect() {
        flows.post_media_event = [this](proto::MediaEvent e, uint32_t v) {
            posted.push_back({e, v});
        };
    }
    void Enter(uint32_t id, uint32_t rights, const char* name) {
        router.Dispatch(UserPresent::kType, proto::ToBytes(Info(id, rights, name)));
    }
    template <class M>
    void Deliver(const typename M::Body& body) {
        // A failed ASSERT leaves only this helper; the test itself goes on. It also requires the
        // helper to return void.
        ASSERT_TRUE(router.Dispatch(M::kType, proto::ToBytes(body)));
    }
    // The system lines shown since the last call.
    std::vector<std::string> Lines() {
        // Clears every recorded call, not just the system lines. A test that counts another
        // command must do so before calling this.
        std::vector<std::string> out;
        for (const FakeRoom::Call& c : link.calls)
            if (c.code == cmd::kSystemLine) out.push_back(c.text);
        link.calls.clear();
        return out;
    }
    // The types sent since the last call.
    std::vector<uint16_t> SentTypes() {
        // The bodies are lost here; a test that needs them calls `TakeSent` itself instead.
        std::vector<uint16_t> out;
        for (const auto& s : link.TakeSent()) out.push_back(s.type);
        return out;
    }
    uint32_t OwnState() const { return session.Own()->info.state; }
};

// The full body of a request to open the microphone, compared byte for byte. Only the first byte
// varies, so this serves devices up to 255.
std::vector<uint8_t> MicOpenBody(uint32_t device) {
    return {static_cast<uint8_t>(device), 0, 0, 0, 30, 0, 0, 0, 8, 0, 0, 0,
            0x40, 0x1F, 0, 0, 16, 0, 2, 0};
}

TEST(RoomFlows, ToggleMicByRightStateAndLink) {
    // The result follows the link and not the outcome: a press refused for want of the right still
    // returns true. Only the two rows without a link return false, and there nothing is sent,
    // shown or changed.
    struct Case {
        bool right, open_before, link;
        bool result;
        std::vector<uint16_t> sent;
        std::vector<std::string> lines;
        bool open_after;
    } cases[] = {
        {true, false, true, true, {12}, {"kpc_micp_open"}, true},
        {true, true, true, true, {13}, {"kpc_micp_close"}, false},
        {false, false, true, true, {}, {"kpc_noauth_tosay"}, false},
        // The right was withdrawn while the microphone was open: it closes.
        {false, true, true, true, {13}, {"kpc_micp_close"}, false},
        {true, false, false, false, {}, {}, false},
        {true, true, false, false, {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.right << c.open_before << c.link);
        Room room(kRightSpeak);
        if (c.open_before) {
            // Opened while the right is still held and the link is up; both are taken away
            // afterwards, as the row asks.
            ASSERT_TRUE(room.flows.ToggleMic(3));
        }
        // Goes straight to the session and not through a message, so the flows do not react and
        // the microphone stays open without its right.
        if (!c.right) room.session.ChangeMemberRights(kOwnId, kRightSpeak, false);
        // Throws away what the setup caused, so the checks below see the one press only.
        room.Lines();
        room.SentTypes();
        room.link.connected = c.link;
        EXPECT_EQ(room.flows.ToggleMic(3), c.result);
        EXPECT_EQ(room.SentTypes(), c.sent);
        EXPECT_EQ(room.Lines(), c.lines);
        EXPECT_EQ(room.flows.MicOpen(), c.open_after);
        // The own row shows the microphone as it is now (without the link nothing changes).
        if (c.link) {
            EXPECT_EQ((room.OwnState() & kMemberSpeaking) != 0, c.open_after);
        }
    }
}

TEST(RoomFlows, MicOpenRequestCarriesTheDeviceAndTheFixedValues) {
    Room room(kRightSpeak);
    room.link.TakeSent();
    ASSERT_TRUE(room.flows.ToggleMic(2));
    const auto sent = room.link.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 12);
    EXPECT_EQ(sent[0].body, MicOpenBody(2));
    // The same call closes again. The closing request names no device, so its body is empty.
    ASSERT_TRUE(room.flows.ToggleMic(2));
    const auto closed = room.link.TakeSent();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].type, 13);
    EXPECT_TRUE(closed[0].body.empty());
}

TEST(RoomFlows, ToggleCamera) {
    // The device asked for is brought into the range that exists: with two cameras 9 becomes 1,
    // and -1 becomes 0. A start that fails still shows the camera as present, since only the "on"
    // bit is missing.
    struct Case {
        int32_t devices;
        bool start_ok;
        bool trans;
        int32_t device;
        bool already_on;
        bool changed;
        std::vector<std::string> host;
        std::vector<std::string> lines;
        bool on_after;
        uint32_t camera_bits;  // own row: camera on, devices there
    } cases[] = {
        {0, true, false, 0, false, false, {}, {"kpc_find_nocamera"}, false, 0},
        {2, true, false, 0, false, true, {"video 0 start"}, {"kpc_camera_open"}, true,
         kMemberCameraOn | kMemberCameraReady},
        {2, true, true, 9, false, true, {"video 1 start send"}, {"kpc_camera_open"}, true,
         kMemberCameraOn | kMemberCameraReady},
        {2, true, false, -1, false, true, {"video 0 start"}, {"kpc_camera_open"}, true,
         kMemberCameraOn | kMemberCameraReady},
        {1, false, false, 0, false, false, {"video 0 start"}, {"kpc_camera_unable"}, false,
         kMemberCameraReady},
        {1, true, false, 0, true, true, {"video 0 stop"}, {"kpc_camera_close"}, false,
         kMemberCameraReady},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.devices << c.start_ok << c.device << c.already_on);
        FlowDevices devices;
        // Has to be set before the room is built, because the flows get these settings in their
        // constructor.
        devices.camera_trans = c.trans;
        Room room(0, devices);
        room.host.devices = c.devices;
        if (c.already_on) {
            ASSERT_TRUE(room.flows.ToggleCamera(0));
        }
        room.host.log.clear();
        room.Lines();
        // Only now, since the setup above needs a start that works to have the camera running.
        room.host.start_ok = c.start_ok;
        EXPECT_EQ(room.flows.ToggleCamera(c.device), c.changed);
        EXPECT_EQ(room.host.log, c.host);
        EXPECT_EQ(room.Lines(), c.lines);
        EXPECT_EQ(room.flows.CameraOn(), c.on_after);
        // Masked to the two camera bits, so other bits of the own row do not matter here.
        EXPECT_EQ(room.OwnState() & (kMemberCameraOn | kMemberCameraReady), c.camera_bits);
    }
}

TEST(RoomFlows, ApplyToSpeak) {
    // A refusal returns false, sends nothing and shows its reason. Without the link the result is
    // also false, but no line appears.
    struct Case {
        uint32_t rights;
        bool teacher_in_room;
        bool link;
        bool result;
        std::vector<uint16_t> sent;
        std::vector<std::string> lines;
    } cases[] = {
        {kRightSpeak, true, true, false, {}, {"kpc_has_sauth"}},
        {kRightTeacher, true, true, false, {}, {"kpc_is_teacher"}},
        {0, false, true, false, {}, {"kpc_not_online"}},
        {0, true, true, true, {22}, {"kpc_apply_ok"}},
        {0, true, false, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rights << c.teacher_in_room << c.link);
        Room room(c.rights);
        if (c.teacher_in_room && !(c.rights & kRightTeacher))
            room.Enter(1, kRightTeacher, "teacher");
        room.Lines();
        // This sets `link_up`, whereas the microphone tests turn off `connected`; the fake link
        // has both switches.
        room.link.link_up = c.link;
        EXPECT_EQ(room.flows.ApplyToSpeak(), c.result);
        EXPECT_EQ(room.SentTypes(), c.sent);
        EXPECT_EQ(room.Lines(), c.lines);
    }
}

TEST(RoomFlows, RightsChangesReachTheNodeAndTheOwnMediaEvents) {
    // The event value is put together from the change: the operation in the low 16 bits, 0x10000
    // for flags 1 and 0x20000 for the document right. Withdrawing the document right with flags 1
    // gives 0x20000 + 0x10000 + 0x16 = 0x30016, and operation 30 gives 0x1E. The whiteboard right
    // posts no event.
    struct Case {
        uint32_t mask;
        proto::RightsOperation op;
        bool own;
        uint16_t flags;
        uint32_t rights_after;
        std::optional<uint32_t> event;
    } cases[] = {
        {kRightSpeak, proto::RightsOperation::kGrant, true, 0, kRightSpeak, 0x00015},
        {kRightSpeak, proto::RightsOperation::kGrant, true, 1, kRightSpeak, 0x10015},
        {kRightSpeak, proto::RightsOperation::kWithdraw, true, 0, 0, 0x00016},
        {kRightSpeak, proto::RightsOperation::kGrant, false, 0, kRightSpeak, std::nullopt},
        {kRightWhiteboard, proto::RightsOperation::kGrant, true, 0, kRightWhiteboard,
         std::nullopt},
        {kRightWhiteboard, proto::RightsOperation::kWithdraw, false, 0, 0, std::nullopt},
        {kRightDocument, proto::RightsOperation::kGrant, true, 0, kRightDocument, 0x20015},
        {kRightDocument, proto::RightsOperation::kWithdraw, true, 1, 0, 0x30016},
        {kRightDocument, proto::RightsOperation::kGrant, false, 1, kRightDocument, std::nullopt},
        // Another operation leaves the rights as they are, but is still told for the own member.
        {kRightSpeak, static_cast<proto::RightsOperation>(30), true, 0, 0, 0x0001E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mask << " " << static_cast<int>(c.op) << c.own
                                        << c.flags);
        Room room(0);
        room.Enter(9, 0, "other");
        // Without this the events would run at once and the posted value could not be compared.
        room.Collect();
        const uint32_t id = c.own ? kOwnId : 9;
        // A withdrawal finds the right held.
        if (c.op == proto::RightsOperation::kWithdraw)
            room.session.ChangeMemberRights(id, c.mask, true);
        proto::RightsChange change;
        change.user_id = id;
        change.room_id = kRoomId;
        change.mask = c.mask;
        change.operation = c.op;
        change.flags = c.flags;
        room.Deliver<RightsChange>(change);
        // The row of the member changes whoever it is; the event below is for the own member
        // alone.
        EXPECT_EQ(room.session.FindMemberById(id)->info.rights, c.rights_after);
        if (c.event) {
            ASSERT_EQ(room.posted.size(), 1u);
            EXPECT_EQ(room.posted[0].first, proto::MediaEvent::kOwnRightChanged);
            // The size was asserted above, which makes the index valid.
            EXPECT_EQ(room.posted[0].second, *c.event);
        } else {
            EXPECT_TRUE(room.posted.empty());
        }
    }
    // An unknown member changes nothing.
    Room room(0);
    room.Collect();
    proto::RightsChange change;
    // Nobody entered with this id. The change would otherwise post an event if it were wrongly
    // taken for the own member.
    change.user_id = 55;
    change.mask = kRightSpeak;
    room.Deliver<RightsChange>(change);
    EXPECT_TRUE(room.posted.empty());
}

TEST(RoomFlows, AGrantedSpeakRightOpensTheMicrophoneAndAWithdrawalClosesIt) {
    // `kind` travels in the flags of the change: a grant with 0 brings the extra line, one with 1
    // does not. A grant that finds the microphone open does nothing, not even the announcement,
    // and a withdrawal that finds it closed is silent too.
    struct Case {
        uint16_t kind;
        bool open_before;
        proto::RightsOperation op;
        std::vector<std::string> lines;
        std::vector<uint16_t> sent;
        bool open_after;
    } cases[] = {
        // An answer to the raised hand is announced; the teacher's own choice is not.
        {0, false, proto::RightsOperation::kGrant, {"kpc_apply_pass", "kpc_micp_open"}, {12},
         true},
        {1, false, proto::RightsOperation::kGrant, {"kpc_micp_open"}, {12}, true},
        {0, true, proto::RightsOperation::kGrant, {}, {}, true},
        {1, true, proto::RightsOperation::kWithdraw, {"kpc_micp_close"}, {13}, false},
        {1, false, proto::RightsOperation::kWithdraw, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << c.open_before << static_cast<int>(c.op));
        FlowDevices devices;
        // Not 0, so that a request which ignored the setting would have a different body.
        devices.record = 1;
        Room room(c.open_before ? uint32_t{kRightSpeak} : 0u, devices);
        if (c.open_before) {
            ASSERT_TRUE(room.flows.ToggleMic(1));
        }
        room.Lines();
        room.link.TakeSent();
        proto::RightsChange change;
        change.user_id = kOwnId;
        change.mask = kRightSpeak;
        change.operation = c.op;
        change.flags = c.kind;
        // Events are not collected here, so the change, the event and the opening or closing all
        // happen within this call.
        room.Deliver<RightsChange>(change);
        EXPECT_EQ(room.Lines(), c.lines);
        const auto sent = room.link.TakeSent();
        std::vector<uint16_t> types;
        for (const auto& s : sent) types.push_back(s.type);
        EXPECT_EQ(types, c.sent);
        if (!sent.empty() && sent[0].type == 12) {
            // The configured recording device.
            EXPECT_EQ(sent[0].body, MicOpenBody(1));
        }
        EXPECT_EQ(room.flows.MicOpen(), c.open_after);
        // The recording line is unmuted before the microphone opens, never muted.
        for (const std::string& call : room.mixer.calls) EXPECT_NE(call, "mute 4 on");
    }
}

TEST(RoomFlows, AMediaPanelButtonTakesTheMicrophoneOver) {
    Room room(0);
    // With the button there, the flows press it and send no request of their own; in this test the
    // button does nothing further, so the link stays quiet.
    room.host.has_button = true;
    proto::RightsChange change;
    change.user_id = kOwnId;
    change.mask = kRightSpeak;
    room.Deliver<RightsChange>(change);
    EXPECT_EQ(room.host.log, std::vector<std::string>{"button"});
    EXPECT_TRUE(room.link.TakeSent().empty());
}

TEST(RoomFlows, MuteAllAtTeacherAndStudent) {
    for (bool teacher : {true, false}) {
        SCOPED_TRACE(teacher);
        // Played from both sides: once the own member is the teacher, once a student with the
        // teacher as member 1.
        Room room(teacher ? kRightTeacher | kRightSpeak : kRightSpeak);
        if (!teacher) room.Enter(1, kRightTeacher | kRightSpeak, "teacher");
        room.Enter(8, kRightSpeak, "s8");
        room.Enter(9, kRightSpeak | kRightVideo, "s9");
        // Opened first in both roles, so keeping it and closing it can be told apart.
        ASSERT_TRUE(room.flows.ToggleMic(0));
        room.Lines();
        room.link.TakeSent();
        room.Deliver<MuteAll>({});
        EXPECT_EQ(room.session.FindMemberById(8)->info.rights, 0u);
        // Only the speak bit is removed: kRightSpeak | kRightVideo leaves kRightVideo. Clearing
        // all rights would pass for member 8 but fail here.
        EXPECT_EQ(room.session.FindMemberById(9)->info.rights, kRightVideo);
        if (teacher) {
            // The teacher keeps the right and the open microphone.
            EXPECT_TRUE(room.session.IsOwnTeacher());
            EXPECT_TRUE(room.session.OwnHoldsAny(kRightSpeak));
            EXPECT_TRUE(room.flows.MicOpen());
            EXPECT_TRUE(room.link.TakeSent().empty());
        } else {
            // The teacher keeps the right in the students' lists as well, not only in the
            // teacher's own.
            EXPECT_TRUE(room.session.FindMemberById(1)->info.rights & kRightSpeak);
            EXPECT_FALSE(room.session.OwnHoldsAny(kRightSpeak));
            EXPECT_FALSE(room.flows.MicOpen());
            EXPECT_EQ(room.SentTypes(), std::vector<uint16_t>{13});
            // Closed without the announcement of a withdrawal.
            EXPECT_EQ(room.Lines(), std::vector<std::string>{"kpc_micp_close"});
        }
    }
}

TEST(RoomFlows, ViewSyncAppliesTheTeachersView) {
    // Kind 4 switches teacher control: 0 turns it on, 1 and 2 turn it off with different lines. A
    // 2 that finds control already off says nothing, and an unknown value or kind leaves
    // everything as it was.
    struct Case {
        uint32_t kind, value;
        bool control_before;
        std::vector<std::string> lines;
        bool control_after;
    } cases[] = {
        {4, 0, false, {"kpc_turn_control"}, true},
        {4, 1, true, {"kpc_turn_free"}, false},
        {4, 2, true, {"kpc_restore_free"}, false},
        {4, 2, false, {}, false},
        {4, 7, true, {}, true},
        {9, 1, true, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.value << c.control_before);
        Room room(0);
        room.session.SetTeacherControl(c.control_before);
        room.Lines();
        // Called directly with plain numbers, which lets the table use kinds and values outside
        // the known ones. The second half of the test goes through the router.
        room.flows.OnViewSync(c.kind, c.value);
        EXPECT_EQ(room.Lines(), c.lines);
        EXPECT_EQ(room.session.TeacherControlOn(), c.control_after);
    }

    // Kinds 0 to 3 under teacher control: applied here, never sent on.
    Room room(0);
    room.session.SetTeacherControl(true);
    room.Deliver<ViewControl>({proto::ViewKind::kLayout, 2});
    EXPECT_EQ(room.layout.LayoutMode, 2);
    room.Deliver<ViewControl>({proto::ViewKind::kChatStrip, 0});
    EXPECT_FALSE(room.layout.ChatStripShown);
    room.Deliver<ViewControl>({proto::ViewKind::kViewPage, 3});
    EXPECT_EQ(room.layout.ViewPage, 3);
    room.Deliver<ViewControl>({proto::ViewKind::kFullScreen, 1});
    // The four flags are joined by "or", so this holds only when every one of them is off.
    EXPECT_FALSE(room.layout.LeftColumnShown || room.layout.RightColumnShown ||
                 room.layout.StatusStripShown || room.layout.ChatStripShown);
    // Leaves only the calls made on the way back from full screen, where the other controls are
    // set again.
    room.panels.log.clear();
    room.Deliver<ViewControl>({proto::ViewKind::kFullScreen, 0});
    EXPECT_TRUE(room.layout.LeftColumnShown && room.layout.ChatStripShown);
    const auto& log = room.panels.log;
    // The entries are looked up one by one, so neither their order nor further entries matter.
    EXPECT_NE(std::find(log.begin(), log.end(), "columns 0"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "item 300"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "strip on"), log.end());
    // A view that was received must not go out again, or the room would answer the teacher's every
    // change.
    EXPECT_TRUE(room.link.TakeSent().empty());
}

TEST(RoomFlows, ResendViewStateSendsTheTeachersViewOnlyUnderControl) {
    using Body = std::vector<uint8_t>;
    // Each body is a kind and a value. Page 0 with mode 2 and the chat strip shown gives {3, 0}
    // for the page, {0, 2} for the mode, {2, 0} for no full screen and {1, 1} for the strip. On
    // page 2 the mode is left out, which makes three messages. A student, or a teacher without
    // control, sends nothing.
    struct Case {
        bool teacher, control;
        int32_t page, mode;
        bool chat;
        std::vector<Body> bodies;
    } cases[] = {
        {true, true, 0, 2, true, {{3, 0}, {0, 2}, {2, 0}, {1, 1}}},
        {true, true, 2, 1, false, {{3, 2}, {2, 0}, {1, 0}}},
        {true, false, 0, 2, true, {}},
        {false, true, 0, 2, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.teacher << c.control << c.page);
        Room room(c.teacher ? uint32_t{kRightTeacher} : 0u);
        room.session.SetTeacherControl(c.control);
        room.layout.ViewPage = c.page;
        room.layout.LayoutMode = c.mode;
        room.layout.ChatStripShown = c.chat;
        room.link.TakeSent();
        // The fields were set directly and not through the flows, so nothing was sent for them;
        // what is taken below comes from this call alone.
        room.flows.ResendViewState();
        std::vector<Body> bodies;
        for (const auto& s : room.link.TakeSent()) {
            EXPECT_EQ(s.type, 23);
            bodies.push_back(s.body);
        }
        EXPECT_EQ(bodies, c.bodies);
    }
    // All four strips hidden is full screen.
    Room room(kRightTeacher);
    room.session.SetTeacherControl(true);
    room.layout.ViewPage = 1;
    room.layout.ChatStripShown = room.layout.LeftColumnShown = room.layout.RightColumnShown =
        room.layout.StatusStripShown = false;
    room.link.TakeSent();
    room.flows.ResendViewState();
    const auto sent = room.link.TakeSent();
    ASSERT_EQ(sent.size(), 3u);
    // Full screen is the second message because page 1 sends no mode; on page 0 it would be the
    // third.
    EXPECT_EQ(sent[1].body, (Body{2, 1}));
}

TEST(RoomFlows, ViewCommandsByCodeAreRefusedUnderTeacherControlForStudentsOnly) {
    // The room's services over the flows, as the window wires them: the four view commands
    // answer 0 and change nothing for a student under teacher control; the columns and the
    // strips that are never sent on are not refused.
    struct Command {
        int32_t code;
        std::vector<uint8_t> arg;
        bool refusable;
        bool (*applied)(const LayoutState&);
    } commands[] = {
        {cmd::kLayoutMode, {3, 0, 0, 0}, true,
         [](const LayoutState& l) { return l.LayoutMode == kModeDocument; }},
        {cmd::kChatStrip, {0}, true, [](const LayoutState& l) { return !l.ChatStripShown; }},
        {cmd::kViewPage, {2, 0, 0, 0}, true, [](const LayoutState& l) { return l.ViewPage == 2; }},
        {cmd::kFullScreen, {1}, true, [](const LayoutState& l) { return !l.StatusStripShown; }},
        {cmd::kLeftColumn, {0}, false, [](const LayoutState& l) { return !l.LeftColumnShown; }},
    };
    for (bool teacher : {false, true}) {
        for (bool control : {false, true}) {
            for (const Command& c : commands) {
                SCOPED_TRACE(testing::Message()
                             << "teacher " << teacher << " control " << control << " " << c.code);
                // A new room for every combination, so one command's change cannot make the next
                // one look applied.
                Room room(teacher ? uint32_t{kRightTeacher} : 0u);
                // Only serves to build the services. The flows send through the fake link inside
                // `room`, which is why the messages are counted there.
                RoomLink link(nullptr);
                PanelHooks hooks;
                RoomCommands services(room.session, link, hooks);
                // Has to come before the first command, as the services reach this room's layout
                // through the flows.
                services.SetFlows(&room.flows);
                room.session.SetTeacherControl(control);
                room.link.TakeSent();
                // The command takes a pointer it may write through, while the table entry is
                // const, hence the copy.
                std::vector<uint8_t> arg = c.arg;
                // All three have to come together: a refusable command, control switched on and an
                // own member who is not the teacher.
                const bool refused = c.refusable && control && !teacher;
                EXPECT_EQ(services.Command(c.code, arg.data(), static_cast<int32_t>(arg.size())),
                          refused ? 0 : 1);
                // A refused command has to leave the layout alone as well as answer 0; either
                // check alone would miss half of it.
                EXPECT_EQ(c.applied(room.layout), !refused);
                // Only the teacher's own changes under control reach the others.
                EXPECT_EQ(room.link.TakeSent().size(),
                          c.refusable && control && teacher ? 1u : 0u);
            }
        }
    }
}

TEST(RoomFlows, RoomEntryTurnsTheMixerAndOpensWhatTheRightsAllow) {
    // The microphone opens by itself only with the speak right, while the camera starts whenever
    // there is one, even with no rights at all. The line for a missing camera is not the one
    // `ToggleCamera` shows.
    struct Case {
        uint32_t rights;
        int32_t devices;
        std::vector<std::string> lines;
        std::vector<std::string> host;
        bool open;
    } cases[] = {
        {kRightSpeak, 0, {"kpc_micp_open", "kpc_no_camera"}, {}, true},
        {0, 0, {"kpc_no_camera"}, {}, false},
        {0, 1, {"kpc_camera_open"}, {"video 0 start"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rights << c.devices);
        Room room(c.rights);
        room.host.devices = c.devices;
        room.Lines();
        // An empty message is enough to count as entering: no flags, so no teacher control.
        room.Deliver<RoomInfo>({});
        EXPECT_EQ(room.Lines(), c.lines);
        EXPECT_EQ(room.host.log, c.host);
        EXPECT_EQ(room.flows.MicOpen(), c.open);
        // The microphone is chosen and its monitor muted; the capture line itself stays open.
        ASSERT_GE(room.mixer.calls.size(), 2u);
        EXPECT_EQ(room.mixer.calls[0], "select");
        EXPECT_EQ(room.mixer.calls[1], "mute 3 on");
        for (const std::string& call : room.mixer.calls) EXPECT_NE(call, "mute 4 on");
    }
    // A second entry while the camera runs turns it off; teacher control at entry is shown.
    Room room(0);
    room.host.devices = 1;
    room.Deliver<RoomInfo>({});
    // The second entry can only turn off a camera that really runs, so this is asserted first.
    ASSERT_TRUE(room.flows.CameraOn());
    room.Lines();
    proto::RoomInfo info;
    info.flags = proto::kRoomFlagTeacherControl;
    room.Deliver<RoomInfo>(info);
    EXPECT_FALSE(room.flows.CameraOn());
    // The camera line comes before the notice about teacher control.
    EXPECT_EQ(room.Lines(), (std::vector<std::string>{"kpc_camera_close", "kpc_msg_40"}));
    EXPECT_TRUE(room.session.TeacherControlOn());
}

TEST(RoomFlows, WatchersTurnTheCamerasSendingOnlyWhileItRunsWithTheVideoRight) {
    // The right is asked for only when sending is to be turned on. Turning it off works without
    // it, and a value that is neither of the two known ones, such as 5, counts as nobody watching.
    // With the camera off nothing reaches the host.
    struct Case {
        bool camera_on;
        uint32_t rights;
        proto::Watchers value;
        std::vector<std::string> host;
    } cases[] = {
        {false, kRightVideo, proto::Watchers::kFirst, {}},
        {true, 0, proto::Watchers::kFirst, {}},
        {true, kRightVideo, proto::Watchers::kFirst, {"send on"}},
        {true, kRightVideo, proto::Watchers::kNone, {"send off"}},
        {true, 0, static_cast<proto::Watchers>(5), {"send off"}},
    };
    for (const Case& c : cases) {
        Room room(c.rights);
        room.host.devices = 1;
        if (c.camera_on) {
            ASSERT_TRUE(room.flows.ToggleCamera(0));
        }
        // Drops the "video 0 start" of the setup.
        room.host.log.clear();
        room.Deliver<WatcherState>({c.value});
        EXPECT_EQ(room.host.log, c.host);
    }
}

TEST(RoomFlows, RaisedHandsAreMarkedAndAnnouncedWithTheNameAsText) {
    Room room(kRightTeacher);
    // The name is inserted into "%s raises a hand" as an argument. If the finished line were
    // formatted once more, the percent signs would be read as fields and the text would differ.
    room.Enter(9, 0, "%s%n%x");
    room.Lines();
    room.Deliver<HandRaise>({9, kRoomId});
    EXPECT_TRUE(room.session.FindMemberById(9)->info.state & kMemberHandRaised);
    EXPECT_EQ(room.Lines(), std::vector<std::string>{"%s%n%x raises a hand"});
    // A hand from someone not in the list is dropped without a line.
    room.Deliver<HandRaise>({55, kRoomId});
    EXPECT_TRUE(room.Lines().empty());
}

TEST(RoomFlows, CamerasAndCellsOfOtherMembers) {
    Room room(0);
    room.Enter(9, 0, "nine");
    // Set directly in the session, as if the member's video were being shown, so that the stop
    // below has something to undo.
    room.session.SetMemberState(9, kMemberWatched, true);
    // A running stream only updates the member's row; the host is not called for it.
    room.Deliver<VideoStreamInfo>({9, kRoomId, 0x44495658, 320, 240, 24});
    EXPECT_EQ(room.session.FindMemberById(9)->info.video_width, 320);
    EXPECT_TRUE(room.host.log.empty());
    // A camera that stops: not watched any more, the cell released.
    room.Deliver<VideoStreamInfo>({9, kRoomId, 0, 0, 0, 0});
    EXPECT_FALSE(room.session.FindMemberById(9)->info.state & kMemberWatched);
    EXPECT_EQ(room.host.log, std::vector<std::string>{"release 9 100"});

    room.host.log.clear();
    // A copy, so the same values go into every call below whatever happens to the row in between.
    proto::MemberInfo info = room.session.FindMemberById(9)->info;
    // Operation 0 binds a cell and 1 releases it; any other, such as 2, is refused before the host
    // is asked. Releasing needs no member info, so null is accepted there.
    EXPECT_TRUE(room.flows.AttachUserVideo(0, 9, &info));
    // The second bind is still logged but returns false, so the caller learns that no cell was
    // free.
    room.host.cell_free = false;
    EXPECT_FALSE(room.flows.AttachUserVideo(0, 9, &info));
    EXPECT_TRUE(room.flows.AttachUserVideo(1, 9, nullptr));
    EXPECT_FALSE(room.flows.AttachUserVideo(2, 9, &info));
    EXPECT_EQ(room.host.log, (std::vector<std::string>{"bind 9 100 nine", "bind 9 100 nine",
                                                        "release 9 100"}));

    // The video wall closed a watched member's cell: watching stops.
    room.session.SetMemberState(9, kMemberWatched, true);
    room.link.TakeSent();
    // Has to do three things: tell the server, clear the watched bit and pass the attach command
    // on once.
    room.flows.OnUserCommand(9);
    const auto sent = room.link.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 25);
    EXPECT_EQ(sent[0].body, (std::vector<uint8_t>{9, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(room.session.FindMemberById(9)->info.state & kMemberWatched);
    EXPECT_EQ(room.link.Count(cmd::kAttachVideo), 1);
    // No such member, so no request may go out.
    room.flows.OnUserCommand(55);
    EXPECT_TRUE(room.link.TakeSent().empty());
}

TEST(RoomFlows, DeviceSettingsAreKeptAndWritten) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("flows_devices_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "user.txt").string();
    {
        // The unnamed stream is destroyed at the end of the statement, so the file is written and
        // closed before the room is given its path. The key in it is there to be found again after
        // the other settings were saved.
        std::ofstream(path) << "[media]\ncamera_trans=1\n";
    }
    Room room(0, {}, path);
    // Passed by reference, for reading on a set and for the answer on a get, so a plain number
    // cannot be given.
    int32_t value = 3;
    EXPECT_TRUE(room.flows.DeviceSetting(DeviceOp::kSet, kRecordingDevice, value));
    value = 2;
    EXPECT_TRUE(room.flows.DeviceSetting(DeviceOp::kSet, kCameraDevice, value));
    value = 5;
    EXPECT_TRUE(room.flows.DeviceSetting(DeviceOp::kSet, kPlaybackDevice, value));
    value = 9;
    // There is no setting 3; it is refused, and the entry "record 3" below comes from the first
    // call.
    EXPECT_FALSE(room.flows.DeviceSetting(DeviceOp::kSet, 3, value));
    // A value no setting was given, so a get that reports success without writing would be
    // noticed.
    int32_t got = -7;
    EXPECT_TRUE(room.flows.DeviceSetting(DeviceOp::kGet, kRecordingDevice, got));
    EXPECT_EQ(got, 3);
    // Of the three only the recording device is passed to the host at once.
    EXPECT_EQ(room.host.log, std::vector<std::string>{"record 3"});
    // The default of -1 was never stored, so a missing key cannot pass for a saved value.
    EXPECT_EQ(ProfileGetInt("media", "record_deviceid", -1, path), 3);
    EXPECT_EQ(ProfileGetInt("media", "camera_deviceid", -1, path), 2);
    EXPECT_EQ(ProfileGetInt("media", "play_deviceid", -1, path), 5);
    EXPECT_EQ(ProfileGetInt("media", "camera_trans", -1, path), 1);
    // Reached after a failed check too, since this test uses EXPECT and no ASSERT.
    std::filesystem::remove_all(dir);
}

TEST(RoomFlows, LeavingTheRoomClosesTheMicrophoneAndStopsTheCamera) {
    Room room(kRightSpeak);
    room.host.devices = 1;
    room.Deliver<RoomInfo>({});
    // Without this the checks at the end would also hold for a room that had never opened
    // anything.
    ASSERT_TRUE(room.flows.MicOpen() && room.flows.CameraOn());
    room.flows.OnRoomLeft();
    EXPECT_FALSE(room.flows.MicOpen());
    EXPECT_FALSE(room.flows.CameraOn());
}

TEST(RoomFlows, TheMicrophoneButtonStandInWithoutTheLinkMutesTheRecordingLine) {
    Room room(kRightSpeak);
    room.link.connected = false;
    room.flows.MicButtonStandIn();
    room.flows.MicButtonStandIn();
    EXPECT_EQ(room.mixer.calls, (std::vector<std::string>{"mute 4 on", "mute 4 off"}));
    EXPECT_TRUE(room.link.TakeSent().empty());
}

}  // namespace
