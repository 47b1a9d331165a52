/*
 * Checks lookups of translated phrases. A tab-separated file gives each key three texts, at index
 * 0, 1 and 2, with English last; load_lang turns it into a bank, and get_lang answers from that
 * bank, falling back to the English text and then to the key. Returned pointers are held across
 * later lookups and threads, so addresses are compared as well as words. FormatSignature reduces a
 * printf format to the arguments it takes, which decides whether a translation may stand in for
 * the English.
 */
#include "common/phrasebank.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A language file written into a fresh temporary folder, removed with the fixture.
class LangFileTest : public ::testing::Test {
protected:
    // mkdtemp writes the final name over the X's, so the template has to be a writable array.
    void SetUp() override {
        char tmpl[] = "/tmp/kato_phrasebank_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // rmdir removes only an empty folder, so the files have to go first.
        for (auto& f : files_) unlink(f.c_str());
        rmdir(dir_.c_str());
    }
    std::string Write(const std::string& name, const std::string& contents) {
        std::string path = dir_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path reaches load_lang.
        std::ofstream(path, std::ios::binary) << contents;
        files_.push_back(path);
        return path;
    }
    std::string dir_;
    std::vector<std::string> files_;
};

// Mixes a byte order mark, CRLF and LF endings, a comment, blank lines and a key with a space. Of
// all these lines only the repeated key counts as a problem.
const char kSample[] =
    "\xEF\xBB\xBF# sample\r\n"
    "kpc_msg_1\t\xE6\x8F\x90\xE7\xA4\xBA\t\xE6\x8F\x90\xE7\xA4\xBA\tNotice\r\n"
    "\n"
    "   \n"
    "kpc_fmt_enter\t%s \xE8\xBF\x9B\xE5\x85\xA5\t%s \xE9\x80\xB2\xE5\x85\xA5\t%s entered\n"
    "meeting room\tzh room\ttw room\tMeeting rooms\n"
    "kpc_msg_1\tsecond\tsecond\tsecond\n";

struct LookupCase {
    bool file_present;
    const char* key;
    int index;
    const char* expected;
};

TEST_F(LangFileTest, LookupAlwaysGivesAStableText) {
    std::string present = Write("katopc.txt", kSample);
    std::string missing = dir_ + "/absent.txt";
    const LookupCase cases[] = {
        {true, "kpc_msg_1", 0, "\xE6\x8F\x90\xE7\xA4\xBA"},
        {true, "kpc_msg_1", 1, "\xE6\x8F\x90\xE7\xA4\xBA"},
        {true, "kpc_msg_1", 2, "Notice"},  // the first line of a repeated key counts
        {true, "kpc_msg_1", 7, "kpc_msg_1"},
        {true, "kpc_msg_1", -1, "kpc_msg_1"},
        {true, "meeting room", 2, "Meeting rooms"},
        {true, "no_such_key", 0, "no_such_key"},
        {true, "no_such_key", 1, "no_such_key"},
        {true, "no_such_key", 2, "no_such_key"},
        {true, "no_such_key", 7, "no_such_key"},
        {true, "100%_done", 2, "100_done"},  // a key is never handed out with '%'
        {false, "kpc_msg_1", 0, "kpc_msg_1"},
        {false, "kpc_msg_1", 1, "kpc_msg_1"},
        {false, "kpc_msg_1", 2, "kpc_msg_1"},
        {false, "kpc_msg_1", 7, "kpc_msg_1"},
        {false, "no_such_key", 2, "no_such_key"},
    };
    LanguageFile* with_file = load_lang(present.c_str());
    LanguageFile* without_file = load_lang(missing.c_str());
    ASSERT_NE(with_file, nullptr);
    ASSERT_NE(without_file, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " index " + std::to_string(c.index) +
                     (c.file_present ? " with file" : " without file"));
        LanguageFile* bank = c.file_present ? with_file : without_file;
        // The key lives in a buffer that is overwritten: the text must not depend on it.
        char key[64];
        snprintf(key, sizeof key, "%s", c.key);
        const char* first = get_lang(bank, key, c.index);
        memset(key, 'x', sizeof key - 1);
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(first, c.expected);
        snprintf(key, sizeof key, "%s", c.key);
        EXPECT_EQ(get_lang(bank, key, c.index), first);
        // Asks for 200 keys the file lacks, so that a bank which stores its fallback texts has to
        // make room for them. If stored texts moved when the storage grew, first would dangle
        // before the check below.
        for (int i = 0; i < 200; ++i) get_lang(bank, ("filler" + std::to_string(i)).c_str(), 0);
        EXPECT_STREQ(first, c.expected);
    }
    EXPECT_EQ(lang_problems(with_file).size(), 1u);  // the repeated key
    // The missing file is the one problem here; the lookups of unknown keys above add none.
    EXPECT_EQ(lang_problems(without_file).size(), 1u);
    free_lang(with_file);
    free_lang(without_file);
}

