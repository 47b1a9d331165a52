// The room window as the client of its relay service: the login it sends, the panel interface's
// commands and their refusals under teacher control, the room's members, login failures, and
// the recovery after a lost room server, with a fake relay on a loopback port in place of
// katops. (The login's bytes and the link's checks without a window: tests/roommodels.)
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/launchparams.h"
#include "common/phrasebank.h"
#include "platform/tcplisteners.h"
#include "proto/codec.h"
#include "roomclient/controlid.h"
#include "roomclient/controls/richeditctrlex.h"
#include "roomclient/katopcapp.h"
#include "roomclient/panels/chat/chatpanel.h"
#include "roomclient/panels/toptool/toptoolpanel.h"
#include "roomclient/room/katopcdlg.h"
#include "roomclient/roomevents.h"
#include "support/room/fakerelay.h"
#include "support/qt/qt_app.h"

namespace {

namespace fs = std::filesystem;
using proto::kRightSpeak;
using proto::kRightTeacher;

// Spaces and other characters between digits are skipped, so the expected bytes can be grouped by
// field. Lowercase letters are skipped too, so digits must be uppercase, and an odd last digit is
// dropped: "0A 1" gives the single byte 0x0A.
std::vector<uint8_t> Hex(std::string_view text) {
    std::vector<uint8_t> out;
    int half = -1;
    for (char c : text) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) continue;
        // The first digit of a pair waits here, even across a skipped space, until the second
        // completes the byte: 'F' then '1' gives 15 << 4 | 1 = 0xF1.
        if (half < 0) {
            half = v;
        } else {
            out.push_back(static_cast<uint8_t>(half << 4 | v));
            half = -1;
        }
    }
    return out;
}

// ---- the room window against a fake relay

// Takes the message boxes instead of showing them.
class TestRoomWindow : public CkatopcDlg {
public:
    struct Box {
        std::string text, caption;
        bool error;
    };
    // Kept in the order shown. Barrier removes its own notice, so what remains is what the test
    // itself provoked.
    std::vector<Box> boxes;

protected:
    void ShowMessageBox(const std::string& text, const std::string& caption, bool error) override {
        boxes.push_back({text, caption, error});
    }
};

