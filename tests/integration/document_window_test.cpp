// A shared document reaches a real room client window: the teacher's client (played on the
// local link of its own relay service) shares a two-page document movie through the testbed
// room server; the student's katopc, with the relay service it starts, shows page 1 of 2, then
// page 2 when the teacher pages, and the blank page when the share stops. What the student's
// document page shows is read from its room events.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/swfmovie.h"
#include "platform/process.h"
#include "relay/localmessages.h"
#include "relay/messages.h"
#include "support/linkdriver.h"
#include "support/progdir.h"
#include "testbed/roomserver/launcher.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRoom = 100;
constexpr int kWaitMs = 120000;  // generous: sanitizers and parallel runs are slow

// The condition is tested before the clock, so one that already holds returns without sleeping and
// even a zero timeout gets one test. The steady clock keeps the wait unaffected by changes to the
// system time.
bool WaitFor(const std::function<bool()>& done, int timeout_ms = kWaitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string ReadText(const std::string& path) {
    // A file that does not exist yet reads as an empty string, which lets callers poll for text
    // before the writer has created it.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> TwoPageMovie() {
    std::vector<SwfPagePicture> pages;
    // One plain picture of 60 by 80 pixels for each colour, so the movie has two pages and the
    // expected events say "of 2".
    for (uint32_t colour : {0xffff0000u, 0xff0000ffu}) {
        std::vector<uint32_t> px(60 * 80, colour);
        SwfPagePicture page;
        // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used
        // in a function that returns a vector.
        EXPECT_TRUE(EncodeSwfPage(px.data(), 60, 80, 60, 1200, 1600, &page));
        pages.push_back(std::move(page));
    }
    return BuildSwfMovie(pages);
}

// Runs one room server, a student with a real client window and a teacher whose client is played
// by the test over a local link. SetUp starts only the server; the test then calls StartStudent,
// which also sets the path that the event helpers read, and TeacherEnters, which must succeed
// before anything is sent on the teacher's link.
class DocumentWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping leaves SetUp here, so neither the server nor the test body runs. TearDown still
        // does, which is one reason it checks each handle before using it.
        if (!fs::exists(fs::path(KATO_PROG_DIR) / "katopc"))
            GTEST_SKIP() << "the room client is not built";
        std::string error;
        ASSERT_TRUE(server_.Start(std::string(KATO_PROG_DIR) + "/roomserver", serverdir_.path(),
                                  "room 100\n"
                                  "user 1 rights=95 room=100 name=Teacher One\n"
                                  "user 2 rights=94 room=100 name=Student Two\n",
                                  error))
            << error;
    }
    void TearDown() override {
        teacher_link_.Close();  // its relay service ends with it
        // The relay gets ten seconds to end by itself after its link closes, and is terminated
        // only if it does not.
        if (teacher_relay_.valid() && !teacher_relay_.Wait(10000)) teacher_relay_.Terminate();
        // The client is first asked to end with SIGTERM and gets twenty seconds before it is
        // terminated. A client that has already ended is not signalled.
        if (student_.valid() && student_.Running()) kill(student_.pid(), SIGTERM);
        if (student_.valid() && !student_.Wait(20000)) student_.Terminate();
    }

    // The student's document page events ("document ..."), in order.
    std::vector<std::string> DocumentEvents() const {
        // The file is read from the start on each call, so a line caught half written is seen
        // whole at the next poll. The prefix is 14 characters long: "room document page 1 of 2"
        // becomes "page 1 of 2".
        std::vector<std::string> lines;
        std::ifstream in(events_path_);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("room document ", 0) == 0) lines.push_back(line.substr(14));
        return lines;
    }
    // Compares whole lines, so "page 1 of 2" would not match "page 1 of 20". It looks at all the
    // events so far, not just the latest.
    bool StudentShows(const std::string& line) const {
        return WaitFor([&] {
            for (const std::string& l : DocumentEvents())
                if (l == line) return true;
            return false;
        });
    }
    bool StudentLoggedIn() const {
        return WaitFor(
            [&] { return ReadText(events_path_).find("room login ok") != std::string::npos; });
    }

    void StartStudent() {
        const std::string& path = student_dir_.path();
        student_dir_.AddProgram("katopc");
        student_dir_.AddProgram("katops");
        student_dir_.AddProgram("katopc.txt");
        // The client starts its relay itself, so the two must agree beforehand: the same TCP port
        // goes into user.txt for the client and into katops.txt for the relay.
        const uint16_t relay = FreePort(SOCK_STREAM), udp = FreePort(SOCK_DGRAM);
        student_dir_.WriteFile("user.txt", "[network]\nport=" + std::to_string(relay) + "\n");
        student_dir_.WriteFile("katops.txt", "katops_tcp_port " + std::to_string(relay) +
                                                 "\nkatops_udp_port " + std::to_string(udp) +
                                                 "\nmeridan_server 127.0.0.1\nmeridan_port " +
                                                 std::to_string(server_.tcp_port()) + "\n");
        fs::create_directories(path + "/run");
        // A runtime directory must be accessible to its owner only, and the mode from
        // create_directories depends on the umask.
        chmod((path + "/run").c_str(), 0700);
        fs::create_directories(path + "/cc");
        // The blank page is copied into the student's own folder because the event awaited after
        // the share stops names it by that path.
        fs::copy_file(std::string(KATO_PROG_DIR) + "/cc/blank.swf", path + "/cc/blank.swf");
        events_path_ = path + "/events.txt";
        // env takes the leading NAME=value arguments as variables and the first one without an
        // equals sign as the program. The last argument contains equals signs too, but it follows
        // the program and so reaches katopc unchanged. The offscreen platform lets the window run
        // without a display.
        student_ = StartProgram(
            "/usr/bin/env",
            {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + path + "/run",
             "KATOPC_ROOM_EVENTS=1", "LC_ALL=C", path + "/katopc", "userid=2&roomid=100"},
            path, &events_path_);
        ASSERT_TRUE(student_.valid());
    }

    // The settings must be in place before the relay starts, and the link can connect only once it
    // listens. True means that the login result was 0 and the room information followed.
    bool TeacherEnters() {
        teacher_dir_.AddProgram("katops");
        const uint16_t tcp = FreePort(SOCK_STREAM), udp = FreePort(SOCK_DGRAM);
        teacher_dir_.WriteFile("katops.txt", "katops_tcp_port " + std::to_string(tcp) +
                                                 "\nkatops_udp_port " + std::to_string(udp) +
                                                 "\nmeridan_server 127.0.0.1\nmeridan_port " +
                                                 std::to_string(server_.tcp_port()) + "\n");
        teacher_relay_ = teacher_dir_.Start("katops");
        if (!teacher_link_.Connect(tcp)) return false;
        // A login that reaches a relay still starting up is dropped: it is sent again.
        LinkMessage result;
        bool answered = false;
        // Up to four tries of five seconds each, so about 20 seconds at most is spent waiting for
        // results. Any login result ends the loop, even a refusal; the code is checked afterwards,
        // and only if an answer came.
        for (int attempt = 0; attempt < 4 && !answered; ++attempt)
            answered = teacher_link_.Login(1, kRoom) &&
                       teacher_link_.WaitFor(local_out::kLoginResult, &result, 5000);
        return answered && U32At(result.body, 0) == 0 &&
               teacher_link_.WaitFor(local_out::kRoomInfo);
    }

    // Members are destroyed in reverse order, so the folders declared first outlive the handles of
    // the processes that run in them.
    TempProgramDir serverdir_, student_dir_, teacher_dir_;
    roomserver::RoomServerProcess server_;
    ProcessHandle student_, teacher_relay_;
    std::string events_path_;
    LinkDriver teacher_link_;
};

