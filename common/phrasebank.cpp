/*
 * Turns a tab-separated text file into a keyed bank and answers lookups with C strings owned by
 * that bank. load_lang reads the file into memory and passes its entry lines to AddLine, which
 * unescapes the texts, repairs their encoding and uses FormatSignature to hold the translations to
 * the English arguments. After loading the entries no longer change, so get_lang reads them
 * without a lock and turns to the mutex-guarded Fallback for a missing key or a bad index. The
 * current language index is separate process-wide state: get_lang does not consult it, callers
 * pass it in.
 */
#include "common/phrasebank.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/debuglog.h"

namespace {

// A language file larger than this is not a language file.
constexpr std::streamoff kMaxFileSize = 16 * 1024 * 1024;
// Fallback texts made for missing keys are kept per bank; both limits keep a caller that
// invents keys from growing the bank without end.
constexpr size_t kMaxFallbackTexts = 8192;
constexpr size_t kMaxKeyLength = 1024;

// Has static storage, so the pointer outlives every bank. It is the answer when there is no key or
// no fallback text can be stored.
const char kEmptyText[] = "";

// Together with std::equal_to<> this lets find take a string_view, so a lookup builds no temporary
// std::string.
struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

template <typename V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// Wording for problem messages; the order must follow the kLang index constants.
const char* const kLangNames[kLangCount] = {"Simplified Chinese", "Traditional Chinese", "English"};

std::atomic<int> g_lang_index{kLangEnglish};

// The text a key stands for when nothing better exists: the key, without '%' so that it is
// harmless as a format.
std::string SafeKeyText(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (char c : key)
        if (c != '%') out.push_back(c);
    return out;
}

// Works left to right and consumes both characters of an escape, so two backslashes followed by n
// give one backslash and the letter n, not a line break. A lone backslash at the end is kept.
std::string Unescape(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 1 < in.size()) {
            char next = in[i + 1];
            if (next == 'n' || next == 't' || next == '\\') {
                out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : '\\');
                ++i;
                continue;
            }
        }
        out.push_back(in[i]);
    }
    return out;
}

// Replaces every malformed UTF-8 sequence by U+FFFD; true when something was replaced.
bool RepairUtf8(std::string& text) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    bool changed = false;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Stays 0 for a byte that cannot start a sequence: a continuation byte, 0xC0 or 0xC1
        // (which could only begin overlong forms), or anything above 0xF4.
        size_t len = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            len = 1;
            cp = c;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        }
        // The length is tested before the loop, so a sequence cut off at the end of the text is
        // never read past it.
        bool ok = len > 0 && i + len <= n;
        // Each continuation byte adds six bits: E4 BD A0 starts as 4, becomes 0x13D and ends as
        // 0x4F60.
        for (size_t k = 1; ok && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The lead byte alone does not rule these out: E0 80 80 decodes to 0, which is overlong,
        // and ED A0 80 to the surrogate 0xD800.
        if (ok && len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok && len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ok = false;
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            out.append(kReplacement);
            changed = true;
            // Skips one byte only, so a valid character right after a broken one survives. A
            // three-byte character that lost its last byte gives two replacement marks.
            ++i;
        }
    }
    if (changed) text.swap(out);
    return changed;
}

}  // namespace

struct LanguageFile {
    struct Entry {
        // AddLine fills every slot, putting the English text or the key where a text is missing or
        // refused, so get_lang needs no second choice for a present key.
        std::string text[kLangCount];
    };
    // Filled by load_lang before the handle is handed out, read-only afterwards, so lookups
    // of present keys need no lock.
    StringMap<Entry> entries;
    std::vector<std::string> problems;

    // Texts made on demand for missing keys and bad indexes; guarded by fallback_lock.
    // Map nodes never move, so their texts stay valid until the bank is freed.
    std::mutex fallback_lock;
    StringMap<std::string> fallbacks;

    void Problem(size_t line, const std::string& what) {
        std::string text = line ? "line " + std::to_string(line) + ": " + what : what;
        DebugLog("language file: %s\n", text.c_str());
        problems.push_back(std::move(text));
    }

