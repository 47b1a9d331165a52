// The check for running peer-to-peer programs: matching a process list against the table, the
// dialog, and ending real processes named like listed programs.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QPushButton>
#include <QTableWidget>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/processscan.h"
#include "roomclient/chkdlg.h"
#include "roomclient/controlid.h"
#include "roomclient/p2pcheck.h"
#include "support/qt/qt_app.h"

namespace {

namespace fs = std::filesystem;

// Checks the search for listed programs first on made-up process lists, then on real child
// processes that are copies of harmless programs under listed names. The real path runs from a
// scan through HoldP2pPrograms, which keeps hold of the processes it found, to EndP2pPrograms or
// the dialog, which end them. Between those steps a process may start another program or its id
// may pass to a new process, and neither may then be ended. Scans are limited to the tests' own
// children, so other programs on the machine are left alone.
constexpr uid_t kUser = 1000;
// Row numbers in kP2pPrograms. They depend on the table's order, so moving an entry means changing
// them too.
constexpr size_t kThunder = 1, kThunderMini = 3, kEmule = 18, kStorm = 19, kQvodPlayer = 24,
                 kFlashget = 32;

// Fills a process entry by hand; an empty exe stands for an executable that could not be read.
ProcessInfo Proc(pid_t pid, std::string exe, std::string argv0 = {}, uid_t uid = kUser) {
    return ProcessInfo{pid, uid, std::move(exe), std::move(argv0)};
}

// The parts of a finding that the tests compare, with an equality operator so that whole lists can
// be checked at once.
struct Found {
    size_t row;
    pid_t pid;
    std::string path;
    friend bool operator==(const Found&, const Found&) = default;
};

std::vector<Found> Find(const std::vector<ProcessInfo>& processes) {
    std::vector<Found> out;
    for (const P2pFinding& f : FindP2pPrograms(processes, kUser))
        out.push_back({f.row, f.process.pid, f.path});
    return out;
}

TEST(P2pMatch, ProcessListAgainstTheTable) {
    const std::string wine = "/usr/lib/wine/wine64-preloader";
    struct Row {
        const char* name;
        std::vector<ProcessInfo> processes;
        std::vector<Found> want;
    };
    // A match needs the whole last part of the path, ignoring case. So "mythunder.exe",
    // "thunder.exe.bak" and "thunder" fail, a trailing slash leaves no name, and an argv[0] that
    // also contains an option is not a listed name.
    const Row rows[] = {
        {"case is ignored",
         {Proc(10, "/opt/dl/THUNDER.EXE"), Proc(11, "/opt/dl/thundermini.exe")},
         {{kThunder, 10, "/opt/dl/THUNDER.EXE"}, {kThunderMini, 11, "/opt/dl/thundermini.exe"}}},
        {"a name without a folder matches whole",
         {Proc(12, "emule.exe")},
         {{kEmule, 12, "emule.exe"}}},
        {"a Windows path in argv[0] when the executable is the compatibility layer",
         {Proc(13, wine, R"(C:\Program Files\Qvod\QvodPlayer.exe)")},
         {{kQvodPlayer, 13, R"(C:\Program Files\Qvod\QvodPlayer.exe)"}}},
        {"the executable's name wins over argv[0]",
         {Proc(14, "/x/storm.exe", "flashget.exe")},
         {{kStorm, 14, "/x/storm.exe"}}},
        {"argv[0] alone, unreadable executable (another folder part)",
         {Proc(15, "", "/home/u/.local/Flashget.exe")},
         {{kFlashget, 15, "/home/u/.local/Flashget.exe"}}},
        {"two copies are two findings, in the order given",
         {Proc(21, "/a/emule.exe"), Proc(20, "/b/eMule.exe")},
         {{kEmule, 21, "/a/emule.exe"}, {kEmule, 20, "/b/eMule.exe"}}},
        {"table order, not process order",
         {Proc(30, "/x/flashget.exe"), Proc(31, "/x/emule.exe"), Proc(32, "/x/thunder.exe")},
         {{kThunder, 32, "/x/thunder.exe"}, {kEmule, 31, "/x/emule.exe"},
          {kFlashget, 30, "/x/flashget.exe"}}},
        {"unlisted names, near misses and other users' processes",
         {Proc(40, "/usr/bin/bash", "bash"), Proc(41, "/x/mythunder.exe"),
          Proc(42, "/x/thunder.exe.bak"), Proc(43, "/x/thunder"), Proc(44, "/x/thunder.exe/"),
          Proc(45, "/x/emule.exe", "", kUser + 1), Proc(46, "", "thunder.exe --silent")},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Find(row.processes), row.want);
    }
}

TEST(P2pMatch, EveryTableNameMatchesItself) {
    ASSERT_EQ(kP2pPrograms.size(), 34u);
    // The search returns one row for a name, so a name entered twice would fail at its second row.
    // The prefix also checks that a backslash separates folders.
    for (size_t row = 0; row < kP2pPrograms.size(); ++row)
        EXPECT_EQ(P2pProgramRow(Proc(1, std::string("C:\\") + kP2pPrograms[row].executable)),
                  static_cast<int>(row))
            << kP2pPrograms[row].executable;
    // The first and last names and the size pin the table's ends, which the loop alone would not
    // notice changing.
    EXPECT_STREQ(kP2pPrograms[0].executable, "thunder5.exe");
    EXPECT_STREQ(kP2pPrograms[33].executable, "Flashget3.exe");
    EXPECT_STREQ(kP2pPrograms[kEmule].display_name, "电驴下载");
}

// Real processes named like listed programs. When the test runs as root they run as another
// user, so that a room client that another test starts on this machine meanwhile does not find
// them among its user's processes.
class NamedChildren {
public:
    NamedChildren() {
        std::string pattern = (fs::temp_directory_path() / "kato_p2p_XXXXXX").string();
        // mkdtemp replaces the X characters in the string itself, so pattern holds the real folder
        // name afterwards.
        if (mkdtemp(pattern.data())) dir_ = pattern;
        // Not an assertion that returns, because those cannot be used in a constructor.
        EXPECT_FALSE(dir_.empty()) << "no temporary folder";
        // The children may run as another user.
        chmod(pattern.c_str(), 0755);
    }
    ~NamedChildren() { Stop(); }

