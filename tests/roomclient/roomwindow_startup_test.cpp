// Start-up of the room client: language index, single-instance names, posted messages, and the
// room window's panels, settings and layout as a window.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QObject>
#include <QPushButton>
#include <QScreen>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/launchparams.h"
#include "common/phrasebank.h"
#include "platform/qt/instancewatch.h"
#include "platform/qt/uipost.h"
#include "platform/syslang.h"
#include "roomclient/controlid.h"
#include "roomclient/katopcapp.h"
#include "roomclient/panelplaceholder.h"
#include "roomclient/panels/chat/chatpanel.h"
#include "roomclient/panels/hall/hallpanel.h"
#include "roomclient/panels/toptool/toptoolpanel.h"
#include "roomclient/room/katopcdlg.h"
#include "roomclient/skin/imagecache.h"
#include "roomclient/skin/skinbuttons.h"
#include "support/links/rawsocket.h"
#include "support/qt/qt_app.h"
#include "support/qt/urlcatcher.h"
#include "tests/support/localevars.h"

namespace {

namespace fs = std::filesystem;

// The encoding after a dot and the modifier after @ do not count, nor do letter case or the choice
// between "-" and "_". A script outranks the region: zh-Hans-HK gives 0 although zh_HK gives 1.
// Chinese without a listed region or script gives 2, as do other languages, and the language part
// must be exactly "zh", so zhx_CN gives 2.
TEST(RoomStartup, LanguageIndexFromLocaleNames) {
    const std::pair<const char*, int> rows[] = {
        {"zh_CN.UTF-8", 0},
        {"zh_CN", 0},
        {"zh_CN.GB18030", 0},
        {"zh_CN@euro", 0},
        {"zh_TW.UTF-8", 1},
        {"zh_TW.Big5", 1},
        {"zh_HK.UTF-8", 1},
        {"zh_MO", 2},
        {"zh_SG.UTF-8", 1},
        {"ZH_tw", 1},
        {"zh-TW", 1},
        {"zh_Hant_TW", 1},
        {"zh-Hant", 1},
        {"zh-Hans-HK", 0},
        {"zh_Hans", 0},
        {"zh", 2},
        {"zh_US", 2},
        {"en_US.UTF-8", 2},
        {"ja_JP", 2},
        {"C", 2},
        {"POSIX", 2},
        {"C.UTF-8", 2},
        {"", 2},
        {"zhx_CN", 2},
    };
    for (const auto& [locale, index] : rows)
        EXPECT_EQ(LanguageIndexFromLocale(locale), index) << locale;
}

// The variables are set from the weakest to the strongest, LANG, LC_MESSAGES, then LC_ALL, and the
// weaker ones stay set, so each step shows one overruling the last.
TEST(RoomStartup, SystemLocaleFollowsTheMessageVariablesPrecedence) {
    ScopedLocaleVariables env({{"LC_ALL", nullptr}, {"LC_MESSAGES", nullptr}, {"LANG", nullptr}});
    EXPECT_EQ(SystemLocaleName(), "");
    setenv("LANG", "zh_CN.UTF-8", 1);
    EXPECT_EQ(SystemLocaleName(), "zh_CN.UTF-8");
    setenv("LC_MESSAGES", "zh_TW.UTF-8", 1);
    EXPECT_EQ(SystemLocaleName(), "zh_TW.UTF-8");
    setenv("LC_ALL", "", 1);  // set but empty: does not count
    EXPECT_EQ(SystemLocaleName(), "zh_TW.UTF-8");
    setenv("LC_ALL", "en_GB.UTF-8", 1);
    EXPECT_EQ(SystemLocaleName(), "en_GB.UTF-8");
}

// Any number other than 0 selects the PVMEET name, including -1 and 07. A missing, empty or
// non-numeric value counts as 0. Quotes around the whole text are ignored, and the key must match
// in full, so "myapptype" does not count.
TEST(RoomStartup, InstanceNameFollowsTheAppType) {
    const std::pair<const char*, const char*> rows[] = {
        {"userid=5&apptype=1", "PVMEET2011SAS"},
        {"\"apptype=2&userid=5\"", "PVMEET2011SAS"},
        {"apptype=-1", "PVMEET2011SAS"},
        {"apptype=07", "PVMEET2011SAS"},
        {"apptype=0", "PVKATO2010SAS"},
        {"apptype=", "PVKATO2010SAS"},
        {"apptype=abc", "PVKATO2010SAS"},
        {"userid=5&roomid=9", "PVKATO2010SAS"},
        {"", "PVKATO2010SAS"},
        {"myapptype=1", "PVKATO2010SAS"},
    };
    // EXPECT_STREQ compares the characters; a plain comparison of two const char pointers would
    // compare addresses.
    for (const auto& [text, name] : rows)
        EXPECT_STREQ(InstanceNameForAppType(LaunchAppType(text)), name) << text;
}

// Records the posted messages it receives.
class Receiver : public QObject {
public:
    struct Got {
        int id;
        intptr_t wparam, lparam;
        std::string text;
    };
    std::vector<Got> got;

protected:
    bool event(QEvent* e) override {
        // The type check must come before the cast below, because QObject also gets events that
        // are no UiMessageEvent.
        if (e->type() != UiMessageEvent::EventType()) return QObject::event(e);
        auto& m = static_cast<UiMessageEvent&>(*e);
        const std::string* text = m.PayloadAs<std::string>();
        got.push_back({m.id(), m.wparam(), m.lparam(), text ? *text : "<none>"});
        return true;
    }
};

// Counts itself in a counter owned by the test, which can still be read after the payload is gone.
struct CountedPayload : UiPayload {
    explicit CountedPayload(std::atomic<int>& n) : alive(n) { ++alive; }
    ~CountedPayload() override { --alive; }
    std::atomic<int>& alive;
};

TEST(RoomStartup, PostedMessagesArriveInOrderOnTheUserInterfaceThread) {
    TestApp();
    Receiver receiver;
    // The messages are posted from a second thread and handled on the test's thread, the way a
    // network thread would report to the window.
    std::thread worker([&receiver] {
        for (int i = 0; i < 50; ++i) PostToUi(&receiver, WM_VIEW_SYNC, i, -i);
        PostToUi(&receiver, WM_SHOW_MESSAGE, 7, 8, UiPayloadOf(std::string("from the link")));
    });
    // Joining first puts all 51 messages in the queue, so the next call delivers them in one go
    // and the count is exact.
    worker.join();
    QCoreApplication::sendPostedEvents(&receiver);
    ASSERT_EQ(receiver.got.size(), 51u);
    for (int i = 0; i < 50; ++i) {
        // The number is written out instead of the name, so changing the value of WM_VIEW_SYNC
        // fails the test. The same goes for WM_SHOW_MESSAGE and 0x417 below.
        EXPECT_EQ(receiver.got[i].id, 0x41b);
        EXPECT_EQ(receiver.got[i].wparam, i);
        EXPECT_EQ(receiver.got[i].lparam, -i);
        EXPECT_EQ(receiver.got[i].text, "<none>");
    }
    EXPECT_EQ(receiver.got[50].id, 0x417);
    EXPECT_EQ(receiver.got[50].text, "from the link");
    EXPECT_EQ(receiver.got[50].wparam, 7);
}

TEST(RoomStartup, PayloadOfAnUndeliveredMessageIsFreedWithItsReceiver) {
    TestApp();
    std::atomic<int> alive{0};
    auto receiver = std::make_unique<Receiver>();
    // The payload belongs to the queued message from here on; it is alive although nobody has
    // received it.
    PostToUi(receiver.get(), WM_RELAY_LOST, 0, 0, std::make_unique<CountedPayload>(alive));
    EXPECT_EQ(alive, 1);
    // Qt drops the events still queued for an object when the object is destroyed, which must free
    // the payload too.
    receiver.reset();
    EXPECT_EQ(alive, 0);
    // Runs the queue once more to show that no message is left for the deleted receiver.
    QCoreApplication::sendPostedEvents();
}

TEST(RoomStartup, RaiseRestoresAMinimisedWindow) {
    TestApp();
    QWidget window;
    window.show();
    window.setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(window.isMinimized());
    RaiseWindow(&window);
    EXPECT_FALSE(window.isMinimized());
}

TEST(RoomStartup, CenterWindowPicksItsArea) {
    TestApp();
    // Without a parent: the work area of the screen.
    QWidget alone;
    // Odd sizes make the halving round: in an 800-pixel area the left edge would be (800 - 201) /
    // 2 = 299, so the check also fixes the rounding.
    alone.resize(201, 101);
    CenterWindow(&alone);
    QRect work = alone.screen()->availableGeometry();
    EXPECT_EQ(alone.pos(),
              QPoint(work.x() + (work.width() - 201) / 2, work.y() + (work.height() - 101) / 2));

    // Inside a maximised parent: the parent's client area.
    QWidget parent;
    parent.showMaximized();
    // Lets the window system's events arrive, so that the parent has its maximised size before it
    // is measured.
    QCoreApplication::processEvents();
    ASSERT_TRUE(parent.isMaximized());
    QWidget child(&parent);
    child.resize(101, 51);
    CenterWindow(&child);
    // A child's position counts from its parent's corner, so no screen offset is added here as it
    // is above.
    EXPECT_EQ(child.pos(), QPoint((parent.width() - 101) / 2, (parent.height() - 51) / 2));
}

// The room window over the built program directory, without a room (user id 0).
class RoomWindow : public ::testing::Test {
protected:
    // The phrase file is loaded once for all the tests of this fixture. The program directory has
    // to be set first, because the file's path is built from it.
    static void SetUpTestSuite() {
        TestApp();
        SetRoomProgramDir(KATO_PROG_DIR);
        texts_ = load_lang((RoomProgramDir() + "katopc.txt").c_str());
        SetRoomLanguage(texts_);
        SetCurrentLangIndex(kLangEnglish);
    }
    static void TearDownTestSuite() {
        // The room's pointer to the texts is cleared before they are freed, so it does not outlive
        // them.
        SetRoomLanguage(nullptr);
        free_lang(texts_);
    }

