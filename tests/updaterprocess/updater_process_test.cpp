// katoup as a process, copied alone into a fresh program directory, against a real HTTP server:
// it updates files, replaces itself while running, and starts the room client (a stand-in that
// records its arguments) with the launch text unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>

#include "platform/process.h"
#include "support/updatertest.h"

namespace {

using Clock = std::chrono::steady_clock;

// Records its arguments (count, then each one NUL-terminated) and its working folder.
const char kStandIn[] =
    "#!/bin/sh\n"
    "out=\"$(dirname \"$0\")/launched\"\n"
    "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s' \"$a\"; printf '\\0'; done; } "
    "> \"$out.tmp\"\n"
    "pwd > \"$out.cwd\"\n"
    "mv \"$out.tmp\" \"$out\"\n";

// Quotes, "&", ";", "$()" and blanks: none of them may be read by a shell or split.
const std::string kLaunch =
    "userid=12&roomid=34&keyid=0A1B&subject=a \"quoted\" b; $(touch pwned) & `touch pwned2`";

// Runs the real program in a folder of its own. A test publishes files and a list under served,
// points katoup.txt at the list with Configure, and calls Start; Launched then tells what the room
// client was given. Two things are observed from outside: the exit code, 1 when the updater
// started the client and 0 when it did not, and the files left in prog. The updater works in
// elsewhere, so a file it looked for relative to its working folder would not be found.
class UpdaterProcess : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here keeps the test body from running, so a missing server or program
        // is not reported as a fault of the updater.
        ASSERT_TRUE(server.ok());
        katoup_bytes = ReadFileBytes(std::string(KATO_PROG_DIR) + "/katoup");
        ASSERT_FALSE(katoup_bytes.empty());
        prog.Write("katoup", katoup_bytes, 0755);
        // Takes the room client's name, so the updater starts it as it would the real one.
        prog.Write("katopc", kStandIn, 0755);
    }

    void Configure(const std::string& list_path) {
        // The server's port differs from run to run, so the address can be written only now. The
        // key lets the updater check what Publish signs.
        prog.Write("katoup.txt", "[set]\r\nupurl=" + server.Url(list_path) +
                                     "\r\npublisher_key=" + publisher.KeyHex() + "\r\n");
    }

    void Publish(const std::string& name, const std::string& bytes, bool sign) {
        // The folder soft is the base that ListHead announces.
        served.Write("soft/" + name, bytes);
        if (sign) served.Write("soft/" + name + ".sig", publisher.Sign(bytes));
    }

    static std::string Entry(const std::string& section, const std::string& name, int ver,
                             size_t size, const std::string& path = "") {
        // The path line is written even when empty, which must mean the same as leaving it out.
        return "[" + section + "]\r\nname=" + name + "\r\nver=" + std::to_string(ver) +
               "\r\nsize=" + std::to_string(size) + "\r\npath=" + path + "\r\n";
    }

    std::string ListHead(int stamp, int files, int execs) const {
        // There is no down key, so it reads as 0 and no installer is offered.
        return "[update]\r\nstamp=" + std::to_string(stamp) + "\r\nbase=" + server.Url("/soft") +
               "\r\nfiles=" + std::to_string(files) + "\r\nexecs=" + std::to_string(execs) +
               "\r\n";
    }

    // Starts the copy from another working folder, as any caller may.
    ProcessHandle Start(const std::vector<std::string>& args) {
        // The offscreen platform lets Qt run without a display.
        return StartProgram(prog.path() + "katoup", args, elsewhere.path(),
                            {"QT_QPA_PLATFORM=offscreen", "KATO_DEBUG=1",
                             "XDG_RUNTIME_DIR=" + elsewhere.path()});
    }

    // The stand-in's arguments, once it has run.
    std::vector<std::string> Launched(int timeout_ms) {
        std::vector<std::string> args;
        if (!WaitForFile(prog.path() + "launched", timeout_ms)) {
            args.push_back("<not started>");
            return args;
        }
        std::string text = prog.Read("launched");
        size_t nl = text.find('\n');
        size_t count = std::stoul(text.substr(0, nl));
        // The count decides where to stop. For one argument the file is "1\n", the text and a NUL,
        // so reading starts at position 2; for "0\n" the loop does not run.
        for (size_t pos = nl + 1; args.size() < count && pos < text.size();) {
            size_t end = text.find('\0', pos);
            args.push_back(text.substr(pos, end - pos));
            pos = end + 1;
        }
        // The client must be started in the program folder. pwd prints no final slash, so the one
        // in path() is taken off.
        EXPECT_EQ(prog.Read("launched.cwd"), prog.path().substr(0, prog.path().size() - 1) + "\n");
        return args;
    }

    void ExpectNothingRanInAShell() {
        // The touch commands in the launch text name bare files, which would appear in the working
        // folder of whichever process ran them: elsewhere for the updater, prog for the client.
        for (const ScratchDir* d : {&prog, &elsewhere})
            for (const char* f : {"pwned", "pwned2"}) EXPECT_FALSE(d->Exists(f)) << f;
    }

    static bool Executable(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
    }

    // These must stay above server, which is given served.path() when it is built; on the way out
    // the server is then stopped before its folder is removed.
    ScratchDir prog, served, elsewhere;
    HttpTestServer server{served.path()};
    TestPublisher publisher;
    std::string katoup_bytes;
};