    // Can be called more than once: the list is empty the second time, and removing a folder that
    // is gone is no error. The children are ended before their programs and working folder are
    // deleted.
    void Stop() {
        for (ProcessHandle& h : children_) h.Terminate();
        children_.clear();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The user the children run as, which has to be passed to HoldP2pPrograms for it to find them.
    uid_t User() const { return geteuid() == 0 ? kNobody : getuid(); }
    const fs::path& Dir() const { return dir_; }

    // A copy of program named name, started with args.
    ProcessHandle& Start(const std::string& name, const std::string& program,
                         const std::vector<std::string>& args) {
        const fs::path copy = dir_ / name;
        std::error_code ec;
        // A second start under the same name reuses the copy. Writing over it would fail while the
        // first child is still running it.
        if (!fs::exists(copy, ec) && !fs::copy_file(program, copy, ec))
            ADD_FAILURE() << "cannot copy " << program << ": " << ec.message();
        return Run(copy.string(), args);
    }
    // sleep with the given argv[0].
    ProcessHandle& StartAs(const std::string& argv0) {
        // The shell receives argv0 as $0 and replaces itself with sleep under that name. The
        // executable is then sleep, so the listed name is found in argv[0] alone.
        return Run("/bin/bash", {"-c", "exec -a \"$0\" sleep 60", argv0});
    }

    // Waits until the process runs the program of that file name, its arguments in place
    // (while a program starts, its executable shows before its arguments do).
    static bool WaitRunning(pid_t pid, const std::string& file_name) {
        // Gives up after about 5 seconds: 1000 tries with 5 milliseconds between them.
        for (int i = 0; i < 1000; ++i) {
            ProcessInfo info;
            if (ReadProcessInfo(pid, info) && ProgramFileName(info.exe_path) == file_name &&
                !info.argv0.empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The processes now, the children's only.
    std::vector<ProcessInfo> Scan() const {
        std::vector<ProcessInfo> mine;
        // Without this filter, a listed program that somebody really runs here could be found and
        // ended by a test.
        for (ProcessInfo& p : ListProcesses())
            for (const ProcessHandle& h : children_)
                if (p.pid == h.pid()) mine.push_back(p);
        return mine;
    }

private:
    static constexpr uid_t kNobody = 65534;

    ProcessHandle& Run(const std::string& path, const std::vector<std::string>& args) {
        std::vector<std::string> argv;
        std::string program = path;
        if (geteuid() == 0) {
            program = "/usr/bin/setpriv";
            // setpriv changes user, group and supplementary groups and then executes the path in
            // the same process, so the child's id stays the same. The "--" keeps the path from
            // being read as an option.
            argv = {"--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                    "--clear-groups", "--", path};
        }
        argv.insert(argv.end(), args.begin(), args.end());
        // The children work in the temporary folder, so a test can signal one by creating a file
        // there.
        children_.push_back(StartProgram(program, argv, dir_.string()));
        return children_.back();
    }

    fs::path dir_;
    // A list, because Start hands out references that must stay valid while more children are
    // added; a growing vector would move them.
    std::list<ProcessHandle> children_;
};

// A process ended by a signal is reported as 128 plus the signal's number, here 137.
constexpr int kEndedBySigkill = 128 + 9;

TEST(P2pEnd, EndsEveryCopyFoundAndNothingElse) {
    NamedChildren kids;
    ProcessHandle& emule1 = kids.Start("emule.exe", "/bin/sleep", {"60"});
    ProcessHandle& emule2 = kids.Start("emule.exe", "/bin/sleep", {"60"});
    ProcessHandle& thunder = kids.Start("THUNDER.EXE", "/bin/sleep", {"60"});
    ProcessHandle& qvod = kids.StartAs(R"(C:\Program Files\Qvod\QvodPlayer.exe)");
    ProcessHandle& other = kids.Start("notlisted.exe", "/bin/sleep", {"60"});
    // A scan made too early could still see the program that starts the child, under another name.
    ASSERT_TRUE(NamedChildren::WaitRunning(emule1.pid(), "emule.exe"));
    ASSERT_TRUE(NamedChildren::WaitRunning(emule2.pid(), "emule.exe"));
    ASSERT_TRUE(NamedChildren::WaitRunning(thunder.pid(), "THUNDER.EXE"));
    // The executable is sleep here; the listed name stands in argv[0].
    ASSERT_TRUE(NamedChildren::WaitRunning(qvod.pid(), "sleep"));
    ASSERT_TRUE(NamedChildren::WaitRunning(other.pid(), "notlisted.exe"));

    std::vector<HeldP2pProgram> held = HoldP2pPrograms(kids.Scan(), kids.User());
    // Four of the five children are listed. They come in table order: row 1, row 18 twice, then
    // row 24.
    ASSERT_EQ(held.size(), 4u);
    EXPECT_EQ(held[0].finding.row, kThunder);
    EXPECT_EQ(held[0].finding.process.pid, thunder.pid());
    EXPECT_EQ(held[0].finding.path, (kids.Dir() / "THUNDER.EXE").string());
    EXPECT_EQ(held[1].finding.row, kEmule);
    EXPECT_EQ(held[2].finding.row, kEmule);
    EXPECT_EQ(held[3].finding.row, kQvodPlayer);
    EXPECT_EQ(held[3].finding.path, R"(C:\Program Files\Qvod\QvodPlayer.exe)");

    // Another user's processes are not offered.
    EXPECT_TRUE(HoldP2pPrograms(kids.Scan(), kids.User() + 1).empty());

    // The result counts the processes that were ended, including both copies of the same program.
    EXPECT_EQ(EndP2pPrograms(held), 4);
    for (ProcessHandle* h : {&emule1, &emule2, &thunder, &qvod}) {
        int code = -1;
        EXPECT_TRUE(h->Wait(10000, &code));
        EXPECT_EQ(code, kEndedBySigkill);
    }
    EXPECT_TRUE(other.Running());
    // Ended ones are not ended twice.
    EXPECT_EQ(EndP2pPrograms(held), 0);
}

TEST(P2pEnd, AProcessThatNowRunsAnotherProgramIsLeftAlone) {
    NamedChildren kids;
    // The shell loops until a file named "go" appears, then replaces itself with sleep. The
    // process id stays the same while the program changes.
    ProcessHandle& child = kids.Start(
        "thunder.exe", "/bin/dash",
        {"-c", "while [ ! -e go ]; do sleep 0.02; done; exec sleep 60"});
    ASSERT_TRUE(NamedChildren::WaitRunning(child.pid(), "thunder.exe"));
    std::vector<HeldP2pProgram> held = HoldP2pPrograms(kids.Scan(), kids.User());
    ASSERT_EQ(held.size(), 1u);

    std::ofstream(kids.Dir() / "go").put('\n');
    ASSERT_TRUE(NamedChildren::WaitRunning(child.pid(), "sleep"));
    // The held process notices that its program is no longer the one found, and refuses to end it.
    EXPECT_EQ(held[0].process.End(), HeldProcess::EndResult::kChanged);
    EXPECT_EQ(EndP2pPrograms(held), 0);
    EXPECT_TRUE(child.Running());
}

// Inside a pid namespace of its own a process id can be handed out again on purpose: the
// process found at the scan ends, another one named the same gets its id, and ending the
// findings must not touch it. Runs in a child process; failures print there and fail its exit.
int ReusedIdScenario() {
    // Mounts are made private first, so that the new /proc does not spread to the rest of the
    // machine. The new one is needed because the old /proc shows the ids of the outer namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        ADD_FAILURE() << "cannot mount /proc for the namespace";
        return 1;
    }
    NamedChildren kids;
    ProcessHandle& first = kids.Start("thunder.exe", "/bin/sleep", {"60"});
    EXPECT_TRUE(NamedChildren::WaitRunning(first.pid(), "thunder.exe"));
    std::vector<HeldP2pProgram> held = HoldP2pPrograms(kids.Scan(), kids.User());
    EXPECT_EQ(held.size(), 1u);

    const pid_t id = first.pid();
    first.Terminate();
    // The kernel continues from the last id given out, so writing id - 1 makes the next process
    // get id. The first child has to be gone by then, or its id would still be taken.
    std::ofstream("/proc/sys/kernel/ns_last_pid") << id - 1 << std::flush;
    ProcessHandle& second = kids.Start("thunder.exe", "/bin/sleep", {"60"});
    // Without the same id, the checks below would prove nothing.
    EXPECT_EQ(second.pid(), id) << "the id was not handed out again";
    EXPECT_TRUE(NamedChildren::WaitRunning(second.pid(), "thunder.exe"));

    EXPECT_EQ(EndP2pPrograms(held), 0);
    EXPECT_TRUE(second.Running());
    kids.Stop();
    // The parent cannot see failures recorded in this process, so they are passed on as the exit
    // code.
    return ::testing::Test::HasFailure() ? 1 : 0;
}

TEST(P2pEnd, AProcessIdTakenOverByAnotherProcessIsNotEnded) {
    if (geteuid() != 0) GTEST_SKIP() << "a pid namespace needs root";
    // Output still buffered would otherwise be copied by fork and printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 2;
        // Done in a forked child, so the test process keeps its own mounts and namespace.
        if (unshare(CLONE_NEWPID | CLONE_NEWNS) == 0) {
            // A new pid namespace applies to children made after unshare, so a second fork is
            // needed. That child becomes process 1 there, and the kernel ends whatever is left in
            // the namespace when it exits.
            const pid_t init = fork();
            if (init == 0) {
                code = ReusedIdScenario();
                std::fflush(nullptr);
                // Leaves without running the exit handlers and destructors copied from the test
                // process, which is why the output is flushed by hand.
                _exit(code);
            }
            int status = 0;
            // Passes on the scenario's own code, or 3 if the fork failed or the scenario was ended
            // by a signal.
            code = init > 0 && waitpid(init, &status, 0) == init && WIFEXITED(status)
                       ? WEXITSTATUS(status)
                       : 3;
        }
        std::fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no namespace, 3: the scenario crashed";
}

// The dialog over held processes, answering the ignore question as told.
class TestChkDlg : public CChkDlg {
public:
    using CChkDlg::CChkDlg;
    bool answer = false;
    int asked = 0;

protected:
    // Replaces the question to the user and counts how often it was asked, so the test never waits
    // for an answer.
    bool ConfirmIgnore() override {
        ++asked;
        return answer;
    }
};

// Wraps the key in brackets, which shows that a text went through the lookup.
std::string Keys(const char* key) {
    return std::string("[") + key + "]";
}

TEST(P2pDialog, ListsTheFindingsAndEndsThemOnRequest) {
    TestApp();
    NamedChildren kids;
    // Started first but expected second in the list: the dialog follows the table, where
    // thunder.exe is row 1 and storm.exe row 19.
    ProcessHandle& storm = kids.Start("storm.exe", "/bin/sleep", {"60"});
    ProcessHandle& thunder = kids.Start("thunder.exe", "/bin/sleep", {"60"});
    ASSERT_TRUE(NamedChildren::WaitRunning(storm.pid(), "storm.exe"));
    ASSERT_TRUE(NamedChildren::WaitRunning(thunder.pid(), "thunder.exe"));
    std::vector<HeldP2pProgram> held = HoldP2pPrograms(kids.Scan(), kids.User());
    ASSERT_EQ(held.size(), 2u);

    TestChkDlg dlg(held, Keys);
    EXPECT_EQ(dlg.windowTitle().toStdString(), "[kpc_chk_title]");
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    QTableWidget& list = dlg.List();
    ASSERT_EQ(list.columnCount(), 4);
    EXPECT_EQ(list.horizontalHeaderItem(0)->text().toStdString(), "[kpc_msg_9]");
    EXPECT_EQ(list.horizontalHeaderItem(3)->text().toStdString(), "[kpc_msg_12]");
    ASSERT_EQ(list.rowCount(), 2);
    auto cell = [&](int r, int c) { return list.item(r, c)->text().toStdString(); };
    // The columns are process id, program name, the table's display name and the path.
    EXPECT_EQ(cell(0, 0), std::to_string(thunder.pid()));
    EXPECT_EQ(cell(0, 1), "thunder.exe");
    EXPECT_EQ(cell(0, 2), "迅雷下载");
    EXPECT_EQ(cell(0, 3), (kids.Dir() / "thunder.exe").string());
    EXPECT_EQ(cell(1, 1), "storm.exe");
    EXPECT_EQ(cell(1, 2), "暴风影音");

    // Ignore, then Cancel: back to the list, nothing ended.
    auto* ignore = qobject_cast<QPushButton*>(FindControl(&dlg, CChkDlg::kIgnoreId));
    ASSERT_TRUE(ignore);
    EXPECT_EQ(ignore->text().toStdString(), "[kpc_ingored]");
    // A value that is neither Accepted nor Rejected, so finding it unchanged shows that the dialog
    // was not finished.
    dlg.setResult(-1);
    ignore->click();
    EXPECT_EQ(dlg.asked, 1);
    EXPECT_EQ(dlg.result(), -1);
    EXPECT_TRUE(thunder.Running());

    auto* end = qobject_cast<QPushButton*>(FindControl(&dlg, CChkDlg::kEndId));
    ASSERT_TRUE(end);
    end->click();
    // The result moved from -1 to 0, so this button did finish the dialog.
    EXPECT_EQ(dlg.result(), 0);
    for (ProcessHandle* h : {&storm, &thunder}) {
        int code = -1;
        EXPECT_TRUE(h->Wait(10000, &code));
        EXPECT_EQ(code, kEndedBySigkill);
    }
}

TEST(P2pDialog, IgnoreConfirmedOrClosedEndsNothing) {
    TestApp();
    NamedChildren kids;
    ProcessHandle& emule = kids.Start("emule.exe", "/bin/sleep", {"60"});
    ASSERT_TRUE(NamedChildren::WaitRunning(emule.pid(), "emule.exe"));
    std::vector<HeldP2pProgram> held = HoldP2pPrograms(kids.Scan(), kids.User());
    ASSERT_EQ(held.size(), 1u);

    TestChkDlg dlg(held, Keys);
    dlg.answer = true;
    dlg.OnIgnore();
    // Confirming the ignore question accepts the dialog although the program keeps running, so
    // Accepted does not mean that anything was ended.
    EXPECT_EQ(dlg.result(), QDialog::Accepted);

    // The same findings serve a second dialog, since the first one ended nothing.
    TestChkDlg closed(held, Keys);
    closed.setResult(-1);
    closed.show();
    closed.close();
    // Closing the window counts as rejecting, which replaces the -1 set above.
    EXPECT_EQ(closed.result(), QDialog::Rejected);
    EXPECT_TRUE(emule.Running());
}

}  // namespace
