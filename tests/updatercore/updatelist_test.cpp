// The list as the server writes it and the installed state as the updater keeps it.
#include <gtest/gtest.h>

#include "support/updatertest.h"
#include "updater/core/updatelist.h"

namespace {

// Checks how a server's text becomes an UpdateList and how versions are kept in update.txt.
// IsUpdateList judges the raw text: the header must fill a whole line, in any letter case, with
// LF, CR LF or no line end. PrivateProfile then parses the text and ReadUpdateList picks the
// entries from it. InstalledUpdates works on a real file in a scratch folder, so its tests compare
// the bytes written as well as the values read.
TEST(UpdateListText, IsAListOnlyWithAnUpdateHeaderLine) {
    EXPECT_TRUE(IsUpdateList("[update]\nstamp=1\n"));
    EXPECT_TRUE(IsUpdateList("; comment\r\n[UPDATE]\r\nstamp=1\r\n"));
    EXPECT_TRUE(IsUpdateList("[Update]"));
    EXPECT_FALSE(IsUpdateList(""));
    EXPECT_FALSE(IsUpdateList("<html>[update]</html>\n"));
    EXPECT_FALSE(IsUpdateList(" [update]\n"));
    EXPECT_FALSE(IsUpdateList("[update] \n"));
    EXPECT_FALSE(IsUpdateList("[updates]\n"));
}

// The text mixes cases on purpose: sections out of letter case, a gap in the numbering, a negative
// version and a hexadecimal size.
TEST(UpdateListText, ReadsEntriesInOrderWithCrLfAndCuts) {
    PrivateProfile p;
    p.LoadText(
        "[update]\r\ndown=2\r\ndownurl=http://h/setup\r\ndownsize=4096\r\nstamp=77\r\n"
        "base=http://h/soft\r\nfiles=3\r\nexecs=1\r\n"
        "[file1]\r\nname=ui/a.bmp\r\nver=3\r\npath=ui\r\nsize=10\r\n"
        "[FILE3]\r\nname=" + std::string(40, 'n') + "\r\nver=-1\r\nsize=0x10\r\n"
        "[file4]\r\nname=beyond.count\r\n"
        "[exec1]\r\nname=katoup\r\nver=5\r\nsize=123\r\n");
    UpdateList u = ReadUpdateList(p);
    EXPECT_EQ(u.down, 2);
    EXPECT_EQ(u.downurl, "http://h/setup");
    EXPECT_EQ(u.downsize, 4096);
    EXPECT_EQ(u.stamp, 77);
    EXPECT_EQ(u.base, "http://h/soft");
    ASSERT_EQ(u.files.size(), 2u);  // file2 is missing, file4 beyond the count
    EXPECT_EQ(u.files[0].section, "file1");
    // The folder in the name is kept next to path; reading does not merge the two.
    EXPECT_EQ(u.files[0].name, "ui/a.bmp");
    EXPECT_EQ(u.files[0].ver, 3);
    EXPECT_EQ(u.files[0].path, "ui");
    EXPECT_EQ(u.files[0].size, 10);
    // Reported in lower case although the text says FILE3.
    EXPECT_EQ(u.files[1].section, "file3");
    // The name was 40 characters long and is cut to 35 without dropping the entry.
    EXPECT_EQ(u.files[1].name, std::string(35, 'n'));
    EXPECT_EQ(u.files[1].ver, -1);
    // "0x10" is read as hexadecimal.
    EXPECT_EQ(u.files[1].size, 16);
    ASSERT_EQ(u.execs.size(), 1u);
    EXPECT_EQ(u.execs[0].name, "katoup");
}

// Entries must be found from the sections present, since trying every number up to the count would
// take too long. file2000000000 is within the count and is kept; file01 is not a valid spelling of
// file1.
TEST(UpdateListText, AHugeCountDoesNotLoopOverMissingSections) {
    PrivateProfile p;
    p.LoadText("[update]\nfiles=2147483647\nexecs=-5\n[file2000000000]\nname=b\n[file01]\n"
               "name=x\n[exec1]\nname=y\n[file2]\nname=a\n[file2]\nname=again\n");
    UpdateList u = ReadUpdateList(p);
    ASSERT_EQ(u.files.size(), 2u);
    // Ordered by number, not by place in the text, and of two file2 sections the first counts.
    EXPECT_EQ(u.files[0].name, "a");
    EXPECT_EQ(u.files[1].name, "b");
    // A negative count means no entries, even though exec1 exists.
    EXPECT_TRUE(u.execs.empty());
}

TEST(InstalledState, ReadsZeroWhenMissingAndKeepsWhatItWrites) {
    ScratchDir dir;
    InstalledUpdates state(dir.path() + "update.txt");
    // A file that does not exist reads as zeros, not as an error.
    EXPECT_EQ(state.Down(), 0);
    EXPECT_EQ(state.Stamp(), 0);
    EXPECT_EQ(state.Ver("ui/a.bmp"), 0);

    dir.Write("update.txt", "[update]\r\ndown=3\r\nstamp=1\r\n[ui/a.bmp]\r\nver=2\r\n");
    // The object was built before the file existed, so it has to read it again.
    state.Reload();
    EXPECT_EQ(state.Down(), 3);
    EXPECT_TRUE(state.RecordVer("ui/a.bmp", 4));
    // A negative version is stored as it is, and an unknown name gets a new section at the end.
    EXPECT_TRUE(state.RecordVer("katopc", -2));
    EXPECT_TRUE(state.RecordStamp(9));
    // The file keeps its line ends and never gains a down key of the updater's.
    EXPECT_EQ(dir.Read("update.txt"),
              "[update]\r\ndown=3\r\nstamp=9\r\n[ui/a.bmp]\r\nver=4\r\n\r\n[katopc]\r\nver=-2\r\n");
    // A second object proves the values reached the disk; it also finds the name in other letter
    // case.
    InstalledUpdates again(dir.path() + "update.txt");
    EXPECT_EQ(again.Ver("UI/A.BMP"), 4);
    EXPECT_EQ(again.Stamp(), 9);
    // A name that would break the file's lines, or be read back from elsewhere, is not written.
    for (std::string_view bad : {std::string_view("a]b"), std::string_view("a\nb"),
                                 std::string_view(" \t"), std::string_view(""),
                                 std::string_view("a\0b", 3)})
        EXPECT_FALSE(state.RecordVer(bad, 1)) << bad;
    // Three of the refused names start with "a", so a name cut at the bad character would have
    // been recorded here.
    EXPECT_EQ(state.Ver("a"), 0);
}

}  // namespace
