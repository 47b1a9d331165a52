// The whiteboard in the room window, with a fake relay on a loopback port in place of katops:
// the board and its bar take their places, other members' operations are applied in the order
// they arrive, a drag goes out only with the whiteboard right, and clearing while a teacher is
// present is left to the teacher.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/launchparams.h"
#include "common/phrasebank.h"
#include "proto/codec.h"
#include "proto/messages.h"
#include "proto/whiteboard.h"
#include "roomclient/controlid.h"
#include "roomclient/katopcapp.h"
#include "roomclient/panels/whiteboard/ctlboard.h"
#include "roomclient/panels/whiteboard/whiteboardpanel.h"
#include "roomclient/room/katopcdlg.h"
#include "roomclient/roomevents.h"
#include "support/qt/qt_app.h"
#include "support/room/fakerelay.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using proto::BoardFigure;
using proto::BoardOp;
using proto::BoardStroke;
using proto::BoardText;
using proto::BoardTool;
using proto::WhiteboardOperation;

// Passes whiteboard frames between a real room window and the relay, and checks the board's model
// and picture, the frames that come back and the event lines caught by a hook. Enter comes first
// in every test: it opens the window, answers the login and finds the board and its bar. The link
// is asynchronous, so two markers give the checks a fixed point. Barrier waits until incoming
// frames have been handled, and SentSoFar collects what the window has sent out.
constexpr uint16_t kSend = proto::local_in::kWhiteboardSend;
constexpr uint16_t kReceive = proto::local_out::kWhiteboardReceive;

// Counts the message boxes instead of showing them.
class TestRoomWindow : public CkatopcDlg {
public:
    size_t boxes = 0;

protected:
    // A real box would wait for a user. The count also serves Barrier, which takes a rise as the
    // sign that its notice was handled.
    void ShowMessageBox(const std::string&, const std::string&, bool) override { ++boxes; }
};

// Runs the event loop in short turns until the condition holds, or returns false after the
// timeout. The condition is tested first, so one that already holds returns at once without
// handling any events.
bool PumpUntil(const std::function<bool()>& done, int timeout_ms = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Sender 9 stands for another member, since the window logs in as user 7. Tests that compare
// outgoing bodies pass 0 instead.
Bytes Draw(proto::BoardDrawing d, uint32_t sender = 9) {
    return proto::ToBytes(BoardOp{sender, WhiteboardOperation::kDraw, std::move(d)});
}
// Undo and clear carry no drawing, so the body is just the four sender bytes and the operation
// byte.
Bytes Edit(WhiteboardOperation op, uint32_t sender = 9) {
    return proto::ToBytes(BoardOp{sender, op, {}});
}

class WhiteboardInRoom : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TestApp();
        texts_ = load_lang((std::string(KATO_PROG_DIR) + "/katopc.txt").c_str());
        SetRoomLanguage(texts_);
        SetCurrentLangIndex(kLangEnglish);
    }
    static void TearDownTestSuite() {
        // The room code is made to let go of the texts before they are freed.
        SetRoomLanguage(nullptr);
        free_lang(texts_);
    }

    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/kato-wbwire-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_NE(relay_.port(), 0);
        // Written before any window is opened, so that the window finds the relay's port. The
        // temporary stream closes at the end of the statement, which puts the text on disk.
        std::ofstream(dir_ / "user.txt") << "[network]\nport=" << relay_.port() << "\n";
        // The shipped skin, so that the bar has its buttons.
        fs::create_directory_symlink(fs::path(KATO_PROG_DIR) / "ui", dir_ / "ui");
        SetRoomProgramDir(dir_.string());
        // The views are copied into strings because they need not outlive the call. The hook holds
        // this fixture's address, so TearDown has to remove it.
        SetRoomEventHook([this](std::string_view kind, std::string_view text) {
            events_.push_back({std::string(kind), std::string(text)});
        });
    }
    void TearDown() override {
        // The window goes first, while the hook and the program folder it may still use are in
        // place. Removing the folder afterwards deletes only the link to the skin, not the skin
        // itself.
        window_.reset();
        SetRoomEventHook({});
        SetRoomProgramDir(KATO_PROG_DIR);
        fs::remove_all(dir_);
    }

    // Opens the room window, answers its login and shows the whiteboard layout.
    void Enter(uint32_t rights) {
        window_ = std::make_unique<TestRoomWindow>();
        // The parameters must be filled in before OnInitDialog, which starts the connection and
        // sends the login.
        ReadLaunchParams("userid=7&roomid=3&keyid=0123456789ABCDEF0123456789ABCDEF",
                         window_->Params());
        window_->OnInitDialog();
        ASSERT_TRUE(relay_.Accept()) << "the window did not connect";
        Frame login;
        ASSERT_TRUE(relay_.Receive(login));
        ASSERT_EQ(login.type, 1);
        ASSERT_TRUE(relay_.Send(1001, LoginResultBody(0, rights, "Student Two")));
        // Waits until the login result has been handled, so the rights are in force before the
        // layout is chosen and the test begins.
        Barrier();
        window_->LayoutPanels(0, kModeWhiteboard, 0);
        board_ = qobject_cast<CWhiteBoard*>(window_->Panel(PanelId::kWhiteboard));
        bar_ = qobject_cast<CCtlboard*>(window_->Panel(PanelId::kWhiteboardBar));
        ASSERT_NE(board_, nullptr);
        ASSERT_NE(bar_, nullptr);
    }

    // Every message sent before has been handled once the logout notice it sends shows.
    void Barrier() {
        // Taken before sending, so that boxes counted earlier cannot end the wait. Frames on one
        // link are handled in order, so once this notice shows, those sent ahead of it are done.
        const size_t before = window_->boxes;
        ASSERT_TRUE(relay_.Send(1006, U32Body(0)));
        ASSERT_TRUE(PumpUntil([&] { return window_->boxes > before; }))
            << "the window stopped handling the link";
    }

    // What the window sent on the link before a login it is made to send as a marker.
    std::vector<Frame> SentSoFar() {
        std::vector<Frame> frames;
        // The extra login marks the end: frames are read up to and including type 1, and the
        // marker is then dropped. Reading uses the frames up, so a second call returns only what
        // was sent since the first.
        EXPECT_TRUE(window_->SendLogin(false));
        EXPECT_TRUE(relay_.ReceiveUntil(1, frames));
        if (!frames.empty()) frames.pop_back();
        return frames;
    }

    void Mouse(QEvent::Type type, QPoint at) {
        const bool press = type == QEvent::MouseButtonPress;
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        // Qt wants both the button that caused the event and the buttons held after it: a move has
        // no cause but the left button held, a release the reverse.
        QMouseEvent e(type, QPointF(at), board_->mapToGlobal(QPointF(at)), button,
                      press || type == QEvent::MouseMove ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(board_, &e);
    }
    void DragLine(QPoint from, QPoint to) {
        // Chooses the tool through the bar, so the drag covers the way from the bar's command to
        // the board.
        bar_->OnCommand(CCtlboard::kLineId);
        Mouse(QEvent::MouseButtonPress, from);
        Mouse(QEvent::MouseMove, to);
        Mouse(QEvent::MouseButtonRelease, to);
    }

    struct Event {
        std::string kind, text;
    };
    bool Saw(const std::string& kind, const std::string& text) const {
        for (const Event& e : events_)
            if (e.kind == kind && e.text == text) return true;
        return false;
    }

    static LanguageFile* texts_;
    fs::path dir_;
    FakeRelay relay_;
    std::unique_ptr<TestRoomWindow> window_;
    CWhiteBoard* board_ = nullptr;
    CCtlboard* bar_ = nullptr;
    std::vector<Event> events_;
};
LanguageFile* WhiteboardInRoom::texts_ = nullptr;

}  // namespace

