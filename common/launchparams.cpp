/*
 * Finds values in the launch text and turns them into the fields of a LaunchParams record. Each
 * lookup searches the text from its start for one key, so the order of the pairs does not matter
 * and the first acceptable match wins. The text value lands in a fixed buffer and is then
 * converted to a number, string, address or language index. A lookup that yields no characters
 * leaves its field untouched, which lets defaults or earlier values survive. The functions at the
 * end convert between hexadecimal text and bytes.
 */
#include "common/launchparams.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/kvfile.h"
#include "common/phrasebank.h"
#include "common/sysutil.h"

namespace {

// strtoul with a 32-bit unsigned long, as the launch text's writers expect: leading digits
// only, saturating at 0xFFFFFFFF, a leading '-' negating modulo 2^32.
uint32_t ToUint32(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    uint64_t value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        value = value * 10 + static_cast<uint64_t>(*text - '0');
        // Checking after each digit keeps value within 32 bits before the next multiplication, so
        // the 64-bit sum cannot overflow however many digits follow. The return also comes before
        // the sign is applied: "-1" gives 4294967295, and "-5000000000" gives 4294967295 as well.
        if (value > UINT32_MAX) return UINT32_MAX;
    }
    uint32_t v = static_cast<uint32_t>(value);
    return negative ? static_cast<uint32_t>(0u - v) : v;
}

int64_t ToInt64(const char* text) {
    // strtoll sets errno on overflow; restoring it keeps the conversion invisible to a caller that
    // inspects errno later.
    int saved = errno;
    long long v = strtoll(text, nullptr, 10);  // saturates on overflow
    errno = saved;
    return static_cast<int64_t>(v);
}

int HexNibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

}  // namespace

int GetLaunchParam(const char* key, char (&out)[kLaunchValueSize], const char* text) {
    return GetLaunchParam(key, out, kLaunchValueSize, text);
}

int GetLaunchParam(const char* key, char* out, size_t out_size, const char* text) {
    if (!out || out_size == 0) return 0;
    out[0] = 0;
    if (!key || !text) return 0;
    // Reading one character beyond the limit is enough to tell a key of 20 from a longer one.
    size_t key_length = strnlen(key, kLaunchMaxKeyLength + 1);
    if (key_length == 0 || key_length > kLaunchMaxKeyLength) return 0;
    // Room for the longest key, the '=' and the NUL.
    char pattern[kLaunchMaxKeyLength + 2];
    memcpy(pattern, key, key_length);
    pattern[key_length] = '=';
    pattern[key_length + 1] = 0;

    const char* value = nullptr;
    for (const char* from = text;;) {
        const char* hit = strstr(from, pattern);
        if (!hit) return 0;
        // The start of the text is checked first so that nothing before it is read.
        if (hit == text || hit[-1] == '&' || hit[-1] == '?' || hit[-1] == '"') {
            value = hit + key_length + 1;
            break;
        }
        // The match was the tail of a longer key. Looking up "id" in "roomid=7&id=3" first hits
        // inside "roomid", resumes at "7&id=3" and then returns "3".
        from = hit + key_length + 1;
    }
    size_t count = 0;
    while (count < out_size - 1 && value[count] && value[count] != '&' && value[count] != '"') {
        out[count] = value[count];
        ++count;
    }
    out[count] = 0;
    return static_cast<int>(count);
}

void ReadLaunchParams(const char* text, LaunchParams& params) {
    if (!text || !*text) return;
    char value[kLaunchValueSize];
    // A return of 0 covers both a missing key and an empty value, so "userid=&roomid=5" sets
    // roomId alone.
    if (GetLaunchParam("userid", value, text)) params.userId = ToUint32(value);
    if (GetLaunchParam("roomid", value, text)) params.roomId = ToUint32(value);
    if (GetLaunchParam("timestamp", value, text)) params.timestamp = ToInt64(value);
    if (GetLaunchParam("keyid", value, text)) params.keyId = value;
    if (GetLaunchParam("subject", value, text)) params.subject = value;
    if (GetLaunchParam("viewpage", value, text)) {
        params.viewPage = KeyValueFile::Atoi(value);
        if (params.viewPage < 0 || params.viewPage > kLaunchMaxViewPage) params.viewPage = 0;
    }
    if (GetLaunchParam("appname", value, text)) params.appName = value;
    if (GetLaunchParam("langid", value, text)) {
        // Panels index three-entry tables with the language, so only 0 to 2 are taken.
        int32_t lang = KeyValueFile::Atoi(value);
        if (SetCurrentLangIndex(lang)) params.langId = lang;
    }
    if (GetLaunchParam("server", value, text)) params.server = ResolveHost(value);
    if (GetLaunchParam("port", value, text)) params.port = KeyValueFile::Atoi(value);
    if (GetLaunchParam("transmode", value, text)) params.transMode = KeyValueFile::Atoi(value);
}

int32_t LaunchAppType(const char* text) {
    char value[kLaunchValueSize];
    return GetLaunchParam("apptype", value, text) ? KeyValueFile::Atoi(value) : 0;
}

int HexToBytes(uint8_t* out, size_t out_size, const char* text, int length) {
    if (!out || !text || length <= 0) return 0;
    size_t written = 0;
    // "A1F" with length 3 gives the two bytes A1 and F0.
    for (int i = 0; i < length && written < out_size; i += 2) {
        // An odd length has no second digit; it is not read from past the given length.
        int low = i + 1 < length ? HexNibble(text[i + 1]) : 0;
        out[written++] = static_cast<uint8_t>((HexNibble(text[i]) << 4) | low);
    }
    return static_cast<int>(written);
}

int FingerprintToHex(const uint8_t* bytes, char (&out)[kFingerprintHexSize + 1]) {
    return HexEncode(bytes, static_cast<int>(kFingerprintSize), out);
}
