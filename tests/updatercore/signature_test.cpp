// Which downloads must be signed, and which signatures pass.
#include <gtest/gtest.h>

#include "support/updatertest.h"
#include "updater/core/signature.h"

namespace {

// One row: a downloaded file, its content, the state of any installed file of that name, and
// whether it must be treated as a program.
struct KindCase {
    const char* local_name;
    std::string bytes;
    bool installed_executable;  // an installed file of that name with execute rights
    bool program;
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << ParamName(c.local_name);
}

class FileKindTable : public ::testing::TestWithParam<KindCase> {};

TEST_P(FileKindTable, ProgramsAndLibrariesAreRecognised) {
    const KindCase& c = GetParam();
    ScratchDir dir;
    const std::string download = dir.Write("update/" + std::string(c.local_name), c.bytes);
    // The installed file exists only in cases that ask for it; in the others the third path given
    // to IsProgramFile leads nowhere.
    if (c.installed_executable) dir.Write(c.local_name, "old", 0755);
    EXPECT_EQ(IsProgramFile(c.local_name, download, dir.path() + c.local_name), c.program);
}

// Any one sign is enough: the first bytes, the ending of the name in any case, or execute rights
// on the file being replaced. So readme.txt with an ELF header is a program, and so is katopc
// holding plain data when the installed one is executable. A name like libx.so.1 does not count by
// itself. The empty file and the single "#" check that content shorter than a marker is handled.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FileKindTable,
    ::testing::Values(KindCase{"readme.txt", "plain text", false, false},
                      KindCase{"readme.txt", std::string("\x7f" "ELF\x02\x01", 6), false, true},
                      KindCase{"notes.txt", "#!/bin/sh\necho\n", false, true},
                      KindCase{"start.sh", "echo", false, true},
                      KindCase{"LIB.SO", "data", false, true},
                      KindCase{"setup.exe", "MZ", false, true},
                      KindCase{"codec.dll", "MZ", false, true},
                      KindCase{"run.bat", "@echo off", false, true},
                      KindCase{"libx.so.1", "data", false, false},
                      KindCase{"katopc", "now only data", true, true},
                      KindCase{"empty", "", false, false},
                      KindCase{"one", "#", false, false}));

TEST(PublisherKey, OnlySixtyFourHexDigits) {
    const std::string hex(64, 'a');
    ASSERT_TRUE(ParsePublisherKey(hex));
    EXPECT_EQ((*ParsePublisherKey(hex))[0], 0xaa);
    EXPECT_TRUE(ParsePublisherKey(std::string(64, 'F')));
    EXPECT_FALSE(ParsePublisherKey(""));
    EXPECT_FALSE(ParsePublisherKey(std::string(63, 'a')));
    // 66 is even and would make 33 whole bytes, so this shows that the exact length is checked and
    // not just complete pairs.
    EXPECT_FALSE(ParsePublisherKey(std::string(66, 'a')));
    EXPECT_FALSE(ParsePublisherKey(std::string(63, 'a') + "g"));
    // The length is right at 64, but the leading space is not trimmed away.
    EXPECT_FALSE(ParsePublisherKey(" " + std::string(63, 'a')));
}

// Signatures are made as strings but verified as byte vectors; this copies one into the other,
// zero bytes included.
std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(FileSignature, OnlyTheConfiguredPublishersSignatureOfThisFilePasses) {
    TestPublisher publisher, stranger;
    ScratchDir dir;
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    const std::string content = "\x7f" "ELF the new program";
    const std::string file = dir.Write("katopc", content);
    const std::string empty = dir.Write("empty", "");
    const auto key = ParsePublisherKey(publisher.KeyHex());
    const std::string good = publisher.Sign(content);
    std::string flipped = good;
    // One changed bit keeps the length at 64, so only the signature check itself can refuse it.
    flipped[10] ^= 1;

    EXPECT_TRUE(VerifyFileSignature(key, file, Bytes(good)));
    // An empty file is no special case: it passes with a signature made over no bytes.
    EXPECT_TRUE(VerifyFileSignature(key, empty, Bytes(publisher.Sign(""))));
    EXPECT_FALSE(VerifyFileSignature(key, file, Bytes(flipped)));                    // bad
    EXPECT_FALSE(VerifyFileSignature(key, file, {}));                                // missing
    EXPECT_FALSE(VerifyFileSignature(key, file, Bytes(stranger.Sign(content))));     // other key
    // With no key configured nothing passes, not even a signature that is good under the
    // publisher's key.
    EXPECT_FALSE(VerifyFileSignature(std::nullopt, file, Bytes(good)));              // no key
    EXPECT_FALSE(VerifyFileSignature(key, file, Bytes(good.substr(0, 63))));         // short
    EXPECT_FALSE(VerifyFileSignature(key, file, Bytes(good + "x")));                 // long
    // A genuine signature by the right publisher, but over other content, so a signature cannot be
    // moved from one file to another.
    EXPECT_FALSE(VerifyFileSignature(key, file, Bytes(publisher.Sign(content + "x"))));
    EXPECT_FALSE(VerifyFileSignature(key, dir.path() + "missing", Bytes(good)));
}

}  // namespace
