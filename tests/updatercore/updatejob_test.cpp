// The worker's decisions, from {list, update.txt, answer} to what is fetched, replaced and
// recorded, with the network replaced by a table of addresses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "support/updatertest.h"
#include "updater/core/replace.h"
#include "updater/core/updatejob.h"

namespace {

// Runs the update job in a scratch folder against addresses held in memory, then checks what it
// fetched, what it put in place and what it wrote to update.txt. A test fills the table with a
// list and its bodies, sets the answer to the installer question, calls Run, and reads back the
// folder and the log of addresses. Folder, log and flags last for the whole test, so a second Run
// starts from what the first one left. A parameterised test goes through the decisions row by row;
// later tests look at file modes, folders and failures, and the last one calls ReplaceFile
// directly.
const std::string kListUrl = "http://h/list";
const std::string kBase = "http://h/soft";

// Serves bodies by address, as a server that answers 200 or 404; records every address asked.
class TableFetcher : public Fetcher {
public:
    // Full address to body. An address with no entry plays the 404, which is how a missing
    // signature or file is set up.
    std::map<std::string, std::string> bodies;
    // Failed requests are logged too, so a test can also prove that something was not asked for.
    std::vector<std::string> asked;

    FetchResult DownloadUrl(const std::string& url, const std::string& path,
                            uint64_t max_bytes) override {
        asked.push_back(url);
        // Opened before the address is looked up: an unknown address still leaves an empty file at
        // path, and a file already there is emptied. The job has to clear such leftovers itself,
        // which the tests that list the update folder check.
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return FetchResult::kCannotCreate;
        auto it = bodies.find(url);
        FetchResult r = FetchResult::kCannotOpen;
        if (it != bodies.end()) {
            const std::string& b = it->second;
            // A body over the limit is cut, not refused: "AAAAA" with a limit of 4 writes four
            // bytes and gives kReadFailed, while a limit of 5 gives kDone. The type is named
            // because size_t and uint64_t need not be the same type.
            size_t n = std::min<uint64_t>(b.size(), max_bytes);
            std::fwrite(b.data(), 1, n, f);
            r = b.size() > max_bytes ? FetchResult::kReadFailed : FetchResult::kDone;
        }
        std::fclose(f);
        return r;
    }
    bool FetchSmall(const std::string& url, size_t max_bytes, std::vector<uint8_t>& out) override {
        asked.push_back(url);
        auto it = bodies.find(url);
        // Unlike DownloadUrl, a body over the limit yields nothing at all, and out keeps its
        // former content. A body of exactly max_bytes passes.
        if (it == bodies.end() || it->second.size() > max_bytes) return false;
        out.assign(it->second.begin(), it->second.end());
        return true;
    }
};

// The literal is split after \x7f because E is a hexadecimal digit and would be taken into the
// escape. The text is 16 bytes long and kInstaller 14, sizes the lists give through size().
const std::string kElf = std::string("\x7f" "ELF", 4) + " new program";
const std::string kInstaller = std::string("\x7f" "ELF", 4) + " installer";

// Each test gets a new folder, key pair and address table. The constructor body can sign because
// the members, publisher among them, are built before it runs.
class UpdateJobTest : public ::testing::Test {
protected:
    UpdateJobTest() {
        Serve("a.txt", "AAAAA");
        Serve("b.txt", "BB");
        Serve("sub/c.txt", "CCC");
        Serve("tool.sh", "#!/bin/sh\necho new\n", true);
        Serve("katoup", kElf, true);
        // No signature is served for this script, so asking for bad.sh.sig fails. The body is 24
        // bytes, the size its row in the table states, so the signature is what stops it.
        Serve("bad.sh", "#!/bin/sh\necho unsigned\n");
        net.bodies[kBase + "/setup"] = kInstaller;
        net.bodies[kBase + "/setup.sig"] = publisher.Sign(kInstaller);
        // The same bytes as setup but with no .sig beside them, so the two differ in nothing but
        // the signature.
        net.bodies[kBase + "/setup-unsigned"] = kInstaller;
    }

    // Replaces an earlier body of that name. With sign, the signature covers exactly these bytes,
    // so changing the body later without calling this again leaves a signature that no longer
    // fits.
    void Serve(const std::string& name, const std::string& bytes, bool sign = false) {
        net.bodies[kBase + "/" + name] = bytes;
        if (sign) net.bodies[kBase + "/" + name + ".sig"] = publisher.Sign(bytes);
    }