TEST_F(UpdaterProcess, UpdatesTwoFilesAndAnExecThenStartsTheRoomClient) {
    prog.Write("helper.sh", "#!/bin/sh\necho old\n", 0755);
    const std::string skin = "skin version 2\r\n";
    // Starts like a program, so it is published with a signature although it is listed under
    // files.
    const std::string library = std::string("\x7f" "ELF", 4) + " a library";
    const std::string helper = "#!/bin/sh\necho new\n";
    Publish("ui/skin.txt", skin, false);
    Publish("libextra.so", library, true);
    Publish("helper.sh", helper, true);
    served.Write("list.txt", ListHead(7, 2, 1) + Entry("file1", "ui/skin.txt", 2, skin.size(), "ui") +
                                 Entry("file2", "libextra.so", 1, library.size(), "lib") +
                                 Entry("exec1", "helper.sh", 3, helper.size()));
    Configure("/list.txt");

    const auto start = Clock::now();
    ProcessHandle updater = Start({kLaunch});
    ASSERT_TRUE(updater.valid());
    int code = -1;
    // This ends with the updater, which may be before the client has written its file; Launched
    // therefore waits separately.
    ASSERT_TRUE(updater.Wait(25000, &code)) << "the run did not end within 25 s";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(25));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(Launched(5000), std::vector<std::string>{kLaunch});
    ExpectNothingRanInAShell();

    EXPECT_EQ(prog.Read("ui/skin.txt"), skin);
    EXPECT_EQ(prog.Read("lib/libextra.so"), library);
    EXPECT_EQ(prog.Read("helper.sh"), helper);
    EXPECT_TRUE(Executable(prog.path() + "helper.sh"));
    // New in the folder and listed as a file, yet it gets the execute right because of its ELF
    // start.
    EXPECT_TRUE(Executable(prog.path() + "lib/libextra.so"));
    const std::string state = prog.Read("update.txt");
    // Sections carry the name from the list, not the installed place: libextra.so, though it lies
    // in lib.
    for (const char* line : {"[ui/skin.txt]", "[libextra.so]", "[helper.sh]", "ver=2", "ver=1",
                             "ver=3", "stamp=7"})
        EXPECT_NE(state.find(line), std::string::npos) << line << " in\n" << state;
    EXPECT_EQ(state.find("down"), std::string::npos);
    EXPECT_EQ(prog.List(), (std::vector<std::string>{"helper.sh", "katopc", "katoup",
                                                     "katoup.txt", "launched", "launched.cwd",
                                                     "lib", "newupdate.txt", "ui", "update",
                                                     "update.txt"}));
}

