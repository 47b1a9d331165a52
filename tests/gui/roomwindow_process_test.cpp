// katopc as a process on a real X server: one room window per kind of launch. A second start of
// the same kind shows its notice, ends and brings the running window to the top; a start of the
// other kind runs beside it. The running window is kept as a picture.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QString>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "support/x11/windowprops.h"

#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;

// What the test sees of the display: top-level windows bottom to top, their owners and titles.
class XView {
public:
    XView() : display_(XOpenDisplay(nullptr)) {}
    ~XView() {
        if (display_) XCloseDisplay(display_);
    }
    bool Open() const { return display_ != nullptr; }

    struct TopLevel {
        Window window;
        long pid;
        std::string title;
        int stack;  // 0 is the bottom
    };

    std::vector<TopLevel> Viewable() const {
        std::vector<TopLevel> out;
        Window root_return, parent;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children,
                        &count))
            return out;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attrs{};
            if (!XGetWindowAttributes(display_, children[i], &attrs) ||
                attrs.map_state != IsViewable)
                continue;
            out.push_back({children[i], Pid(children[i]), Title(children[i]), static_cast<int>(i)});
        }
        if (children) XFree(children);
        return out;
    }

    std::optional<TopLevel> Find(pid_t pid, const std::string& title = {}) const {
        for (const TopLevel& t : Viewable())
            if (t.pid == pid && (title.empty() || t.title == title)) return t;
        return std::nullopt;
    }

    // Asks the window to close, as a window manager's close button does.
    void Close(Window window) const {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = window;
        ev.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &ev);
        XFlush(display_);
    }

    QImage Grab(Window window) const {
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(display_, window, &attrs)) return {};
        XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attrs.width),
                                  static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
        if (!image) return {};
        QImage out(attrs.width, attrs.height, QImage::Format_RGB32);
        for (int y = 0; y < attrs.height; ++y)
            for (int x = 0; x < attrs.width; ++x) {
                unsigned long p = XGetPixel(image, x, y);
                auto channel = [p](unsigned long mask) {
                    int shift = 0;
                    while (mask && !(mask & 1)) {
                        mask >>= 1;
                        ++shift;
                    }
                    return static_cast<int>(((p >> shift) & mask) * 255 / (mask ? mask : 1));
                };
                out.setPixel(x, y,
                             qRgb(channel(image->red_mask), channel(image->green_mask),
                                  channel(image->blue_mask)));
            }
        XDestroyImage(image);
        return out;
    }

private:
    long Pid(Window w) const { return WindowPid(display_, w); }
    std::string Title(Window w) const {
        return WindowText(display_, w, "_NET_WM_NAME", "UTF8_STRING");
    }

    Display* display_;
};

bool WaitFor(const std::function<bool()>& done, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// A program directory of its own (the room client, its language file and skin) and a private
// runtime folder, so that parallel tests hold their own locks.
class RoomProcess : public ::testing::Test {
protected:
    void SetUp() override {
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        if (!std::getenv("DISPLAY") || !platform || std::string(platform) != "xcb")
            GTEST_SKIP() << "needs a real X server (run through run_xvfb.sh)";
        char pattern[] = "/tmp/kato-room-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        prog_ = root_ / "prog";
        fs::create_directories(prog_);
        const fs::path built = KATO_PROG_DIR;
        fs::copy(built / "katopc", prog_ / "katopc");
        fs::copy(built / "katopc.txt", prog_ / "katopc.txt");
        fs::copy(built / "ui", prog_ / "ui", fs::copy_options::recursive);
        runtime_ = root_ / "run";
        fs::create_directories(runtime_);
        chmod(runtime_.c_str(), 0700);
        for (const char* name : {"XDG_RUNTIME_DIR", "LC_ALL"}) {
            const char* v = std::getenv(name);
            saved_env_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        setenv("LC_ALL", "C", 1);  // the notice in English
    }
    void TearDown() override {
        for (ProcessHandle& p : started_)
            if (p.valid() && p.Running()) p.Terminate();
        for (const auto& [name, value] : saved_env_) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
        if (!root_.empty()) fs::remove_all(root_);
    }

    ProcessHandle& Start(const std::string& launch_text) {
        started_.push_back(
            StartProgram((prog_ / "katopc").string(), {launch_text}, prog_.string()));
        return started_.back();
    }

    fs::path root_, prog_, runtime_;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_env_;
    std::deque<ProcessHandle> started_;  // references stay valid as it grows
};

QString ArtifactPath(const char* name) {
    fs::path dir = fs::path(KATO_BINARY_DIR) / "artifacts";
    fs::create_directories(dir);
    return QString::fromStdString((dir / name).string());
}

TEST_F(RoomProcess, SecondStartOfAKindRaisesTheFirstAndEnds) {
    XView x;
    ASSERT_TRUE(x.Open());

    ProcessHandle& first = Start("apptype=0&appname=Room A");
    ASSERT_TRUE(first.valid());
    std::optional<XView::TopLevel> a;
    ASSERT_TRUE(WaitFor([&] { return (a = x.Find(first.pid(), "Room A")).has_value(); }, 60))
        << "the first room window did not appear";

    // The other kind of launch runs beside it, in front of it.
    ProcessHandle& other = Start("apptype=1&appname=Room B");
    std::optional<XView::TopLevel> b;
    ASSERT_TRUE(WaitFor([&] { return (b = x.Find(other.pid(), "Room B")).has_value(); }, 60))
        << "a launch of the other kind was refused";
    EXPECT_TRUE(first.Running());
    ASSERT_GT(x.Find(other.pid())->stack, x.Find(first.pid())->stack);

    // The same kind again: its notice, no room window, and the first one comes to the top.
    ProcessHandle& second = Start("apptype=0&appname=Room A2");
    std::optional<XView::TopLevel> notice;
    ASSERT_TRUE(WaitFor([&] { return (notice = x.Find(second.pid())).has_value(); }, 60))
        << "the second start showed no notice";
    EXPECT_EQ(notice->title, "Notice");
    EXPECT_FALSE(x.Find(second.pid(), "Room A2").has_value());
    // Nothing comes forward before the user has confirmed the notice.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(x.Find(other.pid())->stack, x.Find(first.pid())->stack);
    x.Close(notice->window);
    int code = -1;
    ASSERT_TRUE(second.Wait(60000, &code)) << "the second start did not end";
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(WaitFor(
        [&] {
            auto fa = x.Find(first.pid(), "Room A");
            auto fb = x.Find(other.pid(), "Room B");
            return fa && fb && fa->stack > fb->stack;
        },
        20))
        << "the first room window was not raised";
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(other.Running());

    QImage shot = x.Grab(a->window);
    EXPECT_EQ(shot.size(), QSize(1024, 716));
    EXPECT_TRUE(shot.save(ArtifactPath("katopc_room_window_xcb.png")));

    // Closing ends each room client normally.
    x.Close(a->window);
    x.Close(b->window);
    ASSERT_TRUE(first.Wait(60000, &code));
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(other.Wait(60000, &code));
    EXPECT_EQ(code, 0);
}

}  // namespace