    // Builds a new job each time, so anything a second call knows of the first comes from the
    // files in dir. Without the key, publisher_key keeps its default.
    JobResult Run(bool with_key = true) {
        JobSettings s;
        s.program_dir = dir.path();
        s.list_url = kListUrl;
        if (with_key) s.publisher_key = ParsePublisherKey(publisher.KeyHex());
        // Notes that the question was put, apart from the answer, so that a declined installer can
        // be told from one never offered.
        UpdateJob job(s, net, [this] {
            asked_installer = true;
            return answer;
        });
        return job.Run();
    }

    // The addresses asked after the list, relative to the base.
    std::vector<std::string> Fetched() const {
        std::vector<std::string> out;
        // Entry 0 is skipped as the list's own address, which holds for the first Run of a test; a
        // second Run would add the list address to the result.
        for (size_t i = 1; i < net.asked.size(); ++i) {
            const std::string& u = net.asked[i];
            out.push_back(u.compare(0, kBase.size() + 1, kBase + "/") == 0 ? u.substr(kBase.size() + 1)
                                                                           : u);
        }
        return out;
    }

    ScratchDir dir;
    TestPublisher publisher;
    TableFetcher net;
    bool answer = false;
    bool asked_installer = false;
};

// The head's keys join base in the [update] section, so they must come before any section text.
std::string List(const std::string& head, const std::string& sections = "") {
    return "[update]\nbase=" + kBase + "\n" + head + "\n" + sections;
}

std::string Entry(const std::string& section, const std::string& name, int ver, size_t size,
                  const std::string& path = "") {
    // The path line is left out when empty, so these entries test a missing key rather than an
    // empty value.
    return "[" + section + "]\nname=" + name + "\nver=" + std::to_string(ver) +
           "\nsize=" + std::to_string(size) + (path.empty() ? "" : "\npath=" + path) + "\n";
}

// One run of the job: what it is given, then what is expected of it. Since an empty state_after
// means unchanged, a row cannot ask for a state file that was emptied.
struct DecisionRow {
    const char* what;
    std::string list;
    std::string state;  // update.txt before
    bool answer;
    JobOutcome outcome;
    bool asked;
    std::vector<std::string> fetched;
    std::string state_after;  // empty: as before
};

// GoogleTest finds this by the argument's type, so it must stay in the namespace of DecisionRow. A
// failing row is then named by its description.
void PrintTo(const DecisionRow& row, std::ostream* os) {
    *os << row.what;
}

// The state file's sections and keys, without the blank lines its writer puts between them.
std::string Lines(const std::string& text) {
    // "a\n\nb" becomes "a\nb\n": empty lines go, and a last line without an end gains one. A line
    // holding a blank or a carriage return is kept.
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out += text.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return out;
}

class DecisionTable : public UpdateJobTest, public ::testing::WithParamInterface<DecisionRow> {};

TEST_P(DecisionTable, FetchesReplacesAndRecordsAsTheListSays) {
    const DecisionRow& row = GetParam();
    net.bodies[kListUrl] = row.list;
    // With no state the file is not created, so such a row would cover a first run.
    if (!row.state.empty()) dir.Write("update.txt", row.state);
    answer = row.answer;
    JobResult r = Run();
    EXPECT_EQ(r.outcome, row.outcome);
    EXPECT_EQ(asked_installer, row.asked);
    EXPECT_EQ(Fetched(), row.fetched);
    // The row's own text is not passed through Lines, so states in the table must be written
    // without empty lines and with a final line end.
    EXPECT_EQ(Lines(dir.Read("update.txt")), row.state_after.empty() ? row.state : row.state_after);
    // The list is kept byte for byte in every row, also when nothing is done with it.
    EXPECT_EQ(dir.Read("newupdate.txt"), row.list);
}

// The starting point of most comparisons below: an installer is offered for down=2 but not for 1
// or 0, and files are looked at for any stamp other than 1.
const std::string kState = "[update]\nstamp=1\ndown=1\n";

// Versions are compared for being different, not newer: ver 1 replaces 4, while ver 9 is not even
// looked at when the stamps are equal. Numbers in the section names set the order, so file1 comes
// before file2 although it is written later. An installer of 14 bytes listed as 5 fails before its
// signature is asked for. The stamp is written when no entry failed and the updater was not
// replaced; otherwise the next run must look again. Test names come from the descriptions, which
// must therefore differ in their letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Rows, DecisionTable,
    ::testing::Values(
        DecisionRow{"installer declined: nothing else this run",
                    List("down=2\nstamp=2\ndownurl=" + kBase + "/setup\ndownsize=" +
                             std::to_string(kInstaller.size()) + "\nfiles=1",
                         Entry("file1", "a.txt", 1, 5)),
                    kState, false, JobOutcome::kFinished, true, {}, ""},
        DecisionRow{"installer accepted and verified",
                    List("down=2\nstamp=2\ndownurl=" + kBase + "/setup\ndownsize=" +
                         std::to_string(kInstaller.size())),
                    kState, true, JobOutcome::kInstallerReady, true, {"setup", "setup.sig"}, ""},
        DecisionRow{"installer of the wrong size",
                    List("down=2\ndownurl=" + kBase + "/setup\ndownsize=5"), kState, true,
                    JobOutcome::kFinished, true, {"setup"}, ""},
        DecisionRow{"installer without a signature",
                    List("down=2\ndownurl=" + kBase + "/setup-unsigned\ndownsize=" +
                         std::to_string(kInstaller.size())),
                    kState, true, JobOutcome::kFinished, true,
                    {"setup-unsigned", "setup-unsigned.sig"}, ""},
        DecisionRow{"equal stamps: nothing to do",
                    List("down=1\nstamp=1\nfiles=1", Entry("file1", "a.txt", 9, 5)), kState, true,
                    JobOutcome::kFinished, false, {}, ""},
        DecisionRow{"a lower ver still updates",
                    List("down=1\nstamp=2\nfiles=1", Entry("file1", "a.txt", 1, 5)),
                    kState + "[a.txt]\nver=4\n", false, JobOutcome::kFinished, false, {"a.txt"},
                    "[update]\nstamp=2\ndown=1\n[a.txt]\nver=1\n"},
        DecisionRow{"files first, then execs, each in order; equal vers skipped",
                    List("stamp=5\nfiles=3\nexecs=1",
                         Entry("exec1", "tool.sh", 2, 19) + Entry("file2", "a.txt", 1, 5) +
                             Entry("file1", "b.txt", 1, 2) + Entry("file3", "sub/c.txt", 7, 3)),
                    "[sub/c.txt]\nver=7\n", false, JobOutcome::kFinished, false,
                    {"b.txt", "a.txt", "tool.sh", "tool.sh.sig"},
                    "[sub/c.txt]\nver=7\n[b.txt]\nver=1\n[a.txt]\nver=1\n[tool.sh]\nver=2\n"
                    "[update]\nstamp=5\n"},
        DecisionRow{"a failed file leaves the stamp",
                    List("stamp=5\nfiles=3",
                         Entry("file1", "a.txt", 1, 5) + Entry("file2", "missing.txt", 1, 5) +
                             Entry("file3", "b.txt", 1, 2)),
                    kState, false, JobOutcome::kFinished, false, {"a.txt", "missing.txt", "b.txt"},
                    kState + "[a.txt]\nver=1\n[b.txt]\nver=1\n"},
        DecisionRow{"a download of the wrong size is not recorded",
                    List("stamp=5\nfiles=1", Entry("file1", "a.txt", 1, 4)), kState, false,
                    JobOutcome::kFinished, false, {"a.txt"}, ""},
        DecisionRow{"an unsigned program is not recorded",
                    List("stamp=5\nexecs=1", Entry("exec1", "bad.sh", 1, 24)), kState, false,
                    JobOutcome::kFinished, false, {"bad.sh", "bad.sh.sig"}, ""},
        DecisionRow{"a refused name fetches nothing",
                    List("stamp=5\nfiles=2",
                         Entry("file1", "../a.txt", 1, 5) + Entry("file2", "b.txt", 1, 2, "x/../..")),
                    kState, false, JobOutcome::kFinished, false, {}, ""},
        DecisionRow{"the updater as an exec entry: restart, nothing after it",
                    List("stamp=5\nfiles=1\nexecs=2",
                         Entry("file1", "a.txt", 1, 5) + Entry("exec1", "katoup", 3, kElf.size()) +
                             Entry("exec2", "tool.sh", 1, 19)),
                    kState, false, JobOutcome::kSelfReplacedRestart, false,
                    {"a.txt", "katoup", "katoup.sig"},
                    kState + "[a.txt]\nver=1\n[katoup]\nver=3\n"},
        DecisionRow{"the updater as a file entry: end, no execs",
                    List("stamp=5\nfiles=1\nexecs=1",
                         Entry("file1", "katoup", 3, kElf.size()) + Entry("exec1", "tool.sh", 1, 19)),
                    kState, false, JobOutcome::kSelfReplaced, false, {"katoup", "katoup.sig"},
                    kState + "[katoup]\nver=3\n"},
        DecisionRow{"a list with a lower down is no installer",
                    List("down=0\nstamp=5\nfiles=1", Entry("file1", "b.txt", 1, 2)), kState, true,
                    JobOutcome::kFinished, false, {"b.txt"},
                    "[update]\nstamp=5\ndown=1\n[b.txt]\nver=1\n"}),
    [](const ::testing::TestParamInfo<DecisionRow>& info) { return ParamName(info.param.what); });