TEST(PhraseBank, NullHandleAndNullKeyAreAnswered) {
    EXPECT_STREQ(get_lang(nullptr, "kpc_msg_1", 0), "kpc_msg_1");
    EXPECT_EQ(get_lang(nullptr, "kpc_msg_1", 0), get_lang(nullptr, "kpc_msg_1", 2));
    LanguageFile* bank = load_lang(nullptr);
    ASSERT_NE(bank, nullptr);
    EXPECT_STREQ(get_lang(bank, nullptr, 0), "");
    free_lang(bank);
    free_lang(nullptr);
}

TEST_F(LangFileTest, EscapesCommentsAndMissingTranslations) {
    std::string path = Write("lang.txt",
                             "#commented\tout\tout\tout\n"
                             "esc\tone\\ntwo\ta\\tb\tback\\\\slash \\q \\\\n\n"
                             "only_english\t\t\tEnglish only\n"
                             "no_texts\n"
                             "bad_utf8\tok\t\xC3\x28\tfine\n");
    LanguageFile* bank = load_lang(path.c_str());
    EXPECT_STREQ(get_lang(bank, "#commented", 2), "#commented");
    EXPECT_STREQ(get_lang(bank, "esc", 0), "one\ntwo");
    EXPECT_STREQ(get_lang(bank, "esc", 1), "a\tb");
    // After C++ escaping the file holds back\\slash \q \\n. A double backslash becomes one, the
    // unknown \q stays as written, and in \\n the pair is used up first, which leaves a backslash
    // and the letter n instead of a line break.
    EXPECT_STREQ(get_lang(bank, "esc", 2), "back\\slash \\q \\n");
    // Empty columns count as missing, so index 0 and 1 borrow the English text; no_texts has no
    // English either and ends at its key.
    EXPECT_STREQ(get_lang(bank, "only_english", 0), "English only");
    EXPECT_STREQ(get_lang(bank, "only_english", 1), "English only");
    EXPECT_STREQ(get_lang(bank, "no_texts", 0), "no_texts");
    // C3 opens a two-byte sequence that 28 cannot continue, so C3 alone becomes U+FFFD (EF BF BD)
    // and 28 stays as a bracket.
    EXPECT_STREQ(get_lang(bank, "bad_utf8", 1), "\xEF\xBF\xBD(");
    EXPECT_EQ(lang_problems(bank).size(), 6u);
    free_lang(bank);
}

// Each line: key, then the three texts; the callers pass the English text's arguments.
TEST_F(LangFileTest, FormatTextsThatDoNotMatchTheEnglishFallBack) {
    // English is the reference because callers pass the arguments it needs. In the row "type", %d
    // A would read a string argument as a number, so index 0 gives %s C; in "swap" the right
    // conversions stand in the wrong order. Where the English itself is unusable, as in "en_n",
    // each index gives the key.
    struct FormatCase {
        const char* line;
        const char* key;
        const char* expected[kLangCount];
    };
    const FormatCase cases[] = {
        {"ok\t%s A\t%s B\t%s C", "ok", {"%s A", "%s B", "%s C"}},
        {"type\t%d A\t%s B\t%s C", "type", {"%s C", "%s B", "%s C"}},
        {"write\t%s%n A\t%s B\t%s C", "write", {"%s C", "%s B", "%s C"}},
        {"more\t%s %s A\t%s B\t%s C", "more", {"%s C", "%s B", "%s C"}},
        {"fewer\tA\t%s B\t%s C", "fewer", {"%s C", "%s B", "%s C"}},
        {"star\t%*d A\t%d B\t%d C", "star", {"%d C", "%d B", "%d C"}},
        {"pos\t%1$s A\t%s B\t%s C", "pos", {"%s C", "%s B", "%s C"}},
        {"flags\t%-5d A\t%05u B\t%x C", "flags", {"%-5d A", "%05u B", "%x C"}},
        {"pct\t100%% A\t100%% B\t100%% C", "pct", {"100%% A", "100%% B", "100%% C"}},
        {"en_n\t%s A\t%s B\t%s%n C", "en_n", {"en_n", "en_n", "en_n"}},
        {"en_bad\t50% A\t50% B\t50%", "en_bad", {"en_bad", "en_bad", "en_bad"}},
        {"two\t%s %d A\t%s %d B\t%s %d C", "two", {"%s %d A", "%s %d B", "%s %d C"}},
        {"swap\t%d %s A\t%s %d B\t%s %d C", "swap", {"%s %d C", "%s %d B", "%s %d C"}},
    };
    std::string text;
    for (const auto& c : cases) text += std::string(c.line) + "\n";
    LanguageFile* bank = load_lang(Write("fmt.txt", text).c_str());
    for (const auto& c : cases) {
        for (int lang = 0; lang < kLangCount; ++lang) {
            SCOPED_TRACE(std::string(c.key) + " index " + std::to_string(lang));
            const char* got = get_lang(bank, c.key, lang);
            EXPECT_STREQ(got, c.expected[lang]);
            std::string english_signature, signature;
            // Holds for each row, fallback or not: the text handed out takes the same arguments as
            // the one at index 2. A key used as fallback has no percent sign, so its signature is
            // empty.
            ASSERT_TRUE(FormatSignature(get_lang(bank, c.key, 2), english_signature));
            ASSERT_TRUE(FormatSignature(got, signature));
            EXPECT_EQ(signature, english_signature);
        }
    }
    free_lang(bank);
}

