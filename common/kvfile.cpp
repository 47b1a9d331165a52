/*
 * Parses text lines into keys, each with the list of values given for it. Load and LoadText both
 * feed AddLine, which cuts the line up in place and adds to whatever earlier loads left. entries_
 * owns the entries, while the hash table indexes them by pointers into their own key text. The
 * getters go through Find and take the first value, except GetAll, which copies them all.
 */
#include "common/kvfile.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/sysutil.h"
#include "platform/paths.h"

namespace {
const int kLineBuffer = 4096;  // one read takes at most 4095 characters
}

// hash_init can answer null, so AddLine and Find test table_ before using it.
KeyValueFile::KeyValueFile(uint32_t expected_keys) : table_(hash_init(expected_keys)) {}

// The 0 leaves the values alone: they are entries owned by entries_.
KeyValueFile::~KeyValueFile() { hash_destroy(table_, 0, nullptr, nullptr); }

bool KeyValueFile::Load(const std::string& path) {
    FILE* f = fopen(NormalizeSeparators(path).c_str(), "r");
    if (!f) return false;
    char line[kLineBuffer];
    while (fgets(line, sizeof line, f)) AddLine(line);
    fclose(f);
    return true;
}

void KeyValueFile::LoadText(const std::string& text) {
    size_t pos = 0;
    char line[kLineBuffer];
    while (pos < text.size()) {
        // The same cut as fgets: up to and including a line feed, at most 4095 characters.
        size_t n = 0;
        while (pos < text.size() && n < kLineBuffer - 1) {
            char c = text[pos++];
            line[n++] = c;
            if (c == '\n') break;
        }
        // n is at most 4095 here, so the terminator fits.
        line[n] = 0;
        AddLine(line);
    }
}

void KeyValueFile::AddLine(char* line) {
    size_t len = strnlen(line, kLineBuffer);
    while (len > 0 && (line[len - 1] == '\r' || line[len - 1] == '\n')) line[--len] = 0;
    if (len == 0) return;
    char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '#' || *p == ';') return;
    char* key = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '=') ++p;
    // A key with no separator after it leaves value on the terminator, giving an empty text.
    char* value = p;
    if (*p) {
        *p = 0;
        // Just one separator is dropped: "a= b " gives "b", while "a==b" gives "=b".
        value = p + 1;
    }
    // Trim the value: leading blanks, then trailing ones (down to an empty text).
    while (*value == ' ' || *value == '\t') ++value;
    size_t vlen = strlen(value);
    while (vlen > 0 && (value[vlen - 1] == ' ' || value[vlen - 1] == '\t')) value[--vlen] = 0;

    size_t klen = strlen(key);
    if (table_) {
        if (auto* found = static_cast<Entry*>(hash_get(table_, key, static_cast<int>(klen)))) {
            // A repeated key adds to its entry, so values keep the order of the lines and the
            // first stays in front.
            found->values.emplace_back(value);
            return;
        }
    }
    auto entry = std::make_unique<Entry>();
    entry->key.assign(key, klen);
    entry->values.emplace_back(value);
    // The table keeps the key pointer it is given, so it gets the entry's own copy and not the
    // reused line buffer. Moving the unique_ptr afterwards leaves the entry where it is.
    if (table_ &&
        hash_add(table_, entry->key.data(), static_cast<int>(entry->key.size()), entry.get()) != 0)
        return;
    entries_.push_back(std::move(entry));
}

const KeyValueFile::Entry* KeyValueFile::Find(const char* key) const {
    if (!table_ || !key) return nullptr;
    return static_cast<const Entry*>(hash_get(table_, key, static_cast<int>(strlen(key))));
}

bool KeyValueFile::GetString(const char* key, std::string& out, const char* default_value) const {
    if (const Entry* e = Find(key)) {
        // front() is valid because AddLine creates each entry with a value.
        out = e->values.front();
        return true;
    }
    out = default_value ? default_value : "";
    return false;
}

// The default serves only an absent key: a value without leading digits still returns true, with
// 0.
bool KeyValueFile::GetInt(const char* key, int32_t& out, int32_t default_value) const {
    if (const Entry* e = Find(key)) {
        out = Atoi(e->values.front().c_str());
        return true;
    }
    out = default_value;
    return false;
}

std::vector<std::string> KeyValueFile::GetAll(const char* key) const {
    const Entry* e = Find(key);
    return e ? e->values : std::vector<std::string>{};
}

// Stops at the first character that is not a digit, so "12abc" gives 12 and a text without digits
// gives 0.
int32_t KeyValueFile::Atoi(const char* text) {
    // As the C library does it (strtol, then narrowed), without its overflow pitfalls.
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    uint64_t value = 0;
    bool overflow = false;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        value = value * 10 + static_cast<uint64_t>(*text - '0');
        if (value > static_cast<uint64_t>(INT64_MAX)) overflow = true;
        if (overflow) value = static_cast<uint64_t>(INT64_MAX) + 1;
    }
    // strtol saturates at the 64-bit limits; the narrowing keeps the low 32 bits.
    int64_t wide;
    if (overflow)
        wide = negative ? INT64_MIN : INT64_MAX;
    else
        wide = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    // For example, 4294967297 is 2^32 + 1 and becomes 1.
    return static_cast<int32_t>(wide);
}