    // A normal window with a client area of the given size.
    static void Resize(CkatopcDlg& dlg, int width, int height) {
        // The window is made normal first, since a maximised or minimised one does not take the
        // size asked for. The events must then run, as the panels are laid out in answer to the
        // resize.
        dlg.setWindowState(Qt::WindowNoState);
        dlg.resize(width, height);
        QCoreApplication::processEvents();
    }

    // The rectangle is relative to the window, so it can be compared with the numbers LayoutPanels
    // works in.
    static PanelRect Geometry(const CkatopcDlg& dlg, PanelId panel) {
        QRect r = dlg.Panel(panel)->geometry();
        return {r.x(), r.y(), r.width(), r.height()};
    }

    static LanguageFile* texts_;
};
LanguageFile* RoomWindow::texts_ = nullptr;

TEST_F(RoomWindow, CreatesTheElevenPanelsInOrderAndWiresThem) {
    CkatopcDlg dlg;
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_TRUE(dlg.Initialised());
    EXPECT_EQ(dlg.minimumSize(), QSize(960, 600));
    EXPECT_EQ(dlg.windowTitle(), "Plovane Meeting Room");

    struct Want {
        int id;
        const char* name;
        bool linked;
        bool visible;
    };
    const Want want[] = {
        {130, "CLeftDlg", true, true},   {132, "CStatusDlg", true, true},
        {135, "CHall", false, true},     {136, "CTopTool", true, true},
        {134, "CVideo", true, true},     {190, "CMediaDlg", true, true},
        {133, "CChatDlg", true, true},   {137, "CWhiteBoard", true, false},
        {139, "CCtlboard", true, false}, {166, "Cpptdlg", true, false},
        {167, "CCtlppt", true, false},
    };
    // Every panel in creation order, built or a stand-in; a stand-in holds the room's services
    // as its panel will.
    std::vector<QWidget*> panels;
    // Qt lists children in the order they were added, which gives the creation order. The dialogId
    // property separates panels from other child objects.
    for (QObject* child : dlg.children())
        if (auto* w = qobject_cast<QWidget*>(child); w && w->property("dialogId").isValid())
            panels.push_back(w);
    // The loop below indexes want with the panel's number, so a different count has to stop the
    // test here.
    ASSERT_EQ(panels.size(), std::size(want));
    for (size_t i = 0; i < panels.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(panels[i]->property("dialogId").toInt(), want[i].id);
        EXPECT_EQ(panels[i]->objectName(), want[i].name);
        if (auto* stand_in = dynamic_cast<PanelPlaceholder*>(panels[i])) {
            EXPECT_EQ(stand_in->DialogId(), want[i].id);
            EXPECT_EQ(stand_in->Services() != nullptr, want[i].linked);
        }
        // isVisibleTo() asks whether the panel would show along with its window, so the answer
        // does not depend on the window being on screen.
        EXPECT_EQ(panels[i]->isVisibleTo(&dlg), want[i].visible);
    }
    // The member list is a panel of its own, no stand-in.
    EXPECT_EQ(dynamic_cast<PanelPlaceholder*>(dlg.Panel(PanelId::kMemberList)), nullptr);
    EXPECT_EQ(dlg.Panel(PanelId::kHall)->objectName(), "CHall");
    EXPECT_EQ(dlg.Panel(PanelId::kTopTool)->objectName(), "CTopTool");
    EXPECT_EQ(dlg.Panel(PanelId::kDocBar)->objectName(), "CCtlppt");
    dlg.OnDestroy();
}

// Follows clicks from the top tool through the window to the layout state and back to the look of
// the buttons.
TEST_F(RoomWindow, TopToolButtonsDriveTheWindow) {
    // The skin texts are lent to the process by pointer, so the test hands back nullptr at its
    // end, before this local object goes.
    LangFileSkinTexts tips(texts_);
    SetSkinTexts(&tips);
    CkatopcDlg dlg;
    ASSERT_TRUE(dlg.OnInitDialog());
    Resize(dlg, 1024, 700);
    auto* tool = qobject_cast<CTopTool*>(dlg.Panel(PanelId::kTopTool));
    ASSERT_TRUE(tool);
    SkinButtonSet& set = tool->Buttons();
    auto click = [&](int id) { qobject_cast<QPushButton*>(FindControl(tool, id))->click(); };
    // The first full layout pressed the hall's page.
    EXPECT_TRUE(SkinButtonDown(toptool::kHallSlot, set));
    // The button sits at the right end of the 652-pixel top tool: 652 - 24 = 628.
    EXPECT_EQ(FindControl(tool, CTopTool::kFullScreenId)->geometry(), QRect(628, 2, 24, 24));

    click(CTopTool::kBoardId);
    EXPECT_EQ(dlg.Layout().LayoutMode, kModeWhiteboard);
    EXPECT_TRUE(dlg.Panel(PanelId::kWhiteboard)->isVisibleTo(&dlg));
    EXPECT_TRUE(SkinButtonDown(toptool::kBoardSlot, set));
    // The page buttons exclude each other: pressing one must release the one before.
    EXPECT_FALSE(SkinButtonDown(toptool::kHallSlot, set));

    // Teacher control refuses a member who is not the teacher: nothing changes.
    dlg.Session().SetTeacherControl(true);
    click(CTopTool::kDocId);
    click(CTopTool::kFullScreenId);
    EXPECT_EQ(dlg.Layout().LayoutMode, kModeWhiteboard);
    EXPECT_FALSE(SkinButtonDown(toptool::kDocSlot, set));
    EXPECT_TRUE(SkinButtonDown(toptool::kBoardSlot, set));
    // These checks cover both refused clicks: the document one must leave mode and buttons alone,
    // the full-screen one the strips and the flag.
    EXPECT_TRUE(dlg.Layout().ChatStripShown);
    EXPECT_FALSE(tool->Model().FullScreen());
    dlg.Session().SetTeacherControl(false);

    click(CTopTool::kFullScreenId);
    // Full screen hides the left column too, whereas view pages 1 to 4 keep it.
    EXPECT_FALSE(dlg.Layout().LeftColumnShown);
    EXPECT_TRUE(tool->Model().FullScreen());
    EXPECT_EQ(set.buttons[toptool::kFullScreenSlot].state, 1);
    // The normal view page clears the flag and the look.
    dlg.SetViewPage(0);
    EXPECT_FALSE(tool->Model().FullScreen());
    EXPECT_EQ(set.buttons[toptool::kFullScreenSlot].state, 0);

    // A language button switches the texts of the running window.
    click(CTopTool::kSimplifiedId);
    EXPECT_EQ(CurrentLangIndex(), kLangSimplifiedChinese);
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("Plovane 会议室"));
    // The tool tip comes from the skin texts and the title from the window, so the two checks show
    // that both followed the new language.
    EXPECT_EQ(FindControl(tool, CTopTool::kHelpId)->toolTip(), QString::fromUtf8("帮助"));
    EXPECT_TRUE(SkinButtonDown(toptool::kFirstLanguageSlot, set));
    auto* hall = qobject_cast<CHall*>(dlg.Panel(PanelId::kHall));
    ASSERT_TRUE(hall);
    EXPECT_EQ(hall->Picture(kHallTopLeft).picture, FindCachedImage("hall_lt.bmp"));
    // The language index belongs to the process, so it is set back to English for the tests that
    // follow.
    SetCurrentLangIndex(kLangEnglish);
    dlg.OnDestroy();
    SetSkinTexts(nullptr);
}

