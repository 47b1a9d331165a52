// Reading running processes from /proc, and holding one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/processscan.h"

namespace {

TEST(ProcessScan, ProgramFileNameAfterEitherSeparator) {
    const std::pair<const char*, const char*> rows[] = {
        {"/usr/bin/sleep", "sleep"},
        {R"(C:\Program Files\Thunder\Thunder.exe)", "Thunder.exe"},
        {R"(/home/u/.wine/drive_c\x\emule.exe)", "emule.exe"},
        {R"(C:\a/b\c.exe)", "c.exe"},
        {"emule.exe", "emule.exe"},
        {"/folder/", ""},
        {"", ""},
    };
    for (const auto& [path, name] : rows) EXPECT_EQ(ProgramFileName(path), name) << path;
}

// Polls for about five seconds (1000 tries, 5 ms apart), because a started child shows its final
// argv[0] only once its last exec is done.
bool WaitArgv0(pid_t pid, const std::string& argv0) {
    for (int i = 0; i < 1000; ++i) {
        ProcessInfo info;
        if (ReadProcessInfo(pid, info) && info.argv0 == argv0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(ProcessScan, ReadsExecutableFirstArgumentAndUser) {
    ProcessInfo self;
    ASSERT_TRUE(ReadProcessInfo(getpid(), self));
    EXPECT_EQ(self.pid, getpid());
    EXPECT_EQ(self.uid, getuid());
    EXPECT_EQ(self.exe_path, GetProcessImagePath(getpid()));
    EXPECT_FALSE(self.argv0.empty());

    // argv[0] as the program was given it, whatever the executable.
    const std::string argv0 = R"(C:\Program Files\x y\Name.exe)";
    // Bash takes the argument after the script as $0, and exec -a hands it to sleep as argv[0].
    // Since exec keeps the pid, child.pid() then names the sleep process.
    ProcessHandle child =
        StartProgram("/bin/bash", {"-c", "exec -a \"$0\" sleep 60", argv0}, "");
    ASSERT_TRUE(WaitArgv0(child.pid(), argv0));
    ProcessInfo info;
    ASSERT_TRUE(ReadProcessInfo(child.pid(), info));
    EXPECT_EQ(ProgramFileName(info.exe_path), "sleep");
    bool listed = false;
    for (const ProcessInfo& p : ListProcesses()) listed |= p == info;
    EXPECT_TRUE(listed);

    // A zombie shows nothing to read, and is not held.
    kill(child.pid(), SIGKILL);
    siginfo_t si{};
    // WNOWAIT waits for the death but leaves the zombie in place, so the checks below see it and
    // child.Wait can still reap it.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child.pid()), &si, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(ReadProcessInfo(child.pid(), info));
    EXPECT_FALSE(HeldProcess::Hold(child.pid()));
    // Copied before Wait, so the later checks don't depend on what the handle reports after
    // reaping.
    const pid_t gone = child.pid();
    child.Wait(10000);
    EXPECT_FALSE(ReadProcessInfo(gone, info));
    EXPECT_FALSE(HeldProcess::Hold(gone));
    EXPECT_FALSE(HeldProcess::Hold(0));
}

TEST(ProcessScan, AHoldSeesItsProcessEnd) {
    ProcessHandle child = StartProgram("/bin/sleep", {"60"}, "");
    ASSERT_TRUE(WaitArgv0(child.pid(), "/bin/sleep"));
    std::optional<HeldProcess> held = HeldProcess::Hold(child.pid());
    ASSERT_TRUE(held);
    EXPECT_EQ(held->Info().argv0, "/bin/sleep");
    EXPECT_FALSE(held->Ended());
    // A judge that finds it changed leaves it running.
    EXPECT_EQ(held->End([](const ProcessInfo&) { return false; }),
              HeldProcess::EndResult::kChanged);
    EXPECT_TRUE(child.Running());
    // The hold passes to moved, and held is not used again.
    HeldProcess moved = std::move(*held);
    EXPECT_EQ(moved.End(), HeldProcess::EndResult::kEnded);
    EXPECT_TRUE(moved.WaitEnded(10000));
    // A second End reports kGone although child.Wait has not been called yet.
    EXPECT_EQ(moved.End(), HeldProcess::EndResult::kGone);
    int code = -1;
    EXPECT_TRUE(child.Wait(10000, &code));
    // Death by signal is reported shell-style: 128 + 9 = 137.
    EXPECT_EQ(code, 128 + SIGKILL);
}

}  // namespace