TEST_F(UpdateJobTest, ReplacedFilesLandInPlaceAndTheTopGainsOnlyTheStateFiles) {
    // Not in the list, so it must still be there, under the same name, in the listing at the end.
    dir.Write("katopc", "payload", 0644);
    // An unusual mode, so that a kept mode can be told from a default of 0755.
    dir.Write("tool.sh", "#!/bin/sh\necho old\n", 0750);
    // A backslash in path counts as a separator, giving ui/small/a.txt. With no path, the folder
    // in the name is dropped when installing: sub/c.txt is fetched from that address but lands as
    // c.txt.
    net.bodies[kListUrl] = List("stamp=5\nfiles=2\nexecs=1",
                                Entry("file1", "a.txt", 1, 5, "ui\\small") +
                                    Entry("file2", "sub/c.txt", 1, 3) +
                                    Entry("exec1", "tool.sh", 2, 19));
    EXPECT_EQ(Run().outcome, JobOutcome::kFinished);
    EXPECT_EQ(dir.Read("ui/small/a.txt"), "AAAAA");
    EXPECT_EQ(dir.Read("c.txt"), "CCC");
    EXPECT_EQ(dir.Read("tool.sh"), "#!/bin/sh\necho new\n");
    struct stat st;
    ASSERT_EQ(stat((dir.path() + "tool.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);  // the installed program's rights
    ASSERT_EQ(stat((dir.path() + "c.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"c.txt", "katopc", "newupdate.txt", "tool.sh",
                                                    "ui", "update", "update.txt"}));
    EXPECT_EQ(dir.List("ui/small"), std::vector<std::string>{"a.txt"});
    // Downloads stay here under their bare names after being copied into place. The signature of
    // tool.sh is not among them.
    EXPECT_EQ(dir.List("update"), (std::vector<std::string>{"a.txt", "c.txt", "tool.sh"}));
}

TEST_F(UpdateJobTest, WithoutAPublisherKeyNoProgramIsInstalled) {
    dir.Write("katopc", "old data", 0755);
    // The text starts with neither an ELF mark nor "#!", so it is the execute right of the
    // installed katopc that makes this a program.
    const std::string fresh = "new data, signed but no key to check it";
    // Signed correctly, so the missing key is what must stop it.
    Serve("katopc", fresh, true);
    net.bodies[kListUrl] = List("stamp=5\nfiles=2", Entry("file1", "katopc", 1, fresh.size()) +
                                                        Entry("file2", "a.txt", 1, 5));
    Run(false);
    EXPECT_EQ(dir.Read("katopc"), "old data");  // executable when installed: a program
    EXPECT_EQ(dir.Read("a.txt"), "AAAAA");
    // The refused program has no section, and there is no stamp either, so the next run tries it
    // again. The data file is not held back by that.
    EXPECT_EQ(Lines(dir.Read("update.txt")), "[a.txt]\nver=1\n");
}

TEST_F(UpdateJobTest, ARefusedEntryCreatesNoFolder) {
    // The first path climbs out of the program folder, and not even its leading "new" may be
    // created. The second names the updater's settings file, which a list may not replace.
    net.bodies[kListUrl] =
        List("stamp=5\nfiles=2", Entry("file1", "a.txt", 1, 5, "new/../../out") +
                                     Entry("file2", "katoup.txt", 1, 5) );
    // Served with the listed size, so the name is what gets it refused, not a failed download.
    Serve("katoup.txt", "AAAAA");
    Run();
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"newupdate.txt", "update"}));
    EXPECT_TRUE(dir.List("update").empty());
}