TEST_F(RoomWindow, HelpWithoutAHelpPageSaysSoInTheChatAndOpensNothing) {
    // The built program directory has no user.txt: no help_url.
    UrlCatcher catcher;
    CkatopcDlg dlg;
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_EQ(dlg.Settings().help_url, "");
    auto* tool = qobject_cast<CTopTool*>(dlg.Panel(PanelId::kTopTool));
    auto* chat = qobject_cast<CChatDlg*>(dlg.Panel(PanelId::kChat));
    ASSERT_TRUE(tool && chat);
    // The click runs its handler before it returns, so the chat can be read at once without
    // running the event loop.
    qobject_cast<QPushButton*>(FindControl(tool, CTopTool::kHelpId))->click();
    EXPECT_TRUE(catcher.urls.empty());
    EXPECT_TRUE(chat->News().toPlainText().contains("No help page address has been set."))
        << chat->News().toPlainText().toStdString();
    dlg.OnDestroy();
}

TEST_F(RoomWindow, AppNameIsTheTitle) {
    CkatopcDlg dlg;
    // The launch text has to be read before OnInitDialog(), which sets the title. A given name
    // takes the place of the title from the phrase file, blanks included.
    ReadLaunchParams("appname=Weekly review&viewpage=0", dlg.Params());
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.windowTitle(), "Weekly review");
}

