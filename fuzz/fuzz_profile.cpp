// The private-profile reader and writer on arbitrary file contents: the settings, skin layout
// and update files of every program are read with it. Whatever the file holds, the file and
// text readers agree, the fixed-buffer read is a cut of the whole value, and an integer is the
// integer reader's reading of the value; a write that succeeds reads back, and every other
// section's and key's value stays as it was.
//
// Input: u16 length of the file, the file's bytes, then u8 the write (0 set a value, 1 delete
// the key, 2 delete the section, 3 no write) and three NUL-separated texts: section, key, value.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/support/check.h"
#include "fuzz/support/scratchdir.h"
#include "platform/profile.h"
#include "proto/bytes.h"

namespace {

// A default no file can hold: a value read back equal to it means "missing".
constexpr std::string_view kMissing = "\x01missing";

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x1a;
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
    return s;
}

bool SameName(std::string_view a, std::string_view b) {
    a = Trimmed(a);
    b = Trimmed(b);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// Every value the profile answers for, under the names the reader lists.
struct Reading {
    std::string section, key, value;
};
std::vector<Reading> ReadAll(const PrivateProfile& p) {
    std::vector<Reading> out;
    std::vector<std::string> seen;
    for (const std::string& section : p.SectionNames()) {
        bool repeated = false;
        for (const std::string& s : seen) repeated = repeated || SameName(s, section);
        if (repeated) continue;  // only the first of a repeated name answers
        seen.push_back(section);
        for (const std::string& key : p.KeyNames(section))
            out.push_back({section, key, p.GetString(section, key, kMissing)});
    }
    return out;
}

bool WriteFile(const std::string& path, std::string_view text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = FuzzScratchDir("profile") + "/settings.txt";
    ByteReader in(data, size);
    const uint16_t want = in.U16();
    if (!in.ok()) return 0;
    const size_t length = want < in.remaining() ? want : in.remaining();
    const std::string text(reinterpret_cast<const char*>(in.cursor()), length);
    in.Skip(length);
    const uint8_t op = in.U8();
    std::string rest(reinterpret_cast<const char*>(in.cursor()), in.remaining());
    std::string names[3];
    for (std::string& n : names) {
        const size_t nul = rest.find('\0');
        n = rest.substr(0, nul);
        rest = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
    }
    const std::string& section = names[0];
    const std::string& key = names[1];
    const std::string& value = names[2];

    if (!WriteFile(path, text)) std::abort();
    PrivateProfile from_text;
    from_text.LoadText(text);
    PrivateProfile from_file;
    FUZZ_CHECK(from_file.Load(path));
    const std::vector<Reading> before = ReadAll(from_text);
    for (const Reading& r : before) {
        FUZZ_CHECK(from_file.GetString(r.section, r.key, kMissing) == r.value);
        const int32_t number = from_text.GetInt(r.section, r.key, 12345);
        if (!r.value.empty() && r.value != kMissing) {
            const std::string cut = r.value.substr(0, kProfileIntChars);
            FUZZ_CHECK(number == ProfileParseInt(cut));
        }
    }

    // The asked names, through the path readers and the fixed buffer.
    const std::string whole = ProfileGetString(section, key, "dflt ", path);
    FUZZ_CHECK(whole == from_text.GetString(section, key, "dflt "));
    FUZZ_CHECK(ProfileGetInt(section, key, -7, path) == from_text.GetInt(section, key, -7));
    char buffer[16];
    const size_t n = ProfileGetString(section, key, "dflt ", buffer, sizeof buffer, path);
    FUZZ_CHECK(n < sizeof buffer && buffer[n] == '\0' &&
               n == std::min(whole.size(), sizeof buffer - 1));
    FUZZ_CHECK(std::memcmp(buffer, whole.data(), n) == 0);

    if (op % 4 == 3) return 0;
    const char* key_arg = op % 4 == 2 ? nullptr : key.c_str();
    const char* value_arg = op % 4 == 0 ? value.c_str() : nullptr;
    if (!ProfileWriteString(section.c_str(), key_arg, value_arg, path)) return 0;
    PrivateProfile after;
    FUZZ_CHECK(after.Load(path));
    // Keys above the first header sit in a section without a name, which no write can name.
    if (Trimmed(section).empty()) return 0;

    std::string_view written = value;
    while (!written.empty() && Blank(written.front())) written.remove_prefix(1);
    written = Trimmed(written);
    std::string expected(written);
    if (expected.size() >= 2 && (expected.front() == '"' || expected.front() == '\'') &&
        expected.back() == expected.front())
        expected = expected.substr(1, expected.size() - 2);
    if (key_arg && value_arg) FUZZ_CHECK(after.GetString(section, key, kMissing) == expected);
    if (!key_arg) FUZZ_CHECK(after.KeyNames(section).empty() && !after.HasKey(section, key));

    for (const Reading& r : before) {
        const bool touched = SameName(r.section, section) && (!key_arg || SameName(r.key, key));
        if (touched) continue;
        FUZZ_CHECK(after.GetString(r.section, r.key, kMissing) == r.value);
    }
    return 0;
}