TEST_F(UpdateJobTest, TheInstallerIsAFixedExecutableFileAndAFailedOneIsDeleted) {
    answer = true;
    // There is no update.txt, so the installed down is 0 and 1 is enough to offer the installer.
    net.bodies[kListUrl] = List("down=1\ndownurl=" + kBase + "/setup\ndownsize=" +
                                std::to_string(kInstaller.size()));
    JobResult r = Run();
    ASSERT_EQ(r.outcome, JobOutcome::kInstallerReady);
    // The local name does not depend on the address, which ends in "setup".
    EXPECT_EQ(r.installer, dir.path() + "update/installer");
    EXPECT_EQ(dir.Read("update/installer"), kInstaller);
    struct stat st;
    ASSERT_EQ(stat(r.installer.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    // An address naming a file outside the folder names nothing here.
    net.bodies[kListUrl] = List("down=1\ndownurl=" + kBase + "/../../setup-unsigned\ndownsize=" +
                                std::to_string(kInstaller.size()));
    net.bodies[kBase + "/../../setup-unsigned"] = kInstaller;
    // The installer is offered again because the first run did not record down. The body is served
    // under this exact address and has the right size, but it has no signature.
    EXPECT_EQ(Run().outcome, JobOutcome::kFinished);
    // The file accepted by the first run is gone as well, so a failed installer leaves nothing to
    // start.
    EXPECT_TRUE(dir.List("update").empty());
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"newupdate.txt", "update"}));
}

