// The status bar without windows: the member count and the teacher's name as members come and
// go and the room is lost, the elapsed time, the view and teacher-control menus, and what the
// device dialogs' answers ask of the room; and the dialogs' device numbering.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "proto/codec.h"
#include "proto/linkmessages.h"
#include "roomclient/panels/status/setupmodel.h"
#include "roomclient/panels/status/statusmodel.h"
#include "roomclient/room/roomrouter.h"
#include "roomclient/room/roomsender.h"
#include "roomclient/room/roomsession.h"
#include "support/fakeroom.h"

namespace {

using namespace proto::to_client;
using proto::kRightSpeak;
using proto::kRightTeacher;

proto::MemberInfo Info(uint32_t id, uint32_t rights, const char* name) {
    proto::MemberInfo info{};
    info.user_id = id;
    info.rights = rights;
    // Bounded by the array's size: a longer name is cut and still terminated.
    std::snprintf(info.name, sizeof info.name, "%s", name);
    return info;
}

proto::LoginResult Login(uint32_t rights, const char* name) {
    proto::LoginResult m;
    m.rights = rights;
    m.name = name;
    return m;
}

// Stands in for the text table. A key without a format comes back as itself, so the tests can
// recognise a system line by its key, as in "line kpc_msg_40".
std::string Text(const char* key) {
    const std::string k = key;
    if (k == "kpc_fmt_roomcnt") return "Members online: %d";
    if (k == "kpc_fmt_speaker") return "Teacher: %s";
    return k;
}

// The room's answers: the own teacher right, the view page's refusal, the camera and the
// microphone, and the device indexes.
class StatusRoom : public FakeRoom {
public:
    bool teacher = true;
    bool refuse_page = false;
    bool camera_on = false;
    bool mic_open = false;
    // One log for all kinds of call, so that their order relative to each other can be checked.
    // Packets sent are not in it; Sent() reads those.
    std::vector<std::string> log;

    bool SetViewPage(int32_t page) override {
        // The base class is called for its own record, but its answer is dropped: here refuse_page
        // decides. The page is logged either way, so a refused request still shows.
        FakeRoom::SetViewPage(page);
        log.push_back("page " + std::to_string(page));
        return !refuse_page;
    }
    bool IsOwnTeacher() const override { return teacher; }
    void AddSystemMessage(std::string_view text) override {
        FakeRoom::AddSystemMessage(text);
        log.push_back("line " + std::string(text));
    }
    void ResendViewState() override {
        FakeRoom::ResendViewState();
        log.push_back("resend view");
    }
    bool CameraOn() const override { return camera_on; }
    bool MicOpen() const override { return mic_open; }
    bool ToggleCamera(std::optional<int32_t> device) override {
        FakeRoom::ToggleCamera(device);
        // A call without a device logs -99, which cannot be confused with -1, a camera index the
        // settings do use.
        log.push_back("camera " + std::to_string(device.value_or(-99)));
        return true;
    }
    bool ToggleMic(std::optional<int32_t> device) override {
        FakeRoom::ToggleMic(device);
        log.push_back("mic " + std::to_string(device.value_or(-99)));
        return true;
    }
    bool ApplyToSpeak() override {
        FakeRoom::ApplyToSpeak();
        log.push_back("apply");
        return true;
    }
    bool DeviceSetting(DeviceOp op, uint32_t kind, int32_t& value) override {
        // Only writes are logged. Reads pass through unseen, so an empty log means that nothing
        // was stored, even if the model looked the value up.
        if (op == DeviceOp::kSet)
            log.push_back("set " + std::to_string(kind) + " " + std::to_string(value));
        return FakeRoom::DeviceSetting(op, kind, value);
    }
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
};

using Lines = std::vector<std::string>;

class StatusModelTest : public ::testing::Test {
protected:
    StatusModelTest() {
        session.SetOwnIds(7, 100);
        // From here on, messages dispatched by the router change the session, and the model's
        // labels follow it.
        session.Wire(router);
        // Counts how often the model asks its view to redraw.
        model.on_change = [this] { ++changes; };
    }
    std::string Labels() const { return model.CountText() + " | " + model.TeacherText(); }
    // What the relay was sent: ViewControl as "view <kind> <value>".
    Lines Sent() {
        Lines out;
        // TakeSent empties the room's store, so each call covers only what was sent since the one
        // before.
        for (const FakeRoom::Sent& s : room.TakeSent()) {
            proto::ViewControl v;
            // The type is compared first, so only a ViewControl body is decoded. Anything else is
            // listed as "type" with its number, which makes an unexpected packet fail the
            // comparison instead of passing unnoticed.
            if (s.type == proto::to_relay::ViewControl::kType && proto::Decode(s.body, v))
                out.push_back("view " + std::to_string(int(v.kind)) + " " + std::to_string(v.value));
            else
                out.push_back("type " + std::to_string(s.type));
        }
        return out;
    }