// Runs the Qt event loop on the calling thread, since the window under test can only react while
// events are processed. The condition is tested before the deadline, so one that already holds
// returns true without handling any event.
bool PumpUntil(const std::function<bool()>& done, int timeout_ms = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// One report from the room event hook, in the form the tests compare: the kind, such as "members"
// or "count", and its text.
struct Event {
    std::string kind, text;
};

class RelayLink : public ::testing::Test {
protected:
    // The texts are loaded once and shared by all the tests of the suite. The room is handed the
    // same pointer that Text and Barrier read from.
    static void SetUpTestSuite() {
        TestApp();
        texts_ = load_lang((std::string(KATO_PROG_DIR) + "/katopc.txt").c_str());
        SetRoomLanguage(texts_);
        SetCurrentLangIndex(kLangEnglish);
    }
    static void TearDownTestSuite() {
        // The room has to let go of the texts before they are freed, or it would be left with a
        // dangling pointer.
        SetRoomLanguage(nullptr);
        free_lang(texts_);
    }

    // Gives each test its own program directory, whose user.txt names the port of this test's fake
    // relay. The file must exist before a window opens, because that is how the window finds the
    // fake.
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/kato-relaylink-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_NE(relay_.port(), 0);
        std::ofstream(dir_ / "user.txt") << "[network]\nport=" << relay_.port() << "\n";
        SetRoomProgramDir(dir_.string());
        // The hook gets views, so the texts are copied into strings that outlive the call. It
        // captures the fixture, which is why TearDown must take it out again.
        SetRoomEventHook([this](std::string_view kind, std::string_view text) {
            events_.push_back({std::string(kind), std::string(text)});
        });
    }
    void TearDown() override {
        // The window goes first, while the hook, the program directory and the files it may still
        // use are in place.
        window_.reset();
        SetCurrentLangIndex(kLangEnglish);
        SetRoomEventHook({});
        SetRoomProgramDir(KATO_PROG_DIR);
        fs::remove_all(dir_);
    }

    // Always the English text, whatever language is current; Barrier looks its text up separately
    // for that reason.
    static const char* Text(const char* key) { return get_lang(texts_, key, kLangEnglish); }

    // Opens the room window for a room; it finds the fake relay listening, connects and logs in.
    void Open(const char* launch = "userid=7&roomid=3&keyid=0123456789ABCDEF0123456789ABCDEF") {
        // The new window is built before the assignment would destroy an old one, so tests that
        // open several reset window_ first and never have two alive.
        window_ = std::make_unique<TestRoomWindow>();
        // The launch parameters go in before OnInitDialog, because the login expected right after
        // it is made from them.
        ReadLaunchParams(launch, window_->Params());
        window_->OnInitDialog();
        ASSERT_TRUE(relay_.Accept()) << "the window did not connect";
        EXPECT_EQ(window_->RelayProcessId(), 0) << "a relay was started beside a listening one";
        // The login is kept in login_ so that a test can check its fields, or compare a later
        // login with it byte for byte.
        ASSERT_TRUE(relay_.Receive(login_));
        ASSERT_EQ(login_.type, 1);
        ASSERT_EQ(login_.body.size(), 58u);
    }

    // Opens the window and answers its login.
    void Enter(uint32_t rights, const char* name) {
        Open();
        ASSERT_TRUE(relay_.Send(1001, LoginResultBody(0, rights, name)));
        Barrier();
    }

    // Every message sent before has been handled once the logout notice it sends shows.
    void Barrier() {
        // Messages on one link are handled in order, so the notice for this last one shows that
        // the earlier ones are done. Without it a test could read events_ before the window had
        // caught up.
        ASSERT_TRUE(relay_.Send(1006, U32Body(0)));
        // Looked up in the current language, because a test may have switched it before calling.
        const std::string logout = get_lang(texts_, "kpc_logout_ok", CurrentLangIndex());
        auto shown = [&] {
            for (auto& b : window_->boxes)
                if (b.text == logout) return true;
            return false;
        };
        ASSERT_TRUE(PumpUntil(shown)) << "the window stopped handling the link";
        // Removed so that the next Barrier waits for a new notice instead of finding this one.
        std::erase_if(window_->boxes, [&](auto& b) { return b.text == logout; });
    }

    // The last event of a kind ("" when none).
    std::string Last(const std::string& kind) const {
        // Searches from the newest event back. An empty result can mean no such event or one with
        // an empty text; use Saw where the difference matters.
        for (auto it = events_.rbegin(); it != events_.rend(); ++it)
            if (it->kind == kind) return it->text;
        return "";
    }
    // Looks through the whole history of the test, so an event counts even when a later one of the
    // same kind has replaced it.
    bool Saw(const std::string& kind, const std::string& text) const {
        for (const Event& e : events_)
            if (e.kind == kind && e.text == text) return true;
        return false;
    }

    static LanguageFile* texts_;
    fs::path dir_;
    FakeRelay relay_;
    std::unique_ptr<TestRoomWindow> window_;
    Frame login_;
    std::vector<Event> events_;
};
LanguageFile* RelayLink::texts_ = nullptr;

TEST_F(RelayLink, LogsInThroughARelayThatAlreadyListens) {
    // The listener must be there before the window opens, otherwise the check in Open that no
    // relay was started would prove nothing. The address is passed in network byte order.
    ASSERT_TRUE(FindTcpListener(relay_.port(), htonl(INADDR_LOOPBACK)));
    Open(
        "userid=7&roomid=3&keyid=0123456789ABCDEF0123456789ABCDEF&timestamp=1700000000"
        "&server=10.1.2.3&port=4000&transmode=1&apptype=2");
    // Numbers are little-endian: user 7 is 07000000, room 3 is 03000000, and the timestamp
    // 1700000000 is 0x6553F100, sent as 00F15365 and widened to eight bytes. The fields add up to
    // 4+4+4+4+16+4+8 = 44 bytes.
    std::vector<uint8_t> want =
        Hex("00000000 00000000 07000000 03000000 0123456789ABCDEF0123456789ABCDEF 00000000"
            "00F1536500000000");
    // apptype is the window's own (read apart from the launch text); the window handle varies.
    EXPECT_EQ(std::vector<uint8_t>(login_.body.begin(), login_.body.begin() + 44), want);
    EXPECT_EQ(std::vector<uint8_t>(login_.body.begin() + 48, login_.body.end()),
              Hex("0A010203 A00F 01000000"));
}

