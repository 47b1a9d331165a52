// pv_meeting's windows on a real X server (tests/dirclient/xvfb.cmake), read back from the
// server: the main window docked at the right edge, no window with a task bar button, the tray
// icon's double click bringing the right window to the front, and the program itself as a
// process doing the same.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtGui/qguiapplication_platform.h>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "common/md5.h"
#include "dirclient/forms/admin/tadminfrm.h"
#include "dirclient/forms/login/tloginfrm.h"
#include "dirclient/forms/main/tpvmainfrm.h"
#include "dirclient/forms/smalldlg/smalldialogs.h"
#include "platform/paths.h"
#include "support/links/progdir.h"
#include "support/qt/qt_app.h"
#include "support/x11/windowprops.h"
#include "testbed/dirserver/launcher.h"
// Xlib's macros would shadow Qt's names.
#undef FocusIn
#undef FocusOut
#undef None

using namespace dirclient;
namespace fs = std::filesystem;

namespace {

const char kSeed[] = R"(
codepage 1252
company 1 name="Acme Trading"
depart 10 company=1 name="Head office"
user 100 company=1 depart=10 name=boss password=b0ss role=1 display="The Boss"
meeting 500 company=1 name="Weekly" host=100 members=100
)";

// The screen run_xvfb.sh gives the display, and where DockRight puts a 275 x 600 window on it.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;
const QRect kDocked(kScreenWidth - 275 - 10, (kScreenHeight - 600) / 4, 275, 600);

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// What a test reads of the X server through a connection: a window's states, place and
// stacking among the top-level windows.
class XProbe {
public:
    explicit XProbe(Display* display) : d_(display) {}

    bool SkipsTaskbar(Window w) const {
        const Atom skip = XInternAtom(d_, "_NET_WM_STATE_SKIP_TASKBAR", False);
        for (unsigned long a : States(w))
            if (a == skip) return true;
        return false;
    }
    bool Viewable(Window w) const {
        XWindowAttributes attrs{};
        return XGetWindowAttributes(d_, w, &attrs) && attrs.map_state == IsViewable;
    }
    // The window's rectangle on the screen (a bare server puts no frame around it).
    QRect Geometry(Window w) const {
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(d_, w, &attrs)) return {};
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
        return QRect(x, y, attrs.width, attrs.height);
    }
    // The viewable top-level windows, bottom to top.
    std::vector<Window> Stack() const {
        std::vector<Window> out;
        Window root, parent;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &count)) return out;
        for (unsigned int i = 0; i < count; ++i)
            if (Viewable(children[i])) out.push_back(children[i]);
        if (children) XFree(children);
        return out;
    }
    // True when w is viewable and above every other viewable one of the windows named.
    bool InFront(Window w, std::initializer_list<Window> others) const {
        const std::vector<Window> stack = Stack();
        auto at = [&](Window x) { return std::find(stack.begin(), stack.end(), x); };
        if (at(w) == stack.end()) return false;
        for (Window o : others)
            if (o != w && at(o) != stack.end() && at(o) > at(w)) return false;
        return true;
    }
    // A viewable top-level window of the process with this size.
    std::optional<Window> Find(long pid, QSize size) const {
        for (Window w : Stack())
            if (Pid(w) == pid && Geometry(w).size() == size) return w;
        return std::nullopt;
    }

private:
    std::vector<unsigned long> States(Window w) const {
        return WindowItems(d_, w, "_NET_WM_STATE", XA_ATOM);
    }
    long Pid(Window w) const { return WindowPid(d_, w); }

    Display* d_;
};

// The application's own connection: what the test reads comes after every request the
// windows made.
XProbe AppProbe() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return XProbe(x11 ? x11->display() : nullptr);
}

Window XOf(const QWidget* w) {
    return static_cast<Window>(w->winId());
}

std::string Text(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
}

// A program directory with the language file, a dirserver behind its settings and no
// addresses of the deployment (no help page, no home page).
class PvMeetingDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "runs only on an X server";
        dir_.WriteFile("pvim.txt", ReadText(KATO_SOURCE_DIR "/assets/pvim.txt"));
        fs::create_directories(fs::path(dir_.path()) / "user");
        const std::string server_dir = JoinPath(dir_.path(), "server");
        fs::create_directories(server_dir);
        std::string error;
        ASSERT_TRUE(server_.Start(JoinPath(KATO_PROG_DIR, "dirserver"), server_dir, kSeed, error))
            << error;
        dir_.WriteFile("pv_meeting.txt",
                       "[set]\nserver=" + server_.address_text() + "\nlanguage=2\n");
    }
    void TearDown() override { EXPECT_EQ(server_.Stop(), 0); }

    // A main window whose login window runs `at_login` and then logs the administrator in.
    std::unique_ptr<TpvMainFrm> LogIn(std::function<void(TpvMainFrm&, TloginFrm&)> at_login) {
        auto frm = std::make_unique<TpvMainFrm>(dir_.path());
        frm->SetQuietMessages(true);
        TpvMainFrm* main = frm.get();
        frm->on_login_shown = [main, at_login](TloginFrm& login) {
            if (at_login) at_login(*main, login);
            login.combox_user()->setEditText("boss");
            login.txtpwd()->setText("b0ss");
            login.imgx_loginClick();
        };
        if (!frm->Start()) return nullptr;
        return frm;
    }

    static void DoubleClickTray(TpvMainFrm& frm) {
        auto* tray = frm.findChild<QSystemTrayIcon*>();
        ASSERT_TRUE(tray);
        emit tray->activated(QSystemTrayIcon::DoubleClick);
        QApplication::processEvents();
    }

    TempProgramDir dir_;
    dirserver::DirServerProcess server_;
};