TEST_F(UpdateJobTest, AListThatDidNotArriveLeavesTheOldOneInEffect) {
    const std::string old_list = List("stamp=5\nfiles=1", Entry("file1", "a.txt", 1, 5));
    dir.Write("newupdate.txt", old_list);
    Run();  // the list address answers 404
    EXPECT_EQ(dir.Read("newupdate.txt"), old_list);
    // The run worked from the stored list, as there was no other source for this entry.
    EXPECT_EQ(dir.Read("a.txt"), "AAAAA");
    EXPECT_EQ(dir.List("update"), std::vector<std::string>{"a.txt"});

    // A body that is no list replaces it, and then nothing is done.
    net.bodies[kListUrl] = "<html>maintenance</html>";
    // Clears what the first run recorded, so anything the second one writes would show.
    dir.Write("update.txt", "");
    Run();
    EXPECT_EQ(dir.Read("newupdate.txt"), "<html>maintenance</html>");
    EXPECT_EQ(dir.Read("update.txt"), "");
}

// Covers a missing source and a folder as target, then the modes a program is given.
TEST(ReplaceFile, AFailedCopyKeepsTheInstalledFile) {
    ScratchDir dir;
    const std::string target = dir.Write("katopc", "installed", 0755);
    EXPECT_FALSE(ReplaceFile(dir.path() + "update/missing", target, true));
    EXPECT_EQ(dir.Read("katopc"), "installed");
    dir.Write("folder/x", "");
    EXPECT_FALSE(ReplaceFile(target, dir.path() + "folder", false));
    // No partial copy or temporary file is left beside the targets after the two failures.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"folder", "katopc"}));
    // A new program is executable; a program replacing a data file becomes so.
    const std::string source = dir.Write("update/new", "#!/bin/sh\n");
    dir.Write("data", "old", 0640);
    ASSERT_TRUE(ReplaceFile(source, dir.path() + "fresh", true));
    // 0640 becomes 0750: owner and group, who may read, also gain execute, and others still get
    // nothing. A target that did not exist gets 0755.
    ASSERT_TRUE(ReplaceFile(source, dir.path() + "data", true));
    struct stat st;
    ASSERT_EQ(stat((dir.path() + "fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(stat((dir.path() + "data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

}  // namespace