TEST_F(RoomWindow, ResizingLaysOutWithTheSkinBordersAndKeepsTheMode) {
    CkatopcDlg dlg;
    dlg.OnInitDialog();
    Resize(dlg, 1024, 700);
    // These are the numbers of the layout table with borders of 4, so they also show that the
    // skin's border pictures were found and measured.
    EXPECT_EQ(Geometry(dlg, PanelId::kHall), (PanelRect{186, 29, 652, 475}));
    EXPECT_EQ(Geometry(dlg, PanelId::kStatusBar), (PanelRect{0, 664, 1024, 36}));
    EXPECT_EQ(Geometry(dlg, PanelId::kVideoWall), (PanelRect{842, 0, 182, 664}));

    // The zeros ask for a full layout in the new mode; the resize after it must carry that mode on
    // instead of going back to the hall.
    dlg.LayoutPanels(0, kModeDocument, 0);
    Resize(dlg, 1100, 760);
    EXPECT_EQ(dlg.Layout().LayoutMode, kModeDocument);
    EXPECT_TRUE(dlg.Panel(PanelId::kDocViewer)->isVisibleTo(&dlg));
    // 1100 - 182 = 918 is the right column's start, and 918 - 4 - 186 = 728 the width. Downwards
    // 760 - 36 - 160 = 564 is the chat's top, and 564 - 30 - 29 = 505 is left for the document.
    EXPECT_EQ(Geometry(dlg, PanelId::kDocViewer), (PanelRect{186, 29, 728, 505}));
}