TEST_F(RelayLink, MembersEnterArePresentAndLeave) {
    Enter(kRightSpeak, "Student Two");
    // Row 0 is kept for the teacher and shows a placeholder until one comes, while the count
    // covers people only: two rows here, but a count of 1.
    EXPECT_EQ(Last("members"), "No teacher in the room yet|Student Two");
    EXPECT_EQ(Last("count"), "1");
    EXPECT_TRUE(Saw("system", Text("kpc_msg_loginok")));
    EXPECT_EQ(window_->Command(cmd::kOwnTeacher, nullptr, 0), 0);

    // Present when this member came: no line, no sound; the teacher takes row 0.
    ASSERT_TRUE(relay_.Send(5, MemberInfoBody(1, 95, "Teacher One")));
    Barrier();
    EXPECT_EQ(Last("members"), "Teacher One|Student Two");
    EXPECT_EQ(Last("teacher"), "Teacher One");
    EXPECT_EQ(Last("count"), "2");
    // Empty because no sound event has come since the test began, so the member's own login made
    // no sound either.
    EXPECT_EQ(Last("sound"), "");
    EXPECT_EQ(window_->Command(cmd::kTeacherPresent, nullptr, 0), 1);

    // Entering: a line, and the new-member sound.
    ASSERT_TRUE(relay_.Send(4, MemberInfoBody(3, 94, "Student Three")));
    Barrier();
    EXPECT_EQ(Last("members"), "Teacher One|Student Two|Student Three");
    EXPECT_EQ(Last("system"), "Student Three entered the meeting room");
    EXPECT_EQ(Last("count"), "3");
    EXPECT_EQ(Last("sound"), (dir_ / "sound/newuser.wav").string());

    // The request carries both question and answer: the caller sets the id, and the command fills
    // in found and node. Row 2 is right for Student Three, after the teacher in row 0 and Student
    // Two in row 1.
    FindMemberRequest by_id;
    by_id.user_id = 3;
    EXPECT_EQ(window_->Command(cmd::kFindMemberById, &by_id, sizeof by_id), 1);
    ASSERT_TRUE(by_id.found);
    EXPECT_EQ(by_id.node.name, "Student Three");
    EXPECT_EQ(by_id.node.row, 2);
    FindMemberByNameRequest by_name;
    by_name.name = "student three";
    window_->Command(cmd::kFindMemberByName, &by_name, sizeof by_name);
    EXPECT_FALSE(by_name.found);  // names match exactly
    by_name.name = "Student Three";
    window_->Command(cmd::kFindMemberByName, &by_name, sizeof by_name);
    ASSERT_TRUE(by_name.found);
    EXPECT_EQ(by_name.node.info.user_id, 3u);

    // The teacher leaves: row 0 shows the placeholder again, the students keep their rows.
    ASSERT_TRUE(relay_.Send(7, UserLeaveBody(1, 95)));
    Barrier();
    EXPECT_EQ(Last("members"), "No teacher in the room yet|Student Two|Student Three");
    EXPECT_EQ(Last("system"), "Teacher One left the meeting room");
    EXPECT_EQ(Last("count"), "2");
    EXPECT_EQ(window_->Command(cmd::kTeacherPresent, nullptr, 0), 0);

    // A name is an argument of the line, never a format.
    ASSERT_TRUE(relay_.Send(4, MemberInfoBody(4, 94, "%s%n%s")));
    Barrier();
    EXPECT_EQ(Last("system"), "%s%n%s entered the meeting room");
}

TEST_F(RelayLink, SystemLineCommandShowsItsTextAsItStands) {
    TestApp();
    // This window gets no launch parameters and its login is never answered, so the command is
    // shown to work outside an entered room. It records its event before it returns, so no Barrier
    // is needed.
    TestRoomWindow window;
    window.OnInitDialog();
    char text[] = "%s%n";
    // The size is 5 here because it counts the closing NUL, yet the shown line must end before it;
    // a NUL kept in the text would make the comparison fail.
    EXPECT_EQ(window.Command(cmd::kSystemLine, text, sizeof text), 1);
    EXPECT_EQ(Last("system"), "%s%n");
    EXPECT_EQ(window.Command(cmd::kSystemLine, text, 0), 1);  // no size: up to the NUL
    EXPECT_EQ(Last("system"), "%s%n");
    // There is no NUL to stop at, so the given size alone must bound the read: size 2 shows "ab"
    // and leaves the 'c' out.
    char unterminated[] = {'a', 'b', 'c'};
    window.Command(cmd::kSystemLine, unterminated, 2);
    EXPECT_EQ(Last("system"), "ab");
    EXPECT_EQ(window.Command(cmd::kSystemLine, nullptr, 4), 0);
}

