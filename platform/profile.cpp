/*
 * Reads and edits INI text. Reading turns the whole text into a list of sections with their keys,
 * which lookups then scan in file order, so the first match wins; the free reading functions load
 * the file afresh instead of keeping it. Writing does not go through that list: it works on the
 * file's raw lines, finds the one to change with the same line parser, and replaces the file only
 * when something changed. Both paths share the parser and the name comparison, so a change to
 * either alters both what is read and what is overwritten.
 */
#include "platform/profile.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

bool IsProfileSpace(char c) {
    // 0x1a is the old end-of-file mark, which the profile reader treats as a blank.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x1a;
}

// Returns a view into the caller's text, so the result lives only as long as that text; all blanks
// give an empty view.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsProfileSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsProfileSpace(s.back())) s.remove_suffix(1);
    return s;
}

char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

// Takes off one pair at most, and only when both ends are the same quote. A lone quote fails the
// length test, which also keeps size - 2 from wrapping.
std::string StripQuotes(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return std::string(v.substr(1, v.size() - 2));
    return std::string(v);
}

std::string DefaultText(std::string_view d) {
    // The profile reader cuts trailing blanks of the default (blanks only, not tabs).
    while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
    return std::string(d);
}

// One line of a profile file as the reader sees it.
struct ParsedLine {
    enum Kind { kOther, kSection, kKey } kind = kOther;
    std::string_view name;                  // section or key name, trimmed
    std::optional<std::string_view> value;  // trimmed; none without '='
};

// The views in the result point into raw, so the line must outlive them. Blank and comment lines
// come back as kOther.
ParsedLine ParseLine(std::string_view raw) {
    ParsedLine out;
    std::string_view line = Trim(raw);
    if (line.empty()) return out;
    if (line.front() == '[') {
        // The last bracket ends the name, so [a]b] names the section a]b; text after that bracket
        // is ignored.
        size_t close = line.rfind(']');
        if (close != std::string_view::npos && close > 0) {
            out.kind = ParsedLine::kSection;
            out.name = line.substr(1, close - 1);
            return out;
        }
        // A header without its bracket falls through and reads as a key line.
    }
    if (line.front() == ';') return out;  // comment
    // The first '=' splits the line, so a=b=c gives the key a with the value b=c; a ';' further
    // along stays part of the value.
    size_t eq = line.find('=');
    out.kind = ParsedLine::kKey;
    if (eq == std::string_view::npos) {
        out.name = line;
    } else {
        out.name = Trim(line.substr(0, eq));
        out.value = Trim(line.substr(eq + 1));
    }
    return out;
}

// A final line break starts no extra line: "a\n" gives one line, "a\n\nb" three. The writer counts
// on this, as it puts a line ending after each line.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

std::string_view SkipBom(std::string_view text) {
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        text.remove_prefix(3);
    return text;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

}  // namespace

bool PrivateProfile::Load(const std::string& path) {
    std::string text;
    if (!ReadWholeFile(path, text)) {
        sections_.clear();
        return false;
    }
    LoadText(text);
    return true;
}

// Names and values are copied out of the views, so text may be destroyed once this returns, as
// Load's local string is.
void PrivateProfile::LoadText(std::string_view text) {
    sections_.clear();
    // Keys before the first header belong to a section with an empty name.
    sections_.push_back(Section{});
    for (std::string_view raw : SplitLines(SkipBom(text))) {
        ParsedLine p = ParseLine(raw);
        if (p.kind == ParsedLine::kSection) {
            sections_.push_back(Section{std::string(p.name), {}});
        } else if (p.kind == ParsedLine::kKey) {
            Key k{std::string(p.name), std::nullopt};
            if (p.value) k.value = std::string(*p.value);
            sections_.back().keys.push_back(std::move(k));
        }
    }
    // The unnamed section stays only when it holds keys, so that SectionNames does not report a
    // section the file never had.
    if (sections_.front().keys.empty()) sections_.erase(sections_.begin());
}

const PrivateProfile::Section* PrivateProfile::FindSection(std::string_view section) const {
    std::string_view want = Trim(section);
    for (const Section& s : sections_)
        if (SameName(s.name, want)) return &s;
    return nullptr;
}