TEST_F(RoomWindow, MinimisedWindowLaysOutOnRestore) {
    CkatopcDlg dlg;
    dlg.OnInitDialog();
    Resize(dlg, 1024, 700);
    const PanelRect hall = Geometry(dlg, PanelId::kHall);

    dlg.setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(dlg.isMinimized());
    // While minimised the window just notes the mode; the checks below show the hall still in
    // place and the whiteboard still hidden.
    dlg.LayoutPanels(0, kModeWhiteboard, 0);
    EXPECT_EQ(dlg.Layout().LayoutMode, kModeWhiteboard);
    EXPECT_FALSE(dlg.Panel(PanelId::kWhiteboard)->isVisibleTo(&dlg));
    EXPECT_TRUE(dlg.Panel(PanelId::kHall)->isVisibleTo(&dlg));
    EXPECT_EQ(Geometry(dlg, PanelId::kHall), hall);

    // Restoring the window must trigger the layout by itself, as the test makes no further call to
    // LayoutPanels().
    dlg.setWindowState(Qt::WindowNoState);
    QCoreApplication::processEvents();
    EXPECT_TRUE(dlg.Panel(PanelId::kWhiteboard)->isVisibleTo(&dlg));
    EXPECT_FALSE(dlg.Panel(PanelId::kHall)->isVisibleTo(&dlg));
    EXPECT_EQ(Geometry(dlg, PanelId::kWhiteboard), (PanelRect{186, 29, 652, 443}));
}