    // Makes the text for a key once and returns the same pointer on later calls. A null or
    // overlong key, or a new key when the map is full, gets the empty text; keys already stored
    // are still found when it is full.
    const char* Fallback(const char* key) {
        if (!key) return kEmptyText;
        // Looks one byte beyond the limit, enough to tell a key of exactly 1024 bytes from a
        // longer one without scanning all of it.
        size_t len = strnlen(key, kMaxKeyLength + 1);
        if (len > kMaxKeyLength) return kEmptyText;
        std::string_view k(key, len);
        std::lock_guard<std::mutex> lock(fallback_lock);
        auto it = fallbacks.find(k);
        if (it != fallbacks.end()) return it->second.c_str();
        if (fallbacks.size() >= kMaxFallbackTexts) return kEmptyText;
        return fallbacks.emplace(std::string(k), SafeKeyText(k)).first->second.c_str();
    }

    void AddLine(std::string_view line, size_t number);
};

// Reduces a format to the arguments it consumes, so two texts are interchangeable for a caller
// when their signatures are equal. Flags, width and precision leave no trace: "%-5.2f %% %ld"
// gives "fl". After a false return the signature may hold the conversions read so far.
bool FormatSignature(const char* text, std::string& signature) {
    signature.clear();
    if (!text) return true;
    for (const char* p = text; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        // "%%" takes no argument; the loop's own step moves past the second sign.
        if (*p == '%') continue;
        while (*p && strchr("-+ #0'", *p)) ++p;
        // Widths and precisions must be written out: '*' would take an argument the caller
        // does not pass, and "%1$" positions cannot be checked against the English order.
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '*' || *p == '$') return false;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
            if (*p == '*' || *p == '$') return false;
        }
        // Takes two letters at most. A third one, or a pair such as "lh", matches no case below
        // and fails the text.
        std::string length;
        while (*p && strchr("hlLjzt", *p) && length.size() < 2) length.push_back(*p++);
        char kind = 0;
        switch (*p) {
            case 'd':
            case 'i':
            case 'o':
            case 'u':
            case 'x':
            case 'X':
                // Signedness and base are ignored, so a translation may use %x where English has
                // %d. The h and hh forms count as int because such arguments are promoted when
                // passed.
                if (length.empty() || length == "h" || length == "hh")
                    kind = 'i';
                else if (length == "l")
                    kind = 'l';
                else if (length == "ll")
                    kind = 'L';
                else if (length == "j" || length == "z" || length == "t")
                    kind = length[0];
                break;
            case 'c':
                // A char is passed as an int, so %c and %d have the same kind.
                if (length.empty()) kind = 'i';
                if (length == "l") kind = 'C';
                break;
            case 's':
                if (length.empty()) kind = 's';
                if (length == "l") kind = 'S';
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                // For these conversions printf gives l no effect, so %lf equals %f.
                if (length.empty() || length == "l") kind = 'f';
                if (length == "L") kind = 'F';
                break;
            case 'p':
                if (length.empty()) kind = 'p';
                break;
            default:  // 'n' writes through an argument; anything else is not ours either
                break;
        }
        // A text ending inside a conversion also lands here: the terminator matches no case, and
        // returning now keeps the loop from stepping beyond it.
        if (!kind) return false;
        signature.push_back(kind);
    }
    return true;
}

