// Starting programs with extra environment entries: they reach the child, replace inherited
// entries of the same name, and leave the rest of the environment alone.
#include <gtest/gtest.h>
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

}  // namespace