// Page 3 leads to the video wall without any click, so the start-up has to go through the same
// steps as SetViewPage().
TEST_F(RoomWindow, ViewPageOfTheLaunchTextIsAppliedAtStart) {
    CkatopcDlg dlg;
    ReadLaunchParams("viewpage=3", dlg.Params());
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.Layout().ViewPage, 3);
    EXPECT_EQ(dlg.Layout().LayoutMode, kModeVideoWall);
    EXPECT_FALSE(dlg.Layout().RightColumnShown);
    EXPECT_FALSE(dlg.Layout().ChatStripShown);
}

TEST_F(RoomWindow, PostedCloseEndsTheModalLoop) {
    CkatopcDlg dlg;
    // The message is queued before the loop starts and is met as soon as it runs. Without it
    // DoModal() would wait for a user and the test would hang.
    dlg.Post(WM_CLOSE);
    EXPECT_EQ(dlg.DoModal(), 0);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_FALSE(dlg.Initialised());
    EXPECT_EQ(dlg.Panel(PanelId::kChat), nullptr);  // panels are gone with the window
}

TEST_F(RoomWindow, SettingsComeFromTheProgramDirectory) {
    const fs::path dir =
        fs::temp_directory_path() / ("kato_roomwindow_" + std::to_string(getpid()));
    // Creates the parent directory along with "ui".
    fs::create_directories(dir / "ui");
    std::ofstream(dir / "user.txt") << "[network]\nport=6100\n[set]\ncc_inback=0\n";
    std::ofstream(dir / "ui" / "cfg.txt") << "chatback_color 10,20,30\n";
    // Colours and the conversion flag are shared by the whole process, so they are kept here and
    // put back below for later tests.
    const ColourSettings before = ProcessColours();
    SetRoomProgramDir(dir.string());

    CkatopcDlg dlg;
    // Reads the settings without creating the panels. The directory has to be set before this
    // call.
    dlg.LoadSettings();
    EXPECT_EQ(dlg.Settings().RelayPort, 6100);
    // cc_inback=0 has to reach the process-wide flag as well as the window's own settings.
    EXPECT_FALSE(ConvertInBackground());
    EXPECT_EQ(ProcessColours().chatback_color, MakeColorRef(10, 20, 30));

    // ProcessColours() returns a reference, so this assignment writes the saved colours back into
    // the shared set.
    ProcessColours() = before;
    SetConvertInBackground(true);
    SetRoomProgramDir(KATO_PROG_DIR);
    fs::remove_all(dir);
}