TEST_F(UpdaterProcess, ReplacesItselfWhileRunningAndRestartsWithTheLaunchTextWhole) {
    // The new build: the same program with a mark at its end, which the loader ignores.
    const std::string fresh = katoup_bytes + "\nnew build mark\n";
    const std::string after = "written by the restarted updater";
    Publish("katoup", fresh, true);
    // Listed as an exec but unsigned: it is plain text, and it is expected to install all the
    // same.
    Publish("after.txt", after, false);
    // The updater comes first, so after.txt can arrive only through the second run.
    served.Write("list.txt", ListHead(9, 0, 2) + Entry("exec1", "katoup", 2, fresh.size()) +
                                 Entry("exec2", "after.txt", 1, after.size()));
    Configure("/list.txt");

    ProcessHandle first = Start({kLaunch});
    ASSERT_TRUE(first.valid());
    int code = -1;
    ASSERT_TRUE(first.Wait(60000, &code));
    EXPECT_EQ(code, 0);  // ended at once after replacing itself, starting nothing but the new one

    // Written by the client that the second process starts, so the launch text has passed through
    // two starts unchanged.
    EXPECT_EQ(Launched(60000), std::vector<std::string>{kLaunch});
    ExpectNothingRanInAShell();
    // The restarted updater ends right after starting the room client.
    for (pid_t pid : FindProcessesByName("katoup")) {
        // Other processes on the machine may have the same name; only the copy in this folder is
        // waited for, so that it is done with the files read below.
        if (GetProcessImagePath(pid) == prog.path() + "katoup") {
            EXPECT_TRUE(WaitProcessEnd(pid, 20000));
        }
    }

    // Compared outside EXPECT_EQ, which would print both programs on a failure.
    EXPECT_TRUE(prog.Read("katoup") == fresh);
    EXPECT_TRUE(Executable(prog.path() + "katoup"));
    EXPECT_EQ(prog.Read("after.txt"), after);
    const std::string state = prog.Read("update.txt");
    EXPECT_NE(state.find("[katoup]"), std::string::npos) << state;
    // Must come from the second run. Had the first one written the stamp before restarting, the
    // second would have found equal stamps and skipped after.txt.
    EXPECT_NE(state.find("stamp=9"), std::string::npos) << state;
    // The list twice (once per run), the updater itself only once.
    std::vector<std::string> asked = server.Requests();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/list.txt"), 2);
    // The first run recorded ver 2 for katoup before restarting, so the second skips it; otherwise
    // the updater would replace and restart itself without end.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/soft/katoup"), 1);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/soft/after.txt"), 1);
}

TEST_F(UpdaterProcess, AFailingServerStillStartsTheRoomClient) {
    Configure("/missing-list.txt");
    ProcessHandle updater = Start({});
    int code = -1;
    ASSERT_TRUE(updater.Wait(25000, &code));
    EXPECT_EQ(code, 1);
    // Empty means the client did run, since a client that never started gives the marker instead.
    EXPECT_EQ(Launched(5000), std::vector<std::string>{});  // the empty form: no argument
    EXPECT_EQ(prog.List("update"), std::vector<std::string>{});

    // Without "=", the command line names the program, which gets no argument either.
    std::rename((prog.path() + "launched").c_str(), (prog.path() + "first").c_str());
    prog.Write("other", kStandIn, 0755);
    updater = Start({"other"});
    ASSERT_TRUE(updater.Wait(25000, &code));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(Launched(5000), std::vector<std::string>{});

    // Nothing outside the program directory runs: exit code 0.
    updater = Start({"call=../katopc&userid=1"});
    ASSERT_TRUE(updater.Wait(25000, &code));
    EXPECT_EQ(code, 0);
}

TEST_F(UpdaterProcess, AStalledServerStillStartsTheRoomClientInTime) {
    Configure("/stall/list.txt");
    const auto start = Clock::now();
    ProcessHandle updater = Start({kLaunch});
    // The client is awaited before the updater, since its start is what the user waits for; the
    // time includes whatever the updater spends on the stalled server.
    EXPECT_EQ(Launched(120000), std::vector<std::string>{kLaunch});
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(120));
    int code = -1;
    ASSERT_TRUE(updater.Wait(10000, &code));
    EXPECT_EQ(code, 1);
    // A list that never arrived whole must not be stored, or a later run could take it for the one
    // in effect.
    EXPECT_FALSE(prog.Exists("newupdate.txt"));
    EXPECT_EQ(prog.List("update"), std::vector<std::string>{});
}

}  // namespace