TEST_F(WhiteboardInRoom, TheBoardAndItsBarTakeTheirPlacesWithThePencilChosen) {
    Enter(proto::kRightWhiteboard);
    EXPECT_EQ(board_->objectName(), "CWhiteBoard");
    EXPECT_EQ(bar_->objectName(), "CCtlboard");
    // isVisibleTo asks whether the board would show if the window did, so the window itself need
    // not be on screen.
    EXPECT_TRUE(board_->isVisibleTo(window_.get()));
    EXPECT_TRUE(bar_->isVisibleTo(window_.get()));
    // The bar lies along the board's lower edge, as wide as it.
    EXPECT_EQ(board_->geometry().bottom() + 1, bar_->geometry().top());
    EXPECT_GT(board_->height(), 0);
    EXPECT_EQ(bar_->width(), board_->width());
    EXPECT_EQ(board_->Model().Tool(), BoardTool::kPencil);
    EXPECT_TRUE(SkinButtonDown(CCtlboard::kPencilSlot, bar_->Buttons()));
    // The eraser is not offered.
    EXPECT_FALSE(FindControl(bar_, CCtlboard::kEraserId)->isVisibleTo(bar_));
}

TEST_F(WhiteboardInRoom, OperationsOfOtherMembersApplyInArrivalOrderAndGoNowhere) {
    Enter(proto::kRightWhiteboard);
    const BoardFigure line{BoardTool::kLine, 2, 9, {10, 10}, {60, 40}};
    const BoardStroke stroke{3, 12, {{5, 5}, {6, 8}, {9, 9}}};
    const BoardText text{24, 4, {30, 30}, proto::kBoardBold, "Fixedsys", "hello"};
    Bytes colour16 = Draw(line);
    // Byte 7 is the colour: four bytes of sender, then operation, tool and width come before it.
    // The palette has entries 0 to 15, so 16 is the first one out of range.
    colour16[7] = 16;
    Bytes lying_text = Draw(text);
    lying_text[40] = 0xFF;  // a text length past the body
    const Bytes in_order[] = {
        Draw(line),
        Draw(BoardFigure{BoardTool::kRect, 1, 0, {0, 0}, {20, 20}}),
        Edit(WhiteboardOperation::kUndo),  // takes the rectangle, the newest
        colour16,                          // refused
        lying_text,                        // refused
        Draw(stroke),
        Draw(text),
    };
    for (const Bytes& body : in_order) ASSERT_TRUE(relay_.Send(kReceive, body));
    Barrier();

    const auto& shapes = board_->Model().Shapes();
    // Seven bodies went in: the undo took the rectangle away and two were refused, which leaves
    // the line, the stroke and the text.
    ASSERT_EQ(shapes.size(), 3u);
    EXPECT_EQ(shapes[0].tool, BoardTool::kLine);
    EXPECT_EQ(shapes[0].colour, BoardPalette[9]);
    EXPECT_EQ(shapes[0].points, (std::vector<BoardPoint>{{10, 10}, {60, 40}}));
    EXPECT_EQ(shapes[1].tool, BoardTool::kPencil);
    EXPECT_EQ(shapes[1].points.size(), 3u);
    EXPECT_EQ(shapes[2].tool, BoardTool::kText);
    EXPECT_EQ(shapes[2].text, "hello");
    EXPECT_EQ(shapes[2].width, 24);
    // The line is on the board's picture in its palette colour.
    EXPECT_EQ(board_->Picture().pixelColor(35, 25), QColor(255, 0, 0));
    // Nothing received is sent on.
    for (const Frame& f : SentSoFar()) EXPECT_NE(f.type, kSend);
    // The applied operations' event lines, from the operation byte on.
    std::vector<std::string> lines;
    for (const Event& e : events_)
        if (e.kind == "board") lines.push_back(e.text);
    // Line, rectangle, undo, stroke and text; the two refused bodies leave no event line.
    ASSERT_EQ(lines.size(), 5u);
    // Operation 0, tool 2, width 2, colour 9, then the coordinates as 16-bit values with the low
    // byte first: 0a00 is 10, 3c00 is 60 and 2800 is 40.
    EXPECT_EQ(lines[0], "received 00020209" "0a000a003c002800");
    EXPECT_EQ(lines[2], "received 01");

    ASSERT_TRUE(relay_.Send(kReceive, Edit(WhiteboardOperation::kClear)));
    Barrier();
    EXPECT_TRUE(board_->IsEmpty());
}