TEST_F(DocumentWindow, TheStudentsWindowShowsTheSharedDocumentAndFollowsItsPages) {
    StartStudent();
    // Waiting here means the student is already in the room when the share begins.
    ASSERT_TRUE(StudentLoggedIn()) << ReadText(events_path_);
    ASSERT_TRUE(TeacherEnters()) << "the room server's record:\n"
                                 << ReadText(server_.record_path());

    const std::string movie = teacher_dir_.path() + "/lesson.swf";
    const std::vector<uint8_t> bytes = TwoPageMovie();
    // The temporary stream closes at the end of the statement, so the whole movie is on disk
    // before the relay is told its path.
    std::ofstream(movie, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(teacher_link_.Send(local_in::kDocShareStart, EncodeDocSharePath(movie)));

    ASSERT_TRUE(StudentShows("page 1 of 2")) << ReadText(events_path_);
    // The movie it shows is the relay's copy in the student's own cache folder.
    std::string shown;
    // Keeps the last movie event, as earlier ones may name another movie. With no such event the
    // path stays empty and the folder check fails.
    for (const std::string& l : DocumentEvents())
        if (l.rfind("movie ", 0) == 0) shown = l.substr(6);
    EXPECT_EQ(fs::path(shown).parent_path(), fs::path(student_dir_.path()) / "files");

    // Pages count from 1: the teacher turning to the second page sends page 2.
    uint8_t sync[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    ASSERT_TRUE(teacher_link_.Send(local_in::kDocViewSync, std::vector<uint8_t>(sync, sync + 8)));
    ASSERT_TRUE(StudentShows("page 2 of 2")) << ReadText(events_path_);

    ASSERT_TRUE(teacher_link_.Send(local_in::kDocShareStop, {}));
    ASSERT_TRUE(StudentShows("movie " + student_dir_.path() + "/cc/blank.swf"))
        << ReadText(events_path_);
}

}  // namespace