// Builds the entry completely before inserting it, so an exception on the way leaves no
// half-filled key behind.
void LanguageFile::AddLine(std::string_view line, size_t number) {
    std::string_view field[kLangCount + 1];
    size_t count = 0;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        std::string_view part = line.substr(
            start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        // Surplus fields are counted for the report below but not stored.
        if (count <= kLangCount) field[count] = part;
        ++count;
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    std::string key(field[0]);
    if (key.empty()) {
        Problem(number, "empty key");
        return;
    }
    if (count > kLangCount + 1) Problem(number, "more than three texts for \"" + key + "\"");
    // Checked before any text is processed, so a repeated line reports only the repetition.
    if (entries.count(key)) {
        Problem(number, "\"" + key + "\" repeated; the first one counts");
        return;
    }

    Entry entry;
    for (int lang = 0; lang < kLangCount; ++lang) {
        size_t index = static_cast<size_t>(lang) + 1;
        // A line with too few fields leaves the remaining texts empty, and the checks below treat
        // them like fields left blank.
        if (index < count) entry.text[lang] = Unescape(field[index]);
        if (RepairUtf8(entry.text[lang]))
            Problem(number, std::string("malformed UTF-8 in the ") + kLangNames[lang] +
                                " text of \"" + key + "\"");
    }

    // The English text fixes the arguments that callers pass with this key.
    std::string& english = entry.text[kLangEnglish];
    // Stays empty when the key stands in for English: that text has no '%', so a translation with
    // any argument is then refused.
    std::string expected;
    if (english.empty()) {
        Problem(number, "no English text for \"" + key + "\"");
        english = SafeKeyText(key);
    } else if (!FormatSignature(english.c_str(), expected)) {
        Problem(number, "unsafe format in the English text of \"" + key + "\"");
        english = SafeKeyText(key);
        // The failed scan may have left kinds behind: "%d %n" stops with "i". Without the clear, a
        // translation with %d would match an English text that now takes no arguments.
        expected.clear();
    }
    // English has the highest index, so this loop covers just the translations, after English is
    // settled.
    for (int lang = 0; lang < kLangEnglish; ++lang) {
        std::string& text = entry.text[lang];
        std::string signature;
        if (text.empty()) {
            Problem(number, std::string("no ") + kLangNames[lang] + " text for \"" + key + "\"");
            text = english;
        } else if (!FormatSignature(text.c_str(), signature) || signature != expected) {
            Problem(number, std::string("the ") + kLangNames[lang] + " text of \"" + key +
                                "\" does not take the English text's arguments");
            text = english;
        }
    }
    entries.emplace(std::move(key), std::move(entry));
}

// A failure after the allocation still returns the bank, with the reason in its problem list.
LanguageFile* load_lang(const char* path) {
    auto* bank = new (std::nothrow) LanguageFile();
    if (!bank) return nullptr;  // get_lang answers a null handle too
    try {
        std::ifstream in(path ? path : "", std::ios::binary);
        if (!in) {
            bank->Problem(0, std::string("cannot open ") + (path ? path : "(null)"));
            return bank;
        }
        in.seekg(0, std::ios::end);
        std::streamoff size = in.tellg();
        // tellg gives -1 on failure. Testing the size here also bounds the buffer allocated below.
        if (size < 0 || size > kMaxFileSize) {
            bank->Problem(0, "file too large or unreadable");
            return bank;
        }
        in.seekg(0, std::ios::beg);
        std::string data(static_cast<size_t>(size), '\0');
        in.read(data.data(), size);
        // Drops the zero bytes that remain if fewer bytes arrived than the size promised.
        data.resize(static_cast<size_t>(in.gcount()));

        std::string_view rest(data);
        // A byte order mark left in place would become part of the first key or hide a leading
        // '#'.
        if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
        size_t number = 0;
        while (!rest.empty()) {
            size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            // Counts skipped lines too, so reported numbers match what an editor shows.
            ++number;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // Must come before AddLine, which would report a line of blanks and tabs as an empty
            // key.
            if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
            if (line.front() == '#') continue;
            bank->AddLine(line, number);
        }
    } catch (...) {
        // Out of memory while loading: keep what was read; lookups stay usable.
        bank->Problem(0, "loading stopped early");
    }
    return bank;
}

const char* get_lang(LanguageFile* handle, const char* key, int index) {
    // Lookups before load_lang or after free_lang (a forgotten handle) still need a text
    // that lives on; this bank is never freed.
    static LanguageFile* const orphan_bank = new LanguageFile();
    LanguageFile* bank = handle ? handle : orphan_bank;
    if (!key) return kEmptyText;
    try {
        if (index >= 0 && index < kLangCount) {
            auto it = bank->entries.find(std::string_view(key));
            // The pointer leads into the entry itself, which stays unchanged until free_lang.
            if (it != bank->entries.end()) return it->second.text[index].c_str();
        }
        // A bad index ends here even for a present key, so the answer is the key's text, not the
        // English one.
        return bank->Fallback(key);
    } catch (...) {
        return kEmptyText;
    }
}

// No other thread may still be using the handle or a text obtained from it.
void free_lang(LanguageFile* handle) {
    delete handle;
}

bool has_lang_key(const LanguageFile* handle, const char* key) {
    // Looks at loaded entries only; a key that merely has a fallback text does not count.
    return handle && key && handle->entries.find(std::string_view(key)) != handle->entries.end();
}

std::vector<std::string> lang_problems(const LanguageFile* handle) {
    return handle ? handle->problems : std::vector<std::string>{};
}

int CurrentLangIndex() {
    // Relaxed order is enough because the index stands alone and announces no other data.
    return g_lang_index.load(std::memory_order_relaxed);
}

bool SetCurrentLangIndex(int index) {
    if (index < 0 || index >= kLangCount) return false;
    g_lang_index.store(index, std::memory_order_relaxed);
    return true;
}