// Takes the window's posted messages before they are handled (no message box opens).
class PostedMessages : public QObject {
public:
    std::vector<std::pair<int, std::optional<ShowMessageText>>> got;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        // Other events pass through, so the window still works as usual while its messages are
        // being taken.
        if (e->type() != UiMessageEvent::EventType()) return false;
        auto& m = static_cast<UiMessageEvent&>(*e);
        const ShowMessageText* text = m.PayloadAs<ShowMessageText>();
        // The text is copied out, as the event and its payload are gone after delivery.
        got.emplace_back(m.id(), text ? std::optional<ShowMessageText>(*text) : std::nullopt);
        // Returning true ends the event here, which keeps the window's own handler from running.
        return true;
    }
};

TEST_F(RoomWindow, MissingRelayAndFailedFirstConnectionAreEachShownOnce) {
    // A port where nothing listens, and a program directory without the relay service.
    const uint16_t port = FreePort(SOCK_STREAM);
    const fs::path dir = fs::temp_directory_path() / ("kato_roomlink_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The window learns the unused port through its normal settings file, as it would in use.
    std::ofstream(dir / "user.txt") << "[network]\nport=" << port << "\n";
    SetRoomProgramDir(dir.string());

    {
        CkatopcDlg dlg;
        PostedMessages posted;
        // The filter goes in before OnInitDialog(), so it is there for whatever the start-up
        // posts.
        dlg.installEventFilter(&posted);
        // A user id other than 0 makes the window try to connect, unlike in the other tests of
        // this fixture.
        ReadLaunchParams("userid=7&roomid=3", dlg.Params());
        dlg.OnInitDialog();
        QCoreApplication::sendPostedEvents(&dlg);
        // Exactly two messages: a repeated report would make the count larger. Both are read by
        // index below, so any other count stops the test.
        ASSERT_EQ(posted.got.size(), 2u);
        EXPECT_EQ(posted.got[0].first, WM_SHOW_MESSAGE);
        ASSERT_TRUE(posted.got[0].second);
        EXPECT_EQ(posted.got[0].second->text, get_lang(texts_, "kpc_msg_71", kLangEnglish));
        // The missing caption is how the message asks for an error box; the connection failure
        // below carries the caption "Notice" instead.
        EXPECT_EQ(posted.got[0].second->caption, std::nullopt);  // an error box
        EXPECT_EQ(posted.got[1].first, WM_SHOW_MESSAGE);
        ASSERT_TRUE(posted.got[1].second);
        EXPECT_EQ(posted.got[1].second->text, get_lang(texts_, "kpc_msg_68", kLangEnglish));
        EXPECT_EQ(posted.got[1].second->caption, std::string("Notice"));
        // The filter is taken off first, because posted was declared after dlg and is therefore
        // destroyed before it.
        dlg.removeEventFilter(&posted);
    }
    SetRoomProgramDir(KATO_PROG_DIR);
    fs::remove_all(dir);
}

}  // namespace
