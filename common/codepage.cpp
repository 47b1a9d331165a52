#include "common/codepage.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

std::atomic<int> g_override{0};

const char kUtf8Replacement[] = "\xEF\xBF\xBD";

std::string CodePageName(int code_page) {
    if (code_page == kCodePageUtf8) return "UTF-8";
    return "CP" + std::to_string(code_page);
}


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
            char* outp = out.data() + used;
            size_t out_left = out.size() - used;
            size_t r = iconv(cd_, &inp, &in_left, &outp, &out_left);
            int err = errno;
            used = static_cast<size_t>(outp - out.data());
            if (r != static_cast<size_t>(-1)) break;
            if (err == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            if (err != EILSEQ && err != EINVAL) break;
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

// Bytes of the character that starts at p in the code page (its lead byte decides).
size_t CharLength(const unsigned char* p, size_t left, int code_page) {
    if (code_page == kCodePageUtf8) return Utf8SequenceLength(p, left);
    bool dbcs = code_page == kCodePageSimplifiedChinese ||
                code_page == kCodePageTraditionalChinese || code_page == 949 || code_page == 932;
    if (dbcs && p[0] >= 0x81 && p[0] <= 0xFE && left >= 2) return 2;
    return 1;
}

}  // namespace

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

int WireCodePage(int lang_index) {
    int forced = g_override.load(std::memory_order_relaxed);
    if (forced) return forced;
    if (lang_index == 0) return kCodePageSimplifiedChinese;
    if (lang_index == 1) return kCodePageTraditionalChinese;
    return kCodePageWestern;
}

bool SetWireCodePageOverride(int code_page) {
    if (code_page != 0) {
        if (code_page < 0) return false;
        Converter probe(CodePageName(code_page), "UTF-8");
        if (!probe.ok()) return false;
    }
    g_override.store(code_page, std::memory_order_relaxed);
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
        return c.Run(bytes, code_page == kCodePageUtf8, kUtf8Replacement);
    } catch (...) {
        return std::string();
    }
}

size_t Utf8ToWireField(std::string_view utf8, int lang_index, char* field, size_t field_size) {
    if (!field || field_size == 0) return 0;
    int code_page = WireCodePage(lang_index);
    std::string wire = Utf8ToCodePage(utf8, code_page);
    const auto* p = reinterpret_cast<const unsigned char*>(wire.data());
    size_t length = 0;
    while (length < wire.size() && p[length] != 0) {
        size_t n = CharLength(p + length, wire.size() - length, code_page);
        if (length + n > field_size - 1) break;
        length += n;
    }
    memcpy(field, wire.data(), length);
    memset(field + length, 0, field_size - length);
    return length;
}

std::string WireFieldToUtf8(const char* field, size_t field_size, int lang_index) {
    if (!field) return std::string();
    return CodePageToUtf8(std::string_view(field, strnlen(field, field_size)),
                          WireCodePage(lang_index));
}
