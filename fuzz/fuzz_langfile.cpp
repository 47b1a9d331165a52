// The language file loader on arbitrary file contents: the room client and the directory client
// load theirs from the program folder and pass every text to printf as a format. Whatever the
// file holds, every lookup answers a NUL-terminated text; a key's three texts take exactly the
// English text's arguments and hold no unsafe conversion, and formatting them with those
// arguments stays inside the buffer; a key the file lacks answers with the key itself.
//
// Input: the file's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/phrasebank.h"
#include "fuzz/support/check.h"
#include "fuzz/support/scratchdir.h"

// The texts are formats by design: that is what is checked here.
#pragma clang diagnostic ignored "-Wformat-nonliteral"
#pragma clang diagnostic ignored "-Wformat-security"

namespace {

// Formats the text with arguments of the signature's kinds, for the kinds callers pass (int and
// text, up to three); other signatures are only checked, not formatted.
void FormatWith(const char* text, const std::string& signature) {
    char out[64];
    const int i = 42;
    const char* s = "text";
    auto arg = [&](char kind, auto&& next) { return kind == 'i' ? next(i) : next(s); };
    for (char kind : signature)
        if (kind != 'i' && kind != 's') return;
    switch (signature.size()) {
        case 0:
            std::snprintf(out, sizeof out, text);
            break;
        case 1:
            arg(signature[0], [&](auto a) { return std::snprintf(out, sizeof out, text, a); });
            break;
        case 2:
            arg(signature[0], [&](auto a) {
                return arg(signature[1],
                           [&](auto b) { return std::snprintf(out, sizeof out, text, a, b); });
            });
            break;
        case 3:
            arg(signature[0], [&](auto a) {
                return arg(signature[1], [&](auto b) {
                    return arg(signature[2], [&](auto c) {
                        return std::snprintf(out, sizeof out, text, a, b, c);
                    });
                });
            });
            break;
        default:
            break;
    }
}

// The keys a file's lines name, as the loader cuts them.
std::vector<std::string> KeysOf(std::string_view text) {
    std::vector<std::string> keys;
    while (!text.empty() && keys.size() < 256) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string key(line.substr(0, line.find('\t')));
        if (key.find('\0') == std::string::npos) keys.push_back(key);
    }
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = FuzzScratchDir("langfile") + "/texts.txt";
    const std::string text(reinterpret_cast<const char*>(data), size);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);

    LanguageFile* bank = load_lang(path.c_str());
    FUZZ_CHECK(bank != nullptr);
    std::vector<std::string> keys = KeysOf(text);
    keys.push_back("kpc_missing_%d_key%%");
    for (const std::string& key : keys) {
        const bool has = has_lang_key(bank, key.c_str());
        for (int lang = -1; lang <= kLangCount; ++lang) {
            const char* t = get_lang(bank, key.c_str(), lang);
            FUZZ_CHECK(t != nullptr);
            std::string signature;
            FUZZ_CHECK(FormatSignature(t, signature));
            if (!has || lang < 0 || lang >= kLangCount) {
                // The key itself, without its percent signs (nothing for an overlong key).
                std::string bare;
                for (char c : key)
                    if (c != '%' && key.size() <= 1024) bare.push_back(c);
                FUZZ_CHECK(bare == t && signature.empty());
                continue;
            }
            std::string english;
            FUZZ_CHECK(FormatSignature(get_lang(bank, key.c_str(), kLangEnglish), english));
            FUZZ_CHECK(signature == english);
            FormatWith(t, signature);
        }
    }
    FUZZ_CHECK(get_lang(bank, nullptr, 0) != nullptr);
    lang_problems(bank);
    free_lang(bank);
    return 0;
}
