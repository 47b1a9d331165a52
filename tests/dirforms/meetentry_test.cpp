// Entering a meeting: the password check on digests, the launch text in its order and values,
// and the argument vector a recording stand-in of the room client receives, read back with the
// room client's own launch reader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/launchparams.h"
#include "common/md5.h"
#include "common/phrasebank.h"
#include "dirclient/forms/meeting/meetentrymodel.h"

using namespace dirclient;
namespace fs = std::filesystem;

namespace {

// Owns one scratch directory for a test: the constructor creates it and the destructor removes it
// with all its contents. Use one object per directory, since destroying a copy would delete the
// tree under the original.
class Dir {
public:
    Dir() {
        // mkdtemp overwrites the six X characters in place, so the template must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/meetentry_XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~Dir() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A room client stand-in that writes each argument it receives, NUL-terminated, to argv.bin
// beside itself (through a temporary name, so a reader never sees half of it).
void WriteStandIn(const std::string& dir) {
    // The name comes from the same constant as the real program's, so a starter given this
    // directory finds the script in its place.
    const std::string path = dir + "/" + kRoomClientProgram;
    // The stream is a temporary that is flushed and closed at the end of this statement. Were it
    // still open for writing when the script is started, the system could refuse to run it.
    std::ofstream(path) << "#!/bin/sh\n"
                           "d=$(dirname \"$0\")\n"
                           "printf '%s\\0' \"$0\" \"$@\" > \"$d/argv.tmp\"\n"
                           "mv \"$d/argv.tmp\" \"$d/argv.bin\"\n";
    // A file made through ofstream has no execute permission, and the start would fail without it.
    chmod(path.c_str(), 0755);
}

// Polls for the finished file for up to 3000 x 10 ms, about 30 seconds, then splits it at the NUL
// bytes. If the file never appears, the stream doesn't open and the result is empty, so the
// caller's size check fails and the test doesn't hang.
std::vector<std::string> ReadRecordedArgv(const std::string& dir) {
    const std::string path = dir + "/argv.bin";
    // The stand-in runs on its own; nothing waits for it but this test.
    for (int i = 0; i < 3000 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::vector<std::string> out;
    std::string item;
    for (char c : all.str()) {
        // NUL ends an item and does not merely separate two, so an empty argument still counts:
        // the bytes a, NUL, NUL give "a" and "".
        if (c == 0) {
            out.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    return out;
}

proto::DirDigest Md5Of(const std::string& text) {
    proto::DirDigest d{};
    Md5Digest(text.data(), text.size(), d.data());
    return d;
}

// Builds a record under node 7, the id the tests pass to Enter. The password flag and the digest
// are set together or not at all, so an empty password means an open meeting.
MeetingRecord Meeting(uint32_t id, const std::string& name, const std::string& password) {
    MeetingRecord m;
    m.id = id;
    m.company_id = 1;
    m.node = 7;
    m.name = name;
    if (!password.empty()) {
        m.flags |= proto::kMeetingHasPassword;
        m.digest = Md5Of(password);
    }
    return m;
}

// Scripted answers for the model's callbacks, plus a record of what the model did. The callbacks
// hold this object's address, so the rig must outlive the model and stay where it is; in return, a
// field changed after Model() takes effect at the next Enter.
struct Rig {
    MeetingRecord meeting;
    // No value stands for a cancelled prompt, while an empty string is an answer that was
    // confirmed empty; the two lead to different results.
    std::optional<std::string> typed;
    int asked = 0;
    std::vector<std::vector<std::string>> starts;
    bool start_ok = true;
    int32_t lang = 2;

    MeetEntryModel Model(const std::string& dir = "/prog") {
        MeetEntryModel::Inputs in;
        in.find = [this](NodeId node, MeetingRecord* out) {
            if (node != meeting.node) return false;
            *out = meeting;
            return true;
        };
        in.ask_password = [this] {
            ++asked;
            return typed;
        };
        // Passes text through unchanged, so the tests can compare the subject with the UTF-8 they
        // put in.
        in.to_wire = [](const std::string& s) { return s; };
        in.start = [this](const std::vector<std::string>& argv) {
            // Recorded before the outcome is returned, so an attempt that is told to fail is
            // counted too.
            starts.push_back(argv);
            return start_ok;
        };
        in.user_id = [] { return 101u; };
        in.language = [this] { return lang; };
        // A fixed clock makes the timestamp in the launch text predictable.
        in.now = [] { return std::time_t(1700000000); };
        in.program_dir = dir;
        return MeetEntryModel(std::move(in));
    }
};

}  // namespace

TEST(MeetEntry, LaunchTextHasThePairsInOrderInOneQuotePair) {
    // The negative timestamp checks that the value is written as a signed number.
    MeetingLaunch l{"0123456789ABCDEF0123456789ABCDEF", -5, 101, 500, "Weekly", 2};
    EXPECT_EQ(BuildLaunchText(l),
              "\"keyid=0123456789ABCDEF0123456789ABCDEF&timestamp=-5&userid=101&roomid=500"
              "&subject=Weekly&appname=Plovane Meeting&statusbar=1&viewpage=0&apptype=1"
              "&langid=2\"");
    // The program path is argument zero, and the text follows as one argument with its quotes
    // still on.
    EXPECT_EQ(RoomClientArgv("/opt/kato", "\"x\""),
              (std::vector<std::string>{"/opt/kato/katopc", "\"x\""}));
}

TEST(MeetEntry, LogShowsNoKey) {
    // The subject itself looks like a key pair, so masking must cover each "keyid=" and not just
    // the first.
    MeetingLaunch l{"0123456789ABCDEF0123456789ABCDEF", 7, 101, 500, "keyid=x", 2};
    const std::string shown = LaunchTextForLog(BuildLaunchText(l));
    EXPECT_EQ(shown.find("0123456789ABCDEF"), std::string::npos) << shown;
    // rfind with position 0 can match only at the very start, which makes this a prefix check.
    EXPECT_EQ(shown.rfind("\"keyid=*&timestamp=7&userid=101&roomid=500&subject=keyid=*&", 0), 0u)
        << shown;
    // Here no ampersand ends the key, so masking has to stop at the closing quote and keep it.
    EXPECT_EQ(LaunchTextForLog("\"keyid=ABC\""), "\"keyid=*\"");
}

TEST(MeetEntry, TimestampIsLocalWallClock) {
    const std::time_t now = 1700000000;
    std::tm local{};
    localtime_r(&now, &local);
    // The expected value is UTC seconds plus the zone's offset, so the test holds in whatever zone
    // it runs: at UTC+8 it is 1700000000 + 28800 = 1700028800.
    EXPECT_EQ(LocalTimestamp(now), int64_t(now) + local.tm_gmtoff);
}

// Each case enters one meeting and reads the vector back as the room client would.
TEST(MeetEntry, PasswordAndNameTable) {
    struct Case {
        const char* label;
        std::string name, password;
        std::optional<std::string> typed;
        int32_t lang;
        MeetEntryResult result;
        std::string subject;  // what the room client reads
    } cases[] = {
        {"no password", "Open", "", std::nullopt, 0, MeetEntryResult::kStarted, "Open"},
        {"right password", "Weekly", "m33t", "m33t", 1, MeetEntryResult::kStarted, "Weekly"},
        {"wrong password", "Weekly", "m33t", "m33x", 2, MeetEntryResult::kWrongPassword, ""},
        {"case differs", "Weekly", "m33t", "M33T", 2, MeetEntryResult::kWrongPassword, ""},
        {"empty typed", "Weekly", "m33t", "", 2, MeetEntryResult::kWrongPassword, ""},
        {"cancelled", "Weekly", "m33t", std::nullopt, 2, MeetEntryResult::kCancelled, ""},
        {"ampersand", "Q&A userid=9", "", std::nullopt, 2, MeetEntryResult::kStarted,
         "Q A userid=9"},
        {"question", "Why?roomid=1", "", std::nullopt, 2, MeetEntryResult::kStarted,
         "Why roomid=1"},
        {"quote", "The \"big\" one", "", std::nullopt, 2, MeetEntryResult::kStarted,
         "The  big  one"},
        {"shell text", "$(touch x); `id` | ls > y", "", std::nullopt, 0, MeetEntryResult::kStarted,
         "$(touch x); `id` | ls > y"},
        {"format text", "%s%n%d", "", std::nullopt, 1, MeetEntryResult::kStarted, "%s%n%d"},
        {"utf-8", "周会 Réunion", "", std::nullopt, 0, MeetEntryResult::kStarted, "周会 Réunion"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig;
        rig.meeting = Meeting(500, c.name, c.password);
        rig.typed = c.typed;
        rig.lang = c.lang;
        MeetEntryModel model = rig.Model();
        EXPECT_EQ(model.Enter(7, c.name), c.result);
        // A protected meeting prompts exactly once, even when the answer is wrong or cancelled,
        // and an open one does not prompt.
        EXPECT_EQ(rig.asked, c.password.empty() ? 0 : 1);
        // A refused or cancelled entry must end before the start callback is reached.
        if (c.result != MeetEntryResult::kStarted) {
            EXPECT_TRUE(rig.starts.empty());
            continue;
        }
        ASSERT_EQ(rig.starts.size(), 1u);
        const std::vector<std::string>& argv = rig.starts[0];
        ASSERT_EQ(argv.size(), 2u);
        EXPECT_EQ(argv[0], "/prog/katopc");
        const std::string& text = argv[1];
        EXPECT_EQ(text.front(), '"');
        EXPECT_EQ(text.back(), '"');
        // Only the enclosing quotes may remain. Quotes inside a name have to become spaces, or the
        // reader would see the text end early.
        EXPECT_EQ(std::count(text.begin(), text.end(), '"'), 2);
        // Ten pairs need nine separators. An ampersand left in the name "Q&A userid=9" would make
        // ten and turn its tail into a pair of its own.
        EXPECT_EQ(std::count(text.begin(), text.end(), '&'), 9);
        EXPECT_TRUE(text.ends_with("&langid=" + std::to_string(c.lang) + "\""));

        LaunchParams p;
        // Parsing with the client's reader shows that "userid=9" or "roomid=1" inside a name stays
        // part of the subject: the ids below are still 101 and 500.
        ReadLaunchParams(text.c_str(), p);
        EXPECT_EQ(p.subject, c.subject);
        EXPECT_EQ(p.userId, 101u);
        EXPECT_EQ(p.roomId, 500u);
        EXPECT_EQ(p.langId, c.lang);
        EXPECT_EQ(p.viewPage, 0);
        EXPECT_EQ(p.appName, "Plovane Meeting");
        EXPECT_EQ(LaunchAppType(text.c_str()), 1);
        // The key is the hex form of the password's MD5, and it is expected for open meetings as
        // well, although Meeting() sets no digest for them.
        EXPECT_EQ(p.keyId, MD5Hex(c.password.c_str()));
        EXPECT_EQ(p.timestamp, LocalTimestamp(1700000000));
    }
}

TEST(MeetEntry, NothingForTheRootAndAFailedStartIsReported) {
    Rig rig;
    rig.meeting = Meeting(500, "Open", "");
    MeetEntryModel model = rig.Model();
    // The rig knows only node 7, so neither 1 nor 0 leads to a meeting, and nothing may be
    // started.
    EXPECT_EQ(model.Enter(1, "Meeting rooms"), MeetEntryResult::kNothing);
    EXPECT_EQ(model.Enter(0, ""), MeetEntryResult::kNothing);
    EXPECT_TRUE(rig.starts.empty());
    // The model built above sees this change, because its start callback reads the field at each
    // call.
    rig.start_ok = false;
    EXPECT_EQ(model.Enter(7, "Open"), MeetEntryResult::kStartFailed);
    EXPECT_STREQ(MeetEntryMessage(MeetEntryResult::kStartFailed), "msg_openmeeterr");
    EXPECT_STREQ(MeetEntryMessage(MeetEntryResult::kWrongPassword), "msg_pwderrloginmeet");
    // Cancelling has no message, so a caller must be ready for a null key.
    EXPECT_EQ(MeetEntryMessage(MeetEntryResult::kCancelled), nullptr);
}

// The meeting is copied before the password window opens: a record replaced meanwhile does not
// change the digest the typed password is checked against.
TEST(MeetEntry, PasswordIsCheckedAgainstTheCopyTakenBeforeThePrompt) {
    Rig rig;
    rig.meeting = Meeting(500, "Weekly", "m33t");
    // Filled by hand because this prompt has to change the record while it is open. The
    // conversion, user id, language and clock callbacks stay unset, and Enter is still expected to
    // succeed.
    MeetEntryModel::Inputs in;
    in.find = [&rig](NodeId, MeetingRecord* out) {
        *out = rig.meeting;
        return true;
    };
    in.ask_password = [&rig]() -> std::optional<std::string> {
        // "m33t" matches only the earlier copy. If Enter looked the meeting up again after the
        // prompt, it would compare with the digest of "other" and report a wrong password.
        rig.meeting = Meeting(500, "Weekly", "other");  // the link's thread replaced it
        return "m33t";
    };
    in.start = [&rig](const std::vector<std::string>& argv) {
        rig.starts.push_back(argv);
        return true;
    };
    MeetEntryModel model(std::move(in));
    EXPECT_EQ(model.Enter(7, "Weekly"), MeetEntryResult::kStarted);
}

// The real start: a stand-in in the program directory receives exactly the two arguments, the
// second byte for byte, through no shell; a missing program is a failed start; entering twice
// starts twice.
TEST(MeetEntry, StarterHandsTheVectorToTheProgramAsItStands) {
    Dir dir;
    WriteStandIn(dir.path());
    RoomClientStarter starter;
    Rig rig;
    // A shell would split, expand or unquote nearly every part of this name, so any pass through
    // one would show in the recorded argument.
    rig.meeting = Meeting(77, "A;B $(rm -rf /) 'q' \\ \"x\"", "");
    MeetEntryModel::Inputs in;
    in.find = [&rig](NodeId, MeetingRecord* out) {
        *out = rig.meeting;
        return true;
    };
    in.start = [&](const std::vector<std::string>& argv) { return starter.Start(argv, dir.path()); };
    in.user_id = [] { return 5u; };
    in.language = [] { return 2; };
    in.program_dir = dir.path();
    MeetEntryModel model(std::move(in));
    ASSERT_EQ(model.Enter(7, rig.meeting.name), MeetEntryResult::kStarted);
    std::vector<std::string> got = ReadRecordedArgv(dir.path());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], dir.path() + "/katopc");
    // Compares what the program received with what the model says it sent, byte for byte.
    EXPECT_EQ(got[1], model.last_launch_text());
    // Each double quote became a space, hence two spaces before the x and one after it; the single
    // quotes, the backslash and the semicolon are untouched.
    EXPECT_NE(got[1].find("&subject=A;B $(rm -rf /) 'q' \\  x &appname="), std::string::npos);

    // The old recording must go first, or the next read would find it at once and pass without a
    // second start.
    fs::remove(dir.path() + "/argv.bin");
    ASSERT_EQ(model.Enter(7, rig.meeting.name), MeetEntryResult::kStarted);
    EXPECT_EQ(ReadRecordedArgv(dir.path()).size(), 2u);

    // With the program gone, Enter has to learn of the failure from what Start returns.
    fs::remove(dir.path() + "/katopc");
    EXPECT_EQ(model.Enter(7, rig.meeting.name), MeetEntryResult::kStartFailed);
}