const PrivateProfile::Key* PrivateProfile::Find(std::string_view section,
                                                std::string_view key) const {
    // Only the first section of a repeated name is searched, as the profile functions do.
    const Section* s = FindSection(section);
    if (!s) return nullptr;
    std::string_view want = Trim(key);
    for (const Key& k : s->keys)
        if (SameName(k.name, want)) return &k;
    return nullptr;
}

std::string PrivateProfile::GetString(std::string_view section, std::string_view key,
                                      std::string_view default_value) const {
    const Key* k = Find(section, key);
    // A first match without '=' gives the default even when a later duplicate has a value, since
    // Find stops there; HasKey is still true for it.
    if (!k || !k->value) return DefaultText(default_value);
    return StripQuotes(*k->value);
}

int32_t PrivateProfile::GetInt(std::string_view section, std::string_view key,
                               int32_t default_value) const {
    const Key* k = Find(section, key);
    if (!k || !k->value) return default_value;
    std::string v = StripQuotes(*k->value);
    // Tested after the quotes are gone, so a quoted empty value gives the default, while text
    // without digits, such as xyz, is parsed and gives 0.
    if (v.empty()) return default_value;
    // Cut before parsing: after 29 leading zeros a 7 is never seen, and the result is 0.
    if (v.size() > kProfileIntChars) v.resize(kProfileIntChars);
    return ProfileParseInt(v);
}

bool PrivateProfile::HasKey(std::string_view section, std::string_view key) const {
    return Find(section, key) != nullptr;
}

std::vector<std::string> PrivateProfile::SectionNames() const {
    std::vector<std::string> out;
    for (const Section& s : sections_) out.push_back(s.name);
    return out;
}

std::vector<std::string> PrivateProfile::KeyNames(std::string_view section) const {
    std::vector<std::string> out;
    if (const Section* s = FindSection(section))
        for (const Key& k : s->keys) out.push_back(k.name);
    return out;
}

int32_t ProfileParseInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint32_t base = 10;
    // The sign comes before the prefix: -0x10 sets base 16, skips to the 10, totals 16 and is
    // negated to -16. A lone 0 has no second character and stays decimal.
    if (i + 1 < text.size() && text[i] == '0') {
        char p = text[i + 1];
        if (p == 'x' || p == 'X') base = 16;
        if (p == 'o' || p == 'O') base = 8;
        if (p == 'b' || p == 'B') base = 2;
        if (base != 10) i += 2;
    }
    uint32_t total = 0;  // wraps like the 32-bit reader
    for (; i < text.size(); ++i) {
        char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            break;
        // Hex letters get a digit value in any base, so this test is what ends 12ab at 12 in
        // decimal and 0b102 at 2 in binary.
        if (digit >= base) break;
        total = total * base + digit;
    }
    // Unsigned arithmetic wraps where signed overflow would be undefined: 4294967295 comes out as
    // -1, and -4294967295 as 1.
    if (negative) total = 0u - total;
    return static_cast<int32_t>(total);
}

std::string ProfileGetString(std::string_view section, std::string_view key,
                             std::string_view default_value, const std::string& path) {
    PrivateProfile p;
    // The result needs no check: a failed load leaves the profile empty, and the lookup then gives
    // the default.
    p.Load(path);
    return p.GetString(section, key, default_value);
}

size_t ProfileGetString(std::string_view section, std::string_view key,
                        std::string_view default_value, char* out, size_t size,
                        const std::string& path) {
    if (!out || size == 0) return 0;
    std::string v = ProfileGetString(section, key, default_value, path);
    // One place is kept for the NUL: hello into a buffer of 4 copies 3 characters, hel. The size -
    // 1 cannot wrap, since 0 has returned above.
    size_t n = v.size() < size - 1 ? v.size() : size - 1;
    memcpy(out, v.data(), n);
    out[n] = '\0';
    return n;
}

int32_t ProfileGetInt(std::string_view section, std::string_view key, int32_t default_value,
                      const std::string& path) {
    PrivateProfile p;
    p.Load(path);
    return p.GetInt(section, key, default_value);
}

namespace {

bool HasLineBreak(std::string_view s) {
    return s.find('\n') != std::string_view::npos || s.find('\r') != std::string_view::npos;
}

bool WriteFileReplacing(const std::string& path, const std::string& text) {
    // Beside the target, so that rename stays within one file system; the process id keeps two
    // processes from sharing one temporary file.
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    FILE* f = fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // The calls stand left of && so that the file is flushed and closed even after a failed write;
    // rename runs only when all of it succeeded.
    ok = (fflush(f) == 0) && ok;
    ok = (fclose(f) == 0) && ok;
    if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(tmp.c_str());
    return ok;
}

}  // namespace

