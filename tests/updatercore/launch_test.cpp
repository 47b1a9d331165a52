// What the command line and katoup.txt start at the end, and where the list comes from.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "support/updatertest.h"
#include "updater/core/launch.h"
#include "updater/core/texts.h"

namespace {

// One row of the table: the two inputs of ChooseNextProgram and the program name and arguments
// expected from them. The text in what also becomes the test's name, so it must stay unique after
// ParamName has dropped spaces and punctuation.
struct NextCase {
    const char* what;
    std::string command_line;
    std::string settings;  // katoup.txt
    std::string name;      // empty: nothing may start
    std::vector<std::string> args;
};

// googletest finds this by its name and prints the case through it; otherwise a failure would show
// the raw bytes of the struct.
void PrintTo(const NextCase& c, std::ostream* os) {
    *os << ParamName(c.what);
}

class NextProgramTable : public ::testing::TestWithParam<NextCase> {};

TEST_P(NextProgramTable, NamesAFileOfTheProgramDirectoryWithTheLaunchTextUnchanged) {
    const NextCase& c = GetParam();
    ScratchDir dir;
    // An empty settings text means no katoup.txt at all, not an empty one.
    if (!c.settings.empty()) dir.Write("katoup.txt", c.settings);
    NextProgram next = ChooseNextProgram(dir.path(), c.command_line);
    EXPECT_EQ(next.name, c.name);
    EXPECT_EQ(next.args, c.args);
}

// The quotes, semicolon, $(x) and ampersands would all be acted on by a shell. Expecting the text
// back unchanged as one argument shows that it is not split or unquoted on the way.
const std::string kLaunch = "userid=12&roomid=34&keyid=ABCD&subject=a \"b\"; $(x) & y";

// The name comes from call= on the command line, then from call in katoup.txt, then from the
// default katopc. A command line without an equals sign is itself the name and is not passed on as
// an argument. A name with a folder, a backslash or ".." gives an empty name and no arguments; it
// does not fall back to the default, as "call=../x" style input might otherwise start something
// the user did not choose.
INSTANTIATE_TEST_SUITE_P(
    Cases, NextProgramTable,
    ::testing::Values(
        NextCase{"empty", "", "", "katopc", {}},
        NextCase{"empty with call", "", "[set]\ncall=room2\n", "room2", {}},
        NextCase{"launch text", kLaunch, "", "katopc", {kLaunch}},
        NextCase{"launch text with call", "call=other&" + kLaunch, "[set]\ncall=room2\n", "other",
                 {"call=other&" + kLaunch}},
        NextCase{"launch text, call from the file", "\"" + kLaunch + "\"", "[set]\ncall=room2\n",
                 "room2", {"\"" + kLaunch + "\""}},
        NextCase{"no equals sign names the program", "katopc2", "[set]\ncall=room2\n", "katopc2",
                 {}},
        NextCase{"a path on the command line", "../../bin/sh", "", "", {}},
        NextCase{"an absolute path", "/bin/sh", "", "", {}},
        NextCase{"call with a folder", "call=sub/katopc&userid=1", "", "", {}},
        NextCase{"call upwards", "call=..&userid=1", "", "", {}},
        NextCase{"call in the file with a folder", "", "[set]\ncall=/usr/bin/xterm\n", "", {}},
        NextCase{"call in the file, a backslash", "userid=1", "[set]\ncall=..\\katopc\n", "",
                 {}}),
    [](const ::testing::TestParamInfo<NextCase>& info) { return ParamName(info.param.what); });

TEST(UpdaterStart, AProgramThatCannotStartGivesExitCodeZero) {
    ScratchDir dir;
    EXPECT_EQ(StartNextProgram(dir.path(), {"missing", {}}), 0);
    // An empty NextProgram is what ChooseNextProgram returns for a refused name, so the two can be
    // chained without a check between them.
    EXPECT_EQ(StartNextProgram(dir.path(), {}), 0);
    dir.Write("data", "not a program", 0644);
    // The file exists but has mode 0644, so it cannot be executed.
    EXPECT_EQ(StartNextProgram(dir.path(), {"data", {}}), 0);
    dir.Write("ok", "#!/bin/sh\nexit 0\n", 0755);
    // The 1 says that the program started. It is not the script's own exit code, which is 0.
    EXPECT_EQ(StartNextProgram(dir.path(), {"ok", {}}), 1);
}

TEST(UpdaterStart, ListAddressAndKeyFromCommandLineThenSettingsThenDefault) {
    ScratchDir dir;
    EXPECT_EQ(ReadJobSettings(dir.path(), "").list_url, kDefaultListUrl);
    EXPECT_FALSE(ReadJobSettings(dir.path(), "").publisher_key);
    const std::string key(64, 'a');
    dir.Write("katoup.txt", "[set]\nupurl=http://h/list\npublisher_key=" + key + "\n");
    JobSettings s = ReadJobSettings(dir.path(), "userid=1");
    EXPECT_EQ(s.list_url, "http://h/list");
    EXPECT_EQ(s.program_dir, dir.path());
    ASSERT_TRUE(s.publisher_key);
    // Two hex digits make one byte, so 64 times 'a' gives 32 bytes of 0xaa; index 31 is the last
    // of them.
    EXPECT_EQ((*s.publisher_key)[31], 0xaa);
    // Longer than a room client value may be.
    const std::string long_url = "http://h/" + std::string(300, 'p');
    EXPECT_EQ(ReadJobSettings(dir.path(), "userid=1&upurl=" + long_url + "&x=1").list_url,
              long_url);
    // The address is 9 + 300 + 300 = 609 characters long and is cut to its first 511. The 309
    // characters above pass whole.
    EXPECT_EQ(ReadJobSettings(dir.path(), "upurl=" + long_url + std::string(300, 'q')).list_url,
              (long_url + std::string(300, 'q')).substr(0, 511));
    // With 65 digits the key is dropped altogether instead of being cut to 64.
    dir.Write("katoup.txt", "[set]\npublisher_key=" + key + "0\n");
    EXPECT_FALSE(ReadJobSettings(dir.path(), "").publisher_key);
}

TEST(UpdaterStart, RestartGetsTheCommandLineAsOneArgument) {
    EXPECT_TRUE(RestartArguments("").empty());
    EXPECT_EQ(RestartArguments(kLaunch), std::vector<std::string>{kLaunch});
    EXPECT_EQ(CommandLineFromArgs({}), "");
    // The reverse direction: separate arguments are joined with single spaces into one command
    // line.
    EXPECT_EQ(CommandLineFromArgs({"a=1", "b"}), "a=1 b");
}

// Runs EndProcessFor in a child process; its exit code, or 99 when it returned.
int EndInChild(const JobResult& result, const std::string& own_path, const std::string& dir,
               const std::string& command_line) {
    // EndProcessFor may end the process it runs in, which would take the whole test run with it,
    // so it gets a child of its own.
    pid_t pid = fork();
    if (pid == 0) {
        EndProcessFor(result, own_path, dir, command_line);
        // _exit skips the exit handlers and buffered output copied from the parent, which must not
        // run or be written twice.
        _exit(99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal gives -1, which no exit code can be, so a crash is not mistaken for an
    // ending.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UpdaterEnd, HandOversEndTheProcessWithZeroAndTheNormalEndReturns) {
    ScratchDir dir;
    // The script writes its argument count and then each argument, with a bar after each, into the
    // folder it was started in. One file thus shows whether it ran, where, and with what.
    const std::string recorder = dir.Write(
        "update/installer", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"$(pwd)/started\"\n", 0755);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(EndInChild({JobOutcome::kInstallerReady, recorder}, "", dir.path(), kLaunch), 0);
    // The process stays for the hand-over time before it ends, so this measures a lower bound
    // only.
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(kInstallerHandOverMs));
    // The script is a process of its own and may still be working when the child has ended, so its
    // file has to be waited for.
    ASSERT_TRUE(WaitForFile(dir.path() + "started", 5000));
    EXPECT_EQ(dir.Read("started"), "0|");  // no arguments, in the program directory

    // An installer that does not start lets the run go on to its normal end.
    EXPECT_EQ(EndInChild({JobOutcome::kInstallerReady, dir.path() + "none"}, "", dir.path(), ""),
              99);
    EXPECT_EQ(EndInChild({JobOutcome::kFinished, ""}, recorder, dir.path(), kLaunch), 99);

    // The file left by the installer must go first, or the check that a plain self replacement
    // starts nothing would find it.
    std::remove((dir.path() + "started").c_str());
    EXPECT_EQ(EndInChild({JobOutcome::kSelfReplaced, ""}, recorder, dir.path(), kLaunch), 0);
    EXPECT_FALSE(dir.Exists("started"));
    EXPECT_EQ(EndInChild({JobOutcome::kSelfReplacedRestart, ""}, recorder, dir.path(), kLaunch), 0);
    ASSERT_TRUE(WaitForFile(dir.path() + "started", 5000));
    EXPECT_EQ(dir.Read("started"), "1|" + kLaunch + "|");  // only the restart started anything
}

TEST(UpdaterTexts, ChineseOnlyForSimplifiedChinese) {
    for (const char* zh : {"zh_CN.UTF-8", "zh_CN", "zh_CN.GB18030@x", "zh-Hans", "zh-Hans-CN",
                           "ZH_cn.utf8"})
        EXPECT_STREQ(TextsForLocale(zh).title, "提示") << zh;
    // Traditional Chinese, a bare "zh" and even zh_SG get English. Above, letter case, the
    // separator, the character set and the modifier made no difference.
    for (const char* en : {"", "C", "POSIX", "en_US.UTF-8", "zh_TW.UTF-8", "zh_HK", "zh_SG",
                           "zh-Hant", "zh", "de_DE"})
        EXPECT_STREQ(TextsForLocale(en).title, "Tip") << en;
    EXPECT_STREQ(TextsForLocale("en_GB").caption, "upgrading...");
    EXPECT_STREQ(TextsForLocale("zh_CN").caption, "正在升级。。。");
}

}  // namespace