    RoomRouter router;
    RoomSession session;
    StatusRoom room;
    RoomSender sender{room};
    // Built from the session, the sender and the room, so it must be declared after them; in the
    // same way the sender follows the room.
    StatusModel model{session, sender, room, Text};
    int changes = 0;
};

TEST_F(StatusModelTest, CountAndTeacherFollowTheRoom) {
    EXPECT_EQ(Labels(), "Members online: 0 | Teacher: ");
    struct Step {
        const char* what;
        uint16_t type;
        std::vector<uint8_t> body;
        std::string labels;
    };
    // The steps build on each other and cannot be reordered. The count runs 1, 2, 3, 2, 1, 2, 3,
    // 2, and both UserPresent and UserEnter raise it.
    const Step steps[] = {
        {"own login", LoginResult::kType, proto::ToBytes(Login(kRightSpeak, "Own")),
         "Members online: 1 | Teacher: "},
        {"the teacher is present", UserPresent::kType,
         proto::ToBytes(Info(1, kRightTeacher, "Ada")), "Members online: 2 | Teacher: Ada"},
        {"a student enters", UserEnter::kType, proto::ToBytes(Info(2, 0, "Ben")),
         "Members online: 3 | Teacher: Ada"},
        {"the student leaves", UserLeave::kType, proto::ToBytes(proto::UserLeave{2, 0}),
         "Members online: 2 | Teacher: Ada"},
        {"the teacher leaves", UserLeave::kType,
         proto::ToBytes(proto::UserLeave{1, kRightTeacher}), "Members online: 1 | Teacher: "},
        {"the teacher comes back", UserEnter::kType,
         proto::ToBytes(Info(1, kRightTeacher, "Ada")), "Members online: 2 | Teacher: Ada"},
        {"a second teacher enters", UserEnter::kType,
         proto::ToBytes(Info(3, kRightTeacher, "Cy")), "Members online: 3 | Teacher: Cy"},
        {"and leaves: the one who stays is named", UserLeave::kType,
         proto::ToBytes(proto::UserLeave{3, kRightTeacher}), "Members online: 2 | Teacher: Ada"},
    };
    for (const Step& s : steps) {
        // The message is handled before Dispatch returns, so the labels can be read at once.
        router.Dispatch(s.type, s.body);
        EXPECT_EQ(Labels(), s.labels) << s.what;
    }
    const int before = changes;
    session.LeaveRoom();  // the relay lost the room server
    EXPECT_EQ(Labels(), "Members online: 0 | Teacher: ");
    // Leaving the room gives several notices, so the test asks for at least one change rather than
    // an exact number.
    EXPECT_GT(changes, before) << "the view is told";
}

TEST(StatusElapsed, HoursAndMinutes) {
    struct Case {
        int32_t minutes;
        // 61 minutes are 1 hour and 1 minute. 6000 minutes give 100 hours, which are neither cut
        // to two digits nor turned into days, and a negative time reads as zero.
        const char* text;
    } cases[] = {{0, "00:00"}, {59, "00:59"}, {61, "01:01"}, {6000, "100:00"}, {-3, "00:00"}};
    for (const Case& c : cases) EXPECT_EQ(ElapsedText(c.minutes), c.text) << c.minutes;
}

TEST_F(StatusModelTest, EachMinuteCounts) {
    for (int i = 0; i < 61; ++i) model.OnMinute();
    EXPECT_EQ(model.TimeText(), "01:01");
    // One change for each minute, even while the hour stays the same.
    EXPECT_EQ(changes, 61);
}

TEST(StatusFill, OneArgumentTakenAsText) {
    // The argument is text even where the format says %d, so a number has to be turned into text
    // first.
    EXPECT_EQ(FillOne("Members online: %d", "3"), "Members online: 3");
    // Only the first placeholder is filled. The %s that arrives with the argument and the second
    // one of the format both stay as they are.
    EXPECT_EQ(FillOne("%s %s", "a%sb"), "a%sb %s") << "the argument is never read as a format";
    // A doubled percent sign becomes a single one and does not use up the argument.
    EXPECT_EQ(FillOne("100%% %d", "7"), "100% 7");
}

TEST_F(StatusModelTest, ViewMenuMarksOnlyAPageTheRoomTook) {
    EXPECT_EQ(model.MarkedViewItem(), 300);
    // The item's number less 300 is the page asked for: 302 asks for page 2.
    EXPECT_TRUE(model.OnCommand(302));
    EXPECT_EQ(model.MarkedViewItem(), 302);
    room.refuse_page = true;  // teacher control, and not the teacher
    // The command counts as handled although the room refused the page; only the mark shows the
    // refusal, by staying on 302.
    EXPECT_TRUE(model.OnCommand(304));
    EXPECT_EQ(model.MarkedViewItem(), 302);
    room.refuse_page = false;
    EXPECT_TRUE(model.OnCommand(302));
    EXPECT_EQ(model.MarkedViewItem(), 302) << "the marked item again sends its page again";
    EXPECT_EQ(room.Take(), (Lines{"page 2", "page 4", "page 2"}));
    // False means that the number is not one of this menu's commands; 304 is still accepted, 305
    // is not.
    EXPECT_FALSE(model.OnCommand(305));
    // The model asks the room for the page and sends no packet of its own.
    EXPECT_TRUE(Sent().empty());
}

TEST_F(StatusModelTest, TeacherControlIsTheTeachersOnly) {
    EXPECT_TRUE(model.OnCommand(status::kControlOn));
    EXPECT_TRUE(session.TeacherControlOn());
    // The value sent is 0 for switching on and 1 for switching off, the reverse of what one might
    // expect.
    EXPECT_EQ(Sent(), (Lines{"view 4 0"}));
    // Switching on also has the view state sent again after the system line. Switching off, below,
    // adds its line and nothing else.
    EXPECT_EQ(room.Take(), (Lines{"line kpc_msg_40", "resend view"}));
    EXPECT_TRUE(model.TeacherControlOn());

    EXPECT_TRUE(model.OnCommand(status::kControlOff));
    EXPECT_FALSE(session.TeacherControlOn());
    EXPECT_EQ(Sent(), (Lines{"view 4 1"}));
    EXPECT_EQ(room.Take(), (Lines{"line kpc_msg_41"}));

    room.teacher = false;
    // Still handled, but for a member who is not the teacher it ends in a system line: the session
    // keeps its state and nothing is sent.
    EXPECT_TRUE(model.OnCommand(status::kControlOn));
    EXPECT_FALSE(session.TeacherControlOn());
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(room.Take(), (Lines{"line kpc_msg_15"}));
}

TEST_F(StatusModelTest, DeviceChoicesSwitchRunningDevicesOver) {
    struct Case {
        const char* what;
        bool camera_on, mic_open;
        std::function<void(StatusModel&)> apply;
        Lines log;
    };
    // The cases share one room, whose devices start as 0, 0 and -1, so each begins with what the
    // last one stored. The camera goes from -1 to 1, stays there, then changes to 0. A running
    // device is toggled off under its old index and on under the new one before the new index is
    // stored. In the fifth case the playback device is already 1, so only recording is written.
    const Case cases[] = {
        {"camera off: only stored", false, false, [](StatusModel& m) { m.ApplyCamera(1); },
         {"set 2 1"}},
        {"camera unchanged: nothing", true, false, [](StatusModel& m) { m.ApplyCamera(1); }, {}},
        {"camera on: stopped and started on the new one", true, false,
         [](StatusModel& m) { m.ApplyCamera(0); }, {"camera 1", "camera 0", "set 2 0"}},
        {"microphone closed: recording stored, playback stored", false, false,
         [](StatusModel& m) { m.ApplySound(2, 1); }, {"set 0 2", "set 1 1"}},
        {"microphone open: closed and opened on the new one", false, true,
         [](StatusModel& m) { m.ApplySound(0, 1); }, {"mic 2", "mic 0", "set 0 0"}},
        {"nothing changed", false, true, [](StatusModel& m) { m.ApplySound(0, 1); }, {}},
    };
    for (const Case& c : cases) {
        // The fake's toggles do not change these flags, so every case sets both of them itself.
        room.camera_on = c.camera_on;
        room.mic_open = c.mic_open;
        c.apply(model);
        EXPECT_EQ(room.Take(), c.log) << c.what;
    }
    model.OnApplyToSpeak();
    EXPECT_EQ(room.Take(), (Lines{"apply"}));
}

TEST(DeviceSetupNumbers, OneRuleForTheDialogsAndTheSettings) {
    // Entry 0 is the default device and the listed devices follow, so two devices allow entries 0
    // to 2. Index 3 is then out of range and gives -1, no choice.
    struct Sound {
        int32_t index;
        size_t devices;
        int entry;
    } sound[] = {
        {0, 2, 0},    // the default device, entry 0, as user.txt's default 0
        {-1, 2, 0},   // below 0 reads as the default, as user.txt reads it
        {1, 2, 1},    // the first device listed
        {2, 2, 2},
        {3, 2, -1},   // a device since unplugged: nothing chosen, OK keeps it
        {0, 0, 0},
    };
    for (const Sound& s : sound)
        EXPECT_EQ(SoundEntryForIndex(s.index, s.devices), s.entry) << s.index << "/" << s.devices;
    // Cameras have no default entry: the list starts with the first camera, so two cameras allow
    // only entries 0 and 1, and -1 stays without a choice.
    struct Camera {
        int32_t index;
        size_t cameras;
        int entry;
    } camera[] = {{-1, 2, -1}, {0, 2, 0}, {1, 2, 1}, {3, 2, -1}, {0, 0, -1}};
    for (const Camera& c : camera)
        EXPECT_EQ(CameraEntryForIndex(c.index, c.cameras), c.entry) << c.index << "/" << c.cameras;
    // OK: the chosen entry is the index; without a choice the index stays.
    EXPECT_EQ(IndexForEntry(0, 5), 0);
    EXPECT_EQ(IndexForEntry(2, 5), 2);
    // Together with the rows above this keeps an unplugged device: index 3 shows as no choice, and
    // OK without a choice stores 3 again.
    EXPECT_EQ(IndexForEntry(-1, 3), 3);
    EXPECT_EQ(IndexForEntry(-1, -1), -1);
}

}  // namespace