TEST_F(WhiteboardInRoom, ADragGoesToTheOthersOnlyWithTheWhiteboardRight) {
    const uint32_t speak = proto::kRightSpeak, board = proto::kRightWhiteboard;
    for (uint32_t rights : {speak, speak | board}) {
        SCOPED_TRACE(rights);
        Enter(rights);
        DragLine({20, 30}, {120, 80});
        // The shape is on the member's own board with or without the right; the right decides only
        // whether it is sent.
        ASSERT_EQ(board_->Model().Shapes().size(), 1u);
        std::vector<Frame> sent;
        for (Frame& f : SentSoFar())
            if (f.type == kSend) sent.push_back(std::move(f));
        if (!(rights & board)) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        // The window leaves the sender field at 0. Width 1 and colour 0 are what the board starts
        // with, as the test sets neither.
        EXPECT_EQ(sent[0].body, Draw(BoardFigure{BoardTool::kLine, 1, 0, {20, 30}, {120, 80}}, 0));
        EXPECT_TRUE(Saw("board", "sent 00020100" "14001e0078005000"));

        // Undo goes out as its five bytes; on an empty board it sends nothing.
        bar_->OnCommand(CCtlboard::kUndoId);
        // The first undo removes the only shape, so this second one finds the board empty. Two
        // commands must therefore give a single frame.
        bar_->OnCommand(CCtlboard::kUndoId);
        sent.clear();
        for (Frame& f : SentSoFar())
            if (f.type == kSend) sent.push_back(std::move(f));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body, (Bytes{0, 0, 0, 0, 1}));
        window_.reset();
    }
}

TEST_F(WhiteboardInRoom, WhileATeacherIsPresentOnlyTheTeacherClears) {
    Enter(proto::kRightWhiteboard);
    ASSERT_TRUE(relay_.Send(5, MemberInfoBody(1, 95, "Teacher One")));
    // The window has to know of the teacher before the clear is tried, or the clear would not be
    // refused.
    Barrier();
    DragLine({1, 1}, {50, 50});
    ASSERT_FALSE(board_->IsEmpty());
    (void)SentSoFar();

    bar_->OnCommand(CCtlboard::kClearId);
    EXPECT_TRUE(Saw("system", get_lang(texts_, "kpc_msg_15", kLangEnglish)));
    EXPECT_FALSE(board_->IsEmpty());
    // The drag's own frame was read off by the earlier SentSoFar; left in the queue, it would be
    // taken here for a sent clear.
    for (const Frame& f : SentSoFar()) EXPECT_NE(f.type, kSend);
}