TEST(PhraseBank, FormatSignatures) {
    // The signature has one letter per argument, in order, for the type really passed. %hhd and
    // %hu give i like %d, since short types are promoted to int, while %ld gives l and %lld gives
    // L. Flags, width and precision leave no mark, and %% takes no argument.
    struct SigCase {
        const char* format;
        bool ok;
        const char* signature;
    };
    const SigCase cases[] = {
        {"plain text", true, ""},
        {"100%%", true, ""},
        {"%s joined", true, "s"},
        {"%d %i %u %x %X %o %c %hhd %hu", true, "iiiiiiiii"},
        {"%ld %lld %zu %jd %td", true, "lLzjt"},
        {"%-08.3f %e %g %Lf", true, "fffF"},
        {"%p %ls %lc", true, "pSC"},
        {"%02d:%02d:%02d %s", true, "iiis"},
        {"%n", false, ""},
        {"%hn", false, ""},
        {"%*d", false, ""},
        {"%.*s", false, ""},
        {"%1$s", false, ""},
        {"50%", false, ""},
        {"%y", false, ""},
        {"%Ld", false, ""},
        {"%lls", false, ""},
        {"%m", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        std::string signature;
        EXPECT_EQ(FormatSignature(c.format, signature), c.ok);
        if (c.ok) {
            EXPECT_EQ(signature, c.signature);
        }
    }
}

TEST(PhraseBank, LanguageIndexTakesOnlyZeroToTwo) {
    // The index outlives the test, so it is saved here and put back at the end.
    int saved = CurrentLangIndex();
    EXPECT_TRUE(SetCurrentLangIndex(1));
    EXPECT_EQ(CurrentLangIndex(), 1);
    EXPECT_FALSE(SetCurrentLangIndex(3));
    EXPECT_FALSE(SetCurrentLangIndex(-1));
    EXPECT_EQ(CurrentLangIndex(), 1);
    SetCurrentLangIndex(saved);
}

// Lookups of present and missing keys from several threads at once; run under
// ThreadSanitizer too. Every thread must see the same pointer for the same key and index.
TEST_F(LangFileTest, ConcurrentLookups) {
    std::string text;
    constexpr int kKeys = 64;
    for (int k = 0; k < kKeys; ++k)
        text += "key" + std::to_string(k) + "\tzh" + std::to_string(k) + "\ttw" +
                std::to_string(k) + "\ten" + std::to_string(k) + "\n";
    LanguageFile* bank = load_lang(Write("many.txt", text).c_str());
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    // [thread][key][index 0..3], index 3 standing for an out-of-range index
    std::vector<std::vector<const char*>> seen(kThreads,
                                               std::vector<const char*>(2 * kKeys * 4, nullptr));
    std::atomic<int> failures{0};
    // Holds the threads back until all eight exist, so that their first lookups of missing keys
    // run against each other.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int r = 0; r < kRounds; ++r) {
                for (int k = 0; k < 2 * kKeys; ++k) {
                    // The second half of the keys is missing from the file.
                    std::string key = (k < kKeys ? "key" : "gone") + std::to_string(k % kKeys);
                    for (int i = 0; i < 4; ++i) {
                        int index = i < 3 ? i : 7;
                        const char* p = get_lang(bank, key.c_str(), index);
                        // Each thread writes only its own row of seen, sized beforehand, so the
                        // test adds no race of its own. The first round fills a slot and the other
                        // 199 must return the same address.
                        const char*& slot = seen[t][k * 4 + i];
                        if (!slot) slot = p;
                        if (p != slot || !p) failures++;
                    }
                }
                SetCurrentLangIndex(r % 3);
                // Another thread may have set the index in between, so only its range can be
                // checked.
                if (CurrentLangIndex() > 2) failures++;
            }
        });
    }
    go = true;
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
    // Slots are k * 4 + i: key5 at index 1 is slot 21. Missing keys start at k = 64, so gone5 is k
    // = 69, slot 276. Slot 23 holds the answer for index 7.
    EXPECT_STREQ(seen[0][5 * 4 + 1], "tw5");
    EXPECT_STREQ(seen[0][(kKeys + 5) * 4 + 0], "gone5");
    EXPECT_STREQ(seen[0][5 * 4 + 3], "key5");
    free_lang(bank);
    // Each thread ends with r = 199, and 199 % 3 is 1, so the index stands at 1 until it is reset
    // here.
    SetCurrentLangIndex(kLangEnglish);
}

}  // namespace