bool ProfileWriteString(const char* section, const char* key, const char* value,
                        const std::string& path) {
    if (!section) return false;
    std::string_view sec = Trim(section);
    if (HasLineBreak(sec) || sec.find(']') != std::string_view::npos) return false;
    std::string_view k;
    if (key) {
        k = Trim(key);
        if (k.empty() || HasLineBreak(k) || k.find('=') != std::string_view::npos ||
            k.front() == '[' || k.front() == ';')
            return false;
    }
    std::string_view val;
    if (key && value) {
        val = value;
        while (!val.empty() && IsProfileSpace(val.front())) val.remove_prefix(1);
        if (HasLineBreak(val)) return false;
    }

    std::string text;
    bool existed = ReadWholeFile(path, text);
    if (!existed && (!key || !value)) return true;  // nothing to delete
    std::string_view body = SkipBom(text);
    std::string bom = text.substr(0, text.size() - body.size());
    // One ending serves the whole output: CRLF when the text has one anywhere, else LF, which a
    // new file gets too.
    std::string eol = body.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    std::vector<std::string> lines;
    for (std::string_view l : SplitLines(body)) lines.emplace_back(l);

    // Index the sections: header line, and the line after the section's last line.
    struct Span {
        size_t header, end;
        bool match;
    };
    // In file order. For the lines [a], x=1, a blank and [b] the spans are 0 to 3 and 3 to 4;
    // lines before the first header belong to none.
    std::vector<Span> spans;
    for (size_t i = 0; i < lines.size(); ++i) {
        ParsedLine p = ParseLine(lines[i]);
        if (p.kind != ParsedLine::kSection) continue;
        if (!spans.empty()) spans.back().end = i;
        spans.push_back(Span{i, lines.size(), SameName(p.name, sec)});
    }

    auto find_key = [&](const Span& s) -> std::optional<size_t> {
        for (size_t i = s.header + 1; i < s.end; ++i) {
            ParsedLine p = ParseLine(lines[i]);
            if (p.kind == ParsedLine::kKey && SameName(p.name, k)) return i;
        }
        return std::nullopt;
    };

    bool changed = false;
    if (!key) {
        // Delete every section of that name, last first so earlier indexes stay valid.
        for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
            if (!it->match) continue;
            lines.erase(lines.begin() + static_cast<ptrdiff_t>(it->header),
                        lines.begin() + static_cast<ptrdiff_t>(it->end));
            changed = true;
        }
    } else if (!value) {
        // Goes on to the next section of that name when one lacks the key, and stops after one
        // deletion, as the erase makes the stored indexes stale.
        for (const Span& s : spans) {
            if (!s.match) continue;
            if (auto at = find_key(s)) {
                lines.erase(lines.begin() + static_cast<ptrdiff_t>(*at));
                changed = true;
                break;
            }
        }
    } else {
        std::string entry = std::string(k) + "=" + std::string(val);
        const Span* first = nullptr;
        for (const Span& s : spans)
            if (s.match) {
                first = &s;
                break;
            }
        if (first) {
            if (auto at = find_key(*first)) {
                // Keep the key's own spelling; replace only its value.
                ParsedLine p = ParseLine(lines[*at]);
                // Built as a separate string because p.name points into the line about to be
                // overwritten.
                std::string replaced = std::string(p.name) + "=" + std::string(val);
                if (p.value && *p.value == val) return true;
                lines[*at] = replaced;
            } else {
                // Steps back over blank lines at the section's end, so the key joins the others
                // and the gap before the next header stays: in the spans example above, insert
                // goes from 3 to 2.
                size_t insert = first->end;
                while (insert > first->header + 1 && Trim(lines[insert - 1]).empty()) --insert;
                lines.insert(lines.begin() + static_cast<ptrdiff_t>(insert), entry);
            }
        } else {
            if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
            lines.push_back("[" + std::string(sec) + "]");
            lines.push_back(entry);
        }
        changed = true;
    }
    if (!changed) return true;

    std::string out = bom;
    for (const std::string& l : lines) {
        out += l;
        out += eol;
    }
    return WriteFileReplacing(path, out);
}