// Runs each command for a student and a teacher, with control off and on, 2 x 2 x 5 = 20 cases.
// Only a student under control is refused, and only a teacher in control has the change sent to
// the relay.
TEST_F(RelayLink, ViewCommandsAreRefusedUnderTeacherControlForStudentsOnly) {
    struct Row {
        int32_t code;
        // The argument as raw bytes: four for a little-endian number, so {2, 0, 0, 0} is 2, and
        // one for an on/off switch.
        std::vector<uint8_t> arg;
        uint8_t kind, value;  // the ViewControl the teacher in control sends
        // Tells from the layout whether the command took effect. It must be false after the reset
        // and true after an accepted command, so a row whose target equals the reset state would
        // test nothing.
        std::function<bool(const LayoutState&)> applied;
    };
    const std::vector<Row> rows = {
        {cmd::kLayoutMode,
         {2, 0, 0, 0},
         0,
         2,
         [](const LayoutState& s) { return s.LayoutMode == kModeWhiteboard; }},
        {cmd::kChatStrip, {0}, 1, 0, [](const LayoutState& s) { return !s.ChatStripShown; }},
        {cmd::kViewPage, {2, 0, 0, 0}, 3, 2, [](const LayoutState& s) { return s.ViewPage == 2; }},
        {cmd::kFullScreen,
         {1},
         2,
         1,
         [](const LayoutState& s) {
             // Full screen counts as applied only when all four parts are hidden, so hiding the
             // chat strip alone does not satisfy it.
             return !s.LeftColumnShown && !s.RightColumnShown && !s.ChatStripShown &&
                    !s.StatusStripShown;
         }},
        // Not a view command: never refused, never sent.
        {cmd::kLeftColumn, {0}, 0, 0, [](const LayoutState& s) { return !s.LeftColumnShown; }},
    };
    for (bool teacher : {false, true}) {
        SCOPED_TRACE(teacher ? "teacher" : "student");
        Enter(teacher ? kRightTeacher : kRightSpeak, teacher ? "Teacher One" : "Student Two");
        EXPECT_EQ(window_->Command(cmd::kOwnTeacher, nullptr, 0), teacher ? 1 : 0);
        for (bool control : {false, true}) {
            // Set directly on the session, so no control message from the relay is involved and
            // nothing has to be waited for.
            window_->Session().SetTeacherControl(control);
            for (const Row& row : rows) {
                SCOPED_TRACE(testing::Message() << "control " << control << " code " << row.code);
                // Each row starts from the same view, since the row before may have changed it.
                // The reset goes past Command, so it works under control too, and it must send
                // nothing or the frame count below would be off.
                window_->SetViewPage(0);
                window_->LayoutPanels(0, kModeHall, 0);
                ASSERT_FALSE(row.applied(window_->Layout()));
                // A copy, because the rows are const and Command takes a pointer it could write
                // through.
                std::vector<uint8_t> arg = row.arg;
                const bool view = row.code != cmd::kLeftColumn;
                const bool refused = view && control && !teacher;
                EXPECT_EQ(window_->Command(row.code, arg.data(), static_cast<int32_t>(arg.size())),
                          refused ? 0 : 1);
                EXPECT_EQ(row.applied(window_->Layout()), !refused);

                // What went to the relay before a login sent as a marker.
                ASSERT_TRUE(window_->SendLogin(false));
                std::vector<Frame> frames;
                // Collects everything up to and including the marker login, which is then popped.
                // An empty list therefore proves that nothing was sent, with no need to wait for a
                // timeout.
                ASSERT_TRUE(relay_.ReceiveUntil(1, frames));
                frames.pop_back();
                if (view && control && teacher) {
                    ASSERT_EQ(frames.size(), 1u);
                    EXPECT_EQ(frames[0].type, 23);
                    // The body is two bytes, kind and value: going to view page 2 sends {3, 2}.
                    EXPECT_EQ(frames[0].body, (std::vector<uint8_t>{row.kind, row.value}));
                } else {
                    EXPECT_TRUE(frames.empty());
                }
            }
        }
        // A missing argument does nothing.
        window_->Session().SetTeacherControl(false);
        // Control is off at this point, so the 0 can only come from the missing argument and not
        // from a refusal.
        EXPECT_EQ(window_->Command(cmd::kLayoutMode, nullptr, 0), 0);
        // One byte where the view page takes four: the size has to be checked before the number is
        // read.
        uint8_t short_arg = 1;
        EXPECT_EQ(window_->Command(cmd::kViewPage, &short_arg, 1), 0);
        window_.reset();
    }
}

