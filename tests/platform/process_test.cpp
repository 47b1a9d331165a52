// Starting programs with extra environment entries: they reach the child, replace inherited
// entries of the same name, and leave the rest of the environment alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process.h"

namespace {

std::string RunEnv(const std::vector<std::string>& extra) {
    char name[] = "/tmp/kato_env_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return {};
    close(fd);
    const std::string out = name;
    ProcessHandle child = StartProgram("/usr/bin/env", {}, "", extra, &out);
    int code = -1;
    EXPECT_TRUE(child.Wait(20000, &code));
    EXPECT_EQ(code, 0);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(out.c_str());
    return "\n" + text.str();
}

TEST(StartProgramEnvironment, ExtraEntriesAddAndReplace) {
    setenv("KATO_ENV_KEPT", "kept", 1);
    setenv("KATO_ENV_SWAP", "old", 1);
    setenv("KATO_ENV_SWAPPED", "longer name, same prefix", 1);
    const std::string env = RunEnv({"KATO_ENV_SWAP=new", "KATO_ENV_ADDED=added"});
    EXPECT_NE(env.find("\nKATO_ENV_KEPT=kept\n"), std::string::npos);
    EXPECT_NE(env.find("\nKATO_ENV_SWAP=new\n"), std::string::npos);
    EXPECT_EQ(env.find("\nKATO_ENV_SWAP=old\n"), std::string::npos);
    EXPECT_NE(env.find("\nKATO_ENV_SWAPPED=longer name, same prefix\n"), std::string::npos);
    EXPECT_NE(env.find("\nKATO_ENV_ADDED=added\n"), std::string::npos);

    // Without extras the environment passes whole.
    EXPECT_NE(RunEnv({}).find("\nKATO_ENV_SWAP=old\n"), std::string::npos);
    unsetenv("KATO_ENV_KEPT");
    unsetenv("KATO_ENV_SWAP");
    unsetenv("KATO_ENV_SWAPPED");
}

// A group leader that leaves a child behind when it ends, and one that does not end at all:
// ending the group takes everything it started.
TEST(StartProgramGroup, EndingTheGroupEndsWhatItStarted) {
    char name[] = "/tmp/kato_group_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string pid_file = name;
    auto child_pid = [&pid_file] {
        std::ifstream in(pid_file);
        long pid = 0;
        in >> pid;
        return static_cast<pid_t>(pid);
    };
    for (bool leader_ends : {true, false}) {
        SCOPED_TRACE(leader_ends ? "leader ends" : "leader hangs");
        const std::string script = std::string("sleep 600 & echo $! > ") + pid_file +
                                   (leader_ends ? "; exit 3" : "; wait");
        ProcessHandle group = StartProgramGroup("/bin/sh", {"-c", script}, "", {});
        ASSERT_TRUE(group.valid());
        EXPECT_EQ(getpgid(group.pid()), group.pid());
        EXPECT_EQ(group.WaitEnded(leader_ends ? 20000 : 300), leader_ends);
        pid_t child = 0;
        for (int i = 0; i < 2000 && child <= 0; ++i) {
            child = child_pid();
            if (child <= 0) usleep(5000);
        }
        ASSERT_GT(child, 0);
        EXPECT_EQ(getpgid(child), group.pid());
        group.TerminateGroup();
        EXPECT_TRUE(WaitProcessEnd(child, 20000));
        EXPECT_FALSE(group.Running());
        std::ofstream(pid_file, std::ios::trunc);
    }
    std::remove(pid_file.c_str());
}

}  // namespace
