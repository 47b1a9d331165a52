// Watching processes that are not (or no longer) ours to wait for.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "platform/process.h"

namespace {

TEST(ProcessWatch, EndOfAnyProcessAndItsImage) {
    ProcessHandle sleeper = StartProgram("/bin/sleep", {"30"}, "/");
    ASSERT_TRUE(sleeper.valid());
    const pid_t pid = sleeper.pid();
    EXPECT_FALSE(WaitProcessEnd(pid, 50));
    const std::string image = GetProcessImagePath(pid);
    EXPECT_EQ(image.substr(image.rfind('/') + 1), "sleep");
    std::vector<pid_t> found = FindProcessesByName("sleep");
    EXPECT_NE(std::find(found.begin(), found.end(), pid), found.end());

    kill(pid, SIGKILL);
    // Ended, though not reaped yet: the handle still collects it.
    EXPECT_TRUE(WaitProcessEnd(pid, 20000));
    int code = 0;
    EXPECT_TRUE(sleeper.Wait(0, &code));
    EXPECT_EQ(code, 128 + SIGKILL);
    EXPECT_EQ(GetProcessImagePath(pid), "");
    EXPECT_TRUE(WaitProcessEnd(pid, 0));
    EXPECT_TRUE(WaitProcessEnd(0, 0));
}

}  // namespace
