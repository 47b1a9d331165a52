// Names and folders from the list decide where the updater writes: every case that could
// reach outside the program directory, or onto the updater's own files, is refused.
#include <gtest/gtest.h>

#include "support/updatertest.h"
#include "updater/core/names.h"

namespace {

// The closing slash matters: targets are appended to it directly, and the prefix check below would
// otherwise also accept a neighbour such as /opt/katox.
const std::string kDir = "/opt/kato/";

struct TargetCase {
    const char* name;
    const char* path;
    const char* target;  // nullptr: refused
};

// ParamName drops dots and slashes, so "../katopc" and "katopc" print alike. This is harmless
// because the table below has no name generator and its tests are numbered.
void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << ParamName(c.name) << "_" << ParamName(c.path);
}

class EntryTargetTable : public ::testing::TestWithParam<TargetCase> {};

TEST_P(EntryTargetTable, ResolvesInsideTheProgramDirectoryOrRefuses) {
    const TargetCase& c = GetParam();
    std::optional<EntryTarget> t = ResolveEntryTarget(kDir, c.name, c.path);
    if (!c.target) {
        EXPECT_FALSE(t) << "resolved to " << t->file;
        return;
    }
    ASSERT_TRUE(t);
    EXPECT_EQ(t->file, c.target);
    // Two promises for whoever writes the file: the target begins with the program directory, and
    // folder and local name joined give exactly the full path.
    EXPECT_EQ(t->file.compare(0, kDir.size(), kDir), 0);
    EXPECT_EQ(t->folder + t->local, t->file);
}

// The folder comes only from the second value; a folder in the name is dropped, so "bin/katopc"
// with no path lands in /opt/kato/. The dropped part is still checked, which is why "a/../katopc"
// is refused although its local name is harmless. The updater's own files are matched without
// regard to case after that cut, so "conf/Update.TXT" is refused too, but only directly in the
// program directory: update.txt under docs is an ordinary file.
INSTANTIATE_TEST_SUITE_P(
    Names, EntryTargetTable,
    ::testing::Values(
        TargetCase{"katopc", "", "/opt/kato/katopc"},
        TargetCase{"bin/katopc", "", "/opt/kato/katopc"},              // local part only
        TargetCase{"bin\\katopc", "", "/opt/kato/katopc"},
        TargetCase{"ui/skin.bmp", "ui", "/opt/kato/ui/skin.bmp"},
        TargetCase{"a.bmp", "ui\\small", "/opt/kato/ui/small/a.bmp"},  // either separator
        TargetCase{"a.bmp", "ui/", "/opt/kato/ui/a.bmp"},              // a trailing one is fine
        TargetCase{"..", "", nullptr},
        TargetCase{"../katopc", "", nullptr},
        TargetCase{"a/../katopc", "", nullptr},
        TargetCase{"a\\..\\katopc", "", nullptr},
        TargetCase{"./katopc", "", nullptr},
        TargetCase{"a//katopc", "", nullptr},                          // empty inner component
        TargetCase{"katopc/", "", nullptr},                            // no local name
        TargetCase{"/etc/passwd", "", nullptr},
        TargetCase{"\\windows\\x.dll", "", nullptr},
        TargetCase{"c:x.dll", "", nullptr},
        TargetCase{"x.dll", "c:\\windows", nullptr},
        TargetCase{"x\"y", "", nullptr},
        TargetCase{"x\ty", "", nullptr},
        TargetCase{"x\x7fy", "", nullptr},
        TargetCase{"", "", nullptr},
        TargetCase{"x.dll", "..", nullptr},
        TargetCase{"x.dll", "ui/../..", nullptr},
        TargetCase{"x.dll", "./ui", nullptr},
        TargetCase{"x.dll", "/usr/lib", nullptr},
        TargetCase{"x.dll", "\\\\server\\share", nullptr},
        TargetCase{"x.dll", "ui//a", nullptr},
        TargetCase{"x.dll", "ui\"", nullptr},
        // The updater's own settings, state and list.
        TargetCase{"katoup.txt", "", nullptr},
        TargetCase{"conf/Update.TXT", "", nullptr},
        TargetCase{"newupdate.txt", "", nullptr},
        TargetCase{"update.txt", "docs", "/opt/kato/docs/update.txt"}));

TEST(UpdaterNames, OwnNameIsFoundInAnyCase) {
    EXPECT_TRUE(IsOwnFileName("katoup"));
    EXPECT_TRUE(IsOwnFileName("KatoUp.exe"));
    // The "new_" form and the .exe form count as the updater itself, while the shorter "kato"
    // shows that a shared beginning is not enough.
    EXPECT_TRUE(IsOwnFileName("new_katoup"));
    EXPECT_FALSE(IsOwnFileName("katopc"));
    EXPECT_FALSE(IsOwnFileName("kato"));
}

TEST(UpdaterNames, BareFileNames) {
    for (const char* ok : {"katopc", "run me.sh", "a.b.c"}) EXPECT_TRUE(IsBareFileName(ok)) << ok;
    // Separators of either kind, a drive colon, quotes and control characters all disqualify a
    // name, as do the two dot names. Spaces and several dots inside a name are fine.
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "/katopc", "c:x", "a\"b", "a\nb"})
        EXPECT_FALSE(IsBareFileName(bad)) << bad;
}

TEST(UpdaterNames, AddressKeepsTheNameFromChangingItsMeaning) {
    EXPECT_EQ(EntryAddress("http://h/soft", "katopc"), "http://h/soft/katopc");
    // A backslash becomes a slash and stays a separator; it is not escaped.
    EXPECT_EQ(EntryAddress("http://h/soft", "ui\\a b.bmp"), "http://h/soft/ui/a%20b.bmp");
    // Left as they are, ? and # would end the path and % would start an escape, so a different
    // file would be asked for. Escaping the percent sign itself turns "c%d" into "c%25d".
    EXPECT_EQ(EntryAddress("http://h", "a?b#c%d"), "http://h/a%3Fb%23c%25d");
    // Characters beyond ASCII are escaped byte by byte, here three bytes for one character.
    EXPECT_EQ(EntryAddress("http://h", "\xe5\x8d\x87.txt"), "http://h/%E5%8D%87.txt");
}

}  // namespace