TEST_F(PvMeetingDesktop, MainWindowDocksAtTheRightAndNoWindowHasATaskbarButton) {
    const XProbe x = AppProbe();
    bool login_skips = false;
    auto frm =
        LogIn([&](TpvMainFrm&, TloginFrm& login) { login_skips = x.SkipsTaskbar(XOf(&login)); });
    ASSERT_TRUE(frm);
    EXPECT_TRUE(login_skips) << "the login window";

    frm->show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return x.Viewable(XOf(frm.get())); }));
    EXPECT_EQ(Text(x.Geometry(XOf(frm.get()))), Text(kDocked));
    EXPECT_TRUE(x.SkipsTaskbar(XOf(frm.get()))) << "the main window";

    // Every dialog, the console and a message box as well.
    std::vector<std::string> shown;
    frm->on_dialog_shown = [&](QDialog& d) {
        EXPECT_TRUE(x.SkipsTaskbar(XOf(&d))) << d.objectName().toStdString();
        shown.push_back(d.objectName().toStdString());
        d.accept();
    };
    frm->ShowAbout();
    frm->on_console_shown = [&](TadminFrm& console) {
        EXPECT_TRUE(x.SkipsTaskbar(XOf(&console))) << "the console";
        shown.push_back("console");
        console.close();
    };
    frm->imgx_adminClick();
    frm->SetQuietMessages(false);
    QTimer::singleShot(0, frm.get(), [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        EXPECT_TRUE(x.SkipsTaskbar(XOf(box))) << "a message box";
        EXPECT_EQ(box->windowTitle(), "Notice");
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        shown.push_back(box->text().toStdString());
        box->accept();
    });
    frm->imgx_helpClick();  // no help page: a message box says so
    EXPECT_EQ(shown, (std::vector<std::string>{"aboutFrm", "console",
                                               "No help page address has been set."}));
}

TEST_F(PvMeetingDesktop, TrayDoubleClickBringsTheLoginElseTheConsoleElseTheMainWindowToTheFront) {
    const XProbe x = AppProbe();
    // While the login window is open: it comes in front of the main window.
    bool login_in_front = false;
    auto frm = LogIn([&](TpvMainFrm& main, TloginFrm& login) {
        main.show();
        main.raise();
        ASSERT_TRUE(ProcessEventsUntil([&] { return x.InFront(XOf(&main), {XOf(&login)}); }));
        DoubleClickTray(main);
        login_in_front = x.InFront(XOf(&login), {XOf(&main)});
    });
    ASSERT_TRUE(frm);
    EXPECT_TRUE(login_in_front);

    // The main window hidden in the tray is shown again, still without a task bar button.
    frm->show();
    frm->hide();
    QApplication::processEvents();
    EXPECT_FALSE(x.Viewable(XOf(frm.get())));
    DoubleClickTray(*frm);
    EXPECT_TRUE(frm->isVisible());
    EXPECT_TRUE(x.InFront(XOf(frm.get()), {}));
    EXPECT_TRUE(x.SkipsTaskbar(XOf(frm.get())));

    // While the console is open: the console, behind the main window before; a later start of
    // the program still brings the main window.
    bool console_in_front = false, main_on_second_start = false;
    frm->on_console_shown = [&](TadminFrm& console) {
        frm->raise();
        ASSERT_TRUE(ProcessEventsUntil([&] { return x.InFront(XOf(frm.get()), {XOf(&console)}); }));
        DoubleClickTray(*frm);
        console_in_front = x.InFront(XOf(&console), {XOf(frm.get())});
        frm->RaiseFromSecondStart();
        QApplication::processEvents();
        main_on_second_start = x.InFront(XOf(frm.get()), {XOf(&console)});
        console.close();
    };
    frm->imgx_adminClick();
    EXPECT_TRUE(console_in_front);
    EXPECT_TRUE(main_on_second_start);
}

// The program itself: logged in automatically from its saved login, its main window stands
// docked and out of the task bar.
TEST_F(PvMeetingDesktop, TheProgramDocksItsMainWindowOutOfTheTaskBar) {
    dir_.AddProgram("pv_meeting");
    std::array<uint8_t, 16> digest{};
    Md5Digest("b0ss", 4, digest.data());
    ASSERT_TRUE(SavedLogins(dir_.path())
                    .WriteLogin(proto::kSavedKeepName | proto::kSavedAutoLogin, "boss", digest));
    const std::string runtime = JoinPath(dir_.path(), "run");
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    ProcessHandle program = dir_.StartWithEnv("pv_meeting", {"XDG_RUNTIME_DIR=" + runtime});
    ASSERT_TRUE(program.valid());

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const XProbe x(display);
    std::optional<Window> main;
    for (int i = 0; i < 600 && !main; ++i) {
        main = x.Find(program.pid(), kDocked.size());
        if (!main) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(main) << "no main window appeared";
    EXPECT_EQ(Text(x.Geometry(*main)), Text(kDocked));
    EXPECT_TRUE(x.SkipsTaskbar(*main));
    XCloseDisplay(display);
    EXPECT_TRUE(program.Running());
    program.Terminate();
}

}  // namespace
