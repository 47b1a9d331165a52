/*
 * Converts text between UTF-8 and numbered code pages through iconv. One process-wide number, the
 * wire code page, is set at start-up from the settings file or the system locale and read afresh
 * by each wire conversion. Every conversion call opens its own iconv descriptor, so threads share
 * nothing but that number. The conversion routines turn an exception, such as a failed allocation,
 * into an empty result.
 */
#include "common/codepage.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/debuglog.h"
#include "platform/profile.h"
#include "platform/syslang.h"

namespace {

// Relaxed ordering is enough, because no other data is published together with this number.
std::atomic<int> g_wire_code_page{kCodePageWestern};

const char kUtf8Replacement[] = "\xEF\xBF\xBD";

// 936 becomes "CP936"; 65001 is named apart because an iconv need not know "CP65001".
std::string CodePageName(int code_page) {
    if (code_page == kCodePageUtf8) return "UTF-8";
    return "CP" + std::to_string(code_page);
}

// Owns one iconv descriptor; copying is deleted because two owners would close it twice. A failed
// open leaves cd_ at -1, so ok() must be asked before Run.
class Converter {
public:
    Converter(const std::string& to, const std::string& from)
        : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts everything; a byte sequence that cannot be converted is replaced and skipped.
    std::string Run(std::string_view in, bool from_utf8, const char* replacement) {
        std::string out(in.size() * 2 + 16, '\0');
        size_t used = 0;
        char* inp = const_cast<char*>(in.data());
        size_t in_left = in.size();
        auto room = [&](size_t need) {
            if (out.size() - used < need) out.resize(out.size() * 2 + need);
        };
        while (in_left > 0) {
            room(16);
            // Computed anew in each pass, because a resize may have moved the buffer.
            char* outp = out.data() + used;
            size_t out_left = out.size() - used;
            size_t r = iconv(cd_, &inp, &in_left, &outp, &out_left);
            int err = errno;
            // iconv advances its pointers even when it fails, so the output made before a bad
            // sequence is kept.
            used = static_cast<size_t>(outp - out.data());
            if (r != static_cast<size_t>(-1)) break;
            if (err == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            if (err != EILSEQ && err != EINVAL) break;
            // EINVAL means the input ends inside a sequence, so the whole tail gets one
            // replacement. For EILSEQ in UTF-8 the full character is skipped: a three-byte Chinese
            // character going to 1252 yields one '?', not three. From other code pages a single
            // byte is skipped and conversion resumes at the next.
            size_t skip = err == EINVAL ? in_left
                          : from_utf8
                              ? Utf8SequenceLength(reinterpret_cast<unsigned char*>(inp), in_left)
                              : 1;
            size_t rlen = strlen(replacement);
            room(rlen);
            memcpy(out.data() + used, replacement, rlen);
            used += rlen;
            inp += skip;
            in_left -= skip;
        }
        out.resize(used);
        return out;
    }

private:
    iconv_t cd_;
};

}  // namespace

// The lead byte gives the expected length, then each following byte must have the form 10xxxxxx.
// E4 B8 with left at 2 promises three bytes and so counts as 1. The caller must pass left of at
// least 1, since p[0] is read first.
size_t Utf8SequenceLength(const unsigned char* p, size_t left) {
    size_t len = p[0] < 0x80                    ? 1
                 : p[0] >= 0xC2 && p[0] <= 0xDF ? 2
                 : p[0] >= 0xE0 && p[0] <= 0xEF ? 3
                 : p[0] >= 0xF0 && p[0] <= 0xF4 ? 4
                                                : 1;
    if (len > left) return 1;
    for (size_t k = 1; k < len; ++k)
        if ((p[k] & 0xC0) != 0x80) return 1;
    return len;
}

bool CodePageUsable(int code_page) {
    if (code_page <= 0) return false;
    try {
        const std::string name = CodePageName(code_page);
        return Converter(name, "UTF-8").ok() && Converter("UTF-8", name).ok();
    } catch (...) {
        return false;
    }
}

int CodePageForLocale(std::string_view locale) {
    const std::string where = LocaleLanguageTerritory(locale);
    if (where == "zh_CN" || where == "zh_SG") return kCodePageSimplifiedChinese;
    if (where == "zh_TW" || where == "zh_HK" || where == "zh_MO")
        return kCodePageTraditionalChinese;
    return kCodePageWestern;
}

int MachineCodePage(std::string_view setting, std::string_view locale, std::string* refused) {
    if (!setting.empty()) {
        // A code page number: decimal digits only, within the 16 bits code pages are numbered in.
        int number = 0;
        // Five digits at most keep number at 99999 or less, so it cannot overflow; the range check
        // below then refuses a value such as 70000.
        bool digits = setting.size() <= 5;
        for (char c : setting) {
            if (c < '0' || c > '9') digits = false;
            if (digits) number = number * 10 + (c - '0');
        }
        const bool numbered = digits && number > 0 && number <= 0xFFFF;
        if (numbered && CodePageUsable(number)) return number;
        // Written only on refusal: for an empty or accepted setting *refused keeps its old
        // content, so the caller should pass an empty string.
        if (refused)
            *refused =
                numbered ? "a code page the converter does not know" : "not a code page number";
    }
    return CodePageForLocale(locale);
}

int StartWireCodePage(const std::string& settings_path) {
    std::string refused;
    const int code_page = MachineCodePage(ProfileGetString("set", "codepage", "", settings_path),
                                          SystemDefaultLocaleName(), &refused);
    if (!refused.empty())
        DebugLog("wire code page: codepage in %s is %s; the system locale decides",
                 settings_path.c_str(), refused.c_str());
    SetWireCodePage(code_page);
    // Reads the number back instead of returning code_page, because SetWireCodePage keeps the
    // earlier value when the converter refuses the new one.
    return WireCodePage();
}

int WireCodePage() {
    return g_wire_code_page.load(std::memory_order_relaxed);
}

bool SetWireCodePage(int code_page) {
    // Checked before the store, so a number the converter refuses never reaches the conversions.
    if (!CodePageUsable(code_page)) return false;
    g_wire_code_page.store(code_page, std::memory_order_relaxed);
    return true;
}

std::string Utf8ToCodePage(std::string_view utf8, int code_page) {
    try {
        Converter c(CodePageName(code_page), "UTF-8");
        if (!c.ok()) return std::string(utf8);
        return c.Run(utf8, true, "?");
    } catch (...) {
        return std::string();
    }
}

std::string CodePageToUtf8(std::string_view bytes, int code_page) {
    try {
        Converter c("UTF-8", CodePageName(code_page));
        if (!c.ok()) return std::string(bytes);
        // Only for 65001 is the input UTF-8, where bad input is skipped by sequence rather than by
        // byte.
        return c.Run(bytes, code_page == kCodePageUtf8, kUtf8Replacement);
    } catch (...) {
        return std::string();
    }
}

size_t Utf8ToWireField(std::string_view utf8, char* field, size_t field_size) {
    if (!field || field_size == 0) return 0;
    // Character by character, so that the cut never splits one, whatever the code page.
    std::string wire;
    try {
        const int code_page = WireCodePage();
        Converter c(CodePageName(code_page), "UTF-8");
        const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
        for (size_t at = 0; at < utf8.size();) {
            const size_t n = Utf8SequenceLength(p + at, utf8.size() - at);
            const std::string_view one = utf8.substr(at, n);
            const std::string piece = c.ok() ? c.Run(one, true, "?") : std::string(one);
            // The >= keeps one byte for the final NUL. With a field of 4 and two Chinese
            // characters of two bytes each in 936, the second would make 2 + 2 >= 4, so only the
            // first is written. A NUL in the text ends it too, since a reader of the field stops
            // there.
            if (piece.find('\0') != std::string::npos || wire.size() + piece.size() >= field_size)
                break;
            wire += piece;
            at += n;
        }
    } catch (...) {
        // After an exception the field is still zero-filled below and the length returned is 0.
        wire.clear();
    }
    memcpy(field, wire.data(), wire.size());
    memset(field + wire.size(), 0, field_size - wire.size());
    return wire.size();
}

std::string WireFieldToUtf8(const char* field, size_t field_size) {
    if (!field) return std::string();
    // strnlen keeps the read inside a field that is full and has no NUL.
    return WireToUtf8(std::string_view(field, strnlen(field, field_size)));
}