TEST_F(RelayLink, OwnRightsCommandAsksForAnyBitOfTheMask) {
    Enter(kRightSpeak, "Student Two");
    // The member has only one of the two rights asked for, and that is enough for 1. The next mask
    // shares no bit with the member's rights and gives 0.
    uint32_t mask = kRightTeacher | kRightSpeak;
    EXPECT_EQ(window_->Command(cmd::kOwnRights, &mask, sizeof mask), 1);
    mask = kRightTeacher | 2;
    EXPECT_EQ(window_->Command(cmd::kOwnRights, &mask, sizeof mask), 0);
}

// Code 9 has no reason text of its own, so its box ends after the common opening words instead of
// showing a wrong reason.
TEST_F(RelayLink, RefusedLoginShowsItsReasonAndClosesTheWindow) {
    const std::pair<uint32_t, std::string> rows[] = {
        {2, "Could not enter the meeting room: The password is wrong."},
        {5, "Could not enter the meeting room: This user is already in the meeting room."},
        {9, "Could not enter the meeting room: "},
    };
    for (const auto& [code, text] : rows) {
        SCOPED_TRACE(code);
        Open();
        // The window must be visible first, or the later check that it closes would hold from the
        // start.
        window_->show();
        ASSERT_TRUE(relay_.Send(1001, LoginResultBody(code, 0, "")));
        ASSERT_TRUE(PumpUntil([&] { return !window_->boxes.empty(); }));
        EXPECT_EQ(window_->boxes[0].text, text);
        EXPECT_EQ(window_->boxes[0].caption, "Notice");
        EXPECT_TRUE(window_->boxes[0].error);
        EXPECT_TRUE(relay_.PeerClosed()) << "the link stays after a refused login";
        EXPECT_TRUE(PumpUntil([&] { return !window_->isVisible(); })) << "the window stays open";
        // events_ is not cleared between the rounds, so this says that no refused login so far has
        // filled a member list.
        EXPECT_EQ(Last("members"), "");
        window_.reset();
    }
}

TEST_F(RelayLink, LanguageChangeReloadsThePanelsTexts) {
    Enter(kRightSpeak, "Student Two");
    SetCurrentLangIndex(kLangSimplifiedChinese);
    // Setting the index alone leaves the panels as they are; this command makes them read their
    // texts again. The check below reads the event it recorded, so the language can be set back
    // first.
    EXPECT_EQ(window_->Command(cmd::kRefreshTexts, nullptr, 0), 1);
    SetCurrentLangIndex(kLangEnglish);
    EXPECT_EQ(Last("members"),
              std::string(get_lang(texts_, "kpc_msg_47", kLangSimplifiedChinese)) + "|Student Two");
}

// user.txt names the machine's code page; the tool bar's language buttons change the texts and
// never the bytes: the same chat line goes out the same, and GB names read the same.
TEST_F(RelayLink, LanguageButtonsLeaveTheWireBytesAsTheyWere) {
    // Opening the file this way empties it, so the port is written again beside the code page. It
    // must happen before Enter, which opens the window that reads it.
    std::ofstream(dir_ / "user.txt") << "[network]\nport=" << relay_.port()
                                     << "\n[set]\ncodepage=936\n";
    Enter(kRightSpeak | proto::kRightChat, "\xD5\xC5\xC8\xFD");  // 张三
    ASSERT_TRUE(relay_.Send(4, MemberInfoBody(8, kRightSpeak, "\xC0\xEE\xCB\xC4")));  // 李四
    Barrier();
    EXPECT_EQ(Last("members"), "No teacher in the room yet|张三|李四");

    auto* chat = qobject_cast<CChatDlg*>(window_->Panel(PanelId::kChat));
    auto* bar = qobject_cast<CTopTool*>(window_->Panel(PanelId::kTopTool));
    ASSERT_TRUE(chat && bar);
    // Types the text, presses Return and gives back the chat message as the relay received it, so
    // the bytes compared are those on the wire and not those in the input box.
    auto say = [&](const char* text) {
        chat->Input().insertPlainText(QString::fromUtf8(text));
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(&chat->Input(), &enter);
        std::vector<Frame> frames;
        proto::ChatMessage m;
        EXPECT_TRUE(relay_.ReceiveUntil(proto::local_in::kChatSend, frames));
        EXPECT_TRUE(!frames.empty() && proto::Decode(frames.back().body, m));
        return m;
    };
    const proto::ChatMessage english = say("你好");
    // The input is UTF-8, six bytes for the two characters; on the wire they are four, two for
    // each in code page 936.
    EXPECT_EQ(english.text, "\xC4\xE3\xBA\xC3");
    // Kept to show later that the first row changed with the language while the names after it did
    // not.
    const std::string english_members = Last("members");

    const int buttons[] = {CTopTool::kTraditionalId, CTopTool::kSimplifiedId};
    const int indexes[] = {kLangTraditionalChinese, kLangSimplifiedChinese};
    for (size_t i = 0; i < std::size(buttons); ++i) {
        auto* button = qobject_cast<QPushButton*>(FindControl(bar, buttons[i]));
        ASSERT_TRUE(button);
        // The click is handled before the call returns, so the new language index can be checked
        // at once.
        button->click();
        ASSERT_EQ(CurrentLangIndex(), indexes[i]);
        const proto::ChatMessage again = say("你好");
        EXPECT_EQ(again.text, english.text) << indexes[i];
        EXPECT_EQ(again.font_face, english.font_face) << indexes[i];
        const char kWangWu[] = "\xCD\xF5\xCE\xE5";  // 王五
        // Each round brings the member in under a new id, 9 and then 10, and takes them out at the
        // end, so both rounds see the same three names.
        ASSERT_TRUE(relay_.Send(4, MemberInfoBody(9 + i, kRightSpeak, kWangWu)));
        Barrier();
        EXPECT_NE(Last("members"), english_members) << "the header follows the language";
        EXPECT_TRUE(Last("members").ends_with("|张三|李四|王五")) << Last("members");
        ASSERT_TRUE(relay_.Send(7, UserLeaveBody(9 + i, kRightSpeak)));
    }
}

TEST_F(RelayLink, LogoutResultIsShownOnlyForZero) {
    Enter(kRightSpeak, "Student Two");
    ASSERT_TRUE(relay_.Send(1006, U32Body(1)));
    Barrier();  // its own notice is the only one
    EXPECT_TRUE(window_->boxes.empty());
}

TEST_F(RelayLink, LostRoomServerRebuildsTheRoomOnANewConnection) {
    Enter(kRightSpeak, "Student Two");
    ASSERT_TRUE(relay_.Send(5, MemberInfoBody(1, 95, "Teacher One")));
    Barrier();
    EXPECT_EQ(Last("count"), "2");

    // A member that the old connection reports after the loss belongs to the room that was
    // left.
    ASSERT_TRUE(relay_.Send(8));
    ASSERT_TRUE(relay_.Send(4, MemberInfoBody(9, 94, "Late Member")));
    ASSERT_TRUE(PumpUntil([&] { return Saw("relay", "reconnected"); }));
    // Checked before the next Accept, while the fake still holds the old connection.
    EXPECT_TRUE(relay_.PeerClosed()) << "the old link stays";
    EXPECT_TRUE(Saw("system", Text("kpc_disconn_tips")));
    EXPECT_TRUE(Saw("members", "No teacher in the room yet"));
    EXPECT_TRUE(Saw("count", "0"));
    // Saw and not Last, because Last would also give an empty text if no teacher event had ever
    // come.
    EXPECT_TRUE(Saw("teacher", ""));
    // This fake relay listens on: nothing was started, the same listener is used again.
    EXPECT_EQ(window_->RelayProcessId(), 0);

    ASSERT_TRUE(relay_.Accept());
    Frame again;
    ASSERT_TRUE(relay_.Receive(again));
    ASSERT_EQ(again.type, 1);
    // The same window logs in again with the same parameters, so apart from the first byte all 58
    // bytes must match, the window handle included.
    std::vector<uint8_t> want = login_.body;
    want[0] = 4;  // the reconnection flag
    EXPECT_EQ(again.body, want);

    // The room as the new login reports it: counted once, not on top of the old count.
    ASSERT_TRUE(relay_.Send(1001, LoginResultBody(0, kRightSpeak, "Student Two")));
    ASSERT_TRUE(relay_.Send(5, MemberInfoBody(1, 95, "Teacher One")));
    Barrier();
    EXPECT_EQ(Last("members"), "Teacher One|Student Two");
    // One for the member and one for the teacher. Had the old count of 2 been carried over, it
    // would now be 4.
    EXPECT_EQ(Last("count"), "2");
    EXPECT_EQ(Last("teacher"), "Teacher One");
    // Searches every event of the test, whatever its kind, so the late member may not have
    // appeared even for a moment in a list or a system line.
    for (const Event& e : events_) EXPECT_EQ(e.text.find("Late Member"), std::string::npos);
}

}  // namespace
