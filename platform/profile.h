// Private-profile (INI) files read and written with the rules of the classic profile
// functions: section and key names match case-insensitively (ASCII), surrounding blanks are
// ignored, the first of repeated sections and keys wins, one pair of surrounding quotes is
// stripped from values, integers convert as those functions convert them, and a write changes
// the key's line in place and leaves every other line of the file as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The longest value GetInt looks at, as the integer reader's fixed buffer of 30 characters.
inline constexpr size_t kProfileIntChars = 29;

// One parsed profile, for readers that ask many questions of the same file.
class PrivateProfile {
public:
    // False when the file cannot be read; the profile is then empty (every read gives defaults).
    bool Load(const std::string& path);
    void LoadText(std::string_view text);

    // The value of the first matching key of the first matching section with one pair of
    // surrounding quotes stripped, or the default (its trailing blanks cut) when the section or
    // key is missing or the key has no '='.
    std::string GetString(std::string_view section, std::string_view key,
                          std::string_view default_value) const;
    // The value converted as the profile functions convert it; the default for a missing key or
    // an empty value.
    int32_t GetInt(std::string_view section, std::string_view key, int32_t default_value) const;
    bool HasKey(std::string_view section, std::string_view key) const;
    // Names in file order (every section, repeated ones included).
    std::vector<std::string> SectionNames() const;
    // Key names of the first matching section, in file order.
    std::vector<std::string> KeyNames(std::string_view section) const;

private:
    struct Key {
        std::string name;
        std::optional<std::string> value;  // none for a line without '='
    };
    struct Section {
        std::string name;
        std::vector<Key> keys;
    };
    const Key* Find(std::string_view section, std::string_view key) const;
    const Section* FindSection(std::string_view section) const;

    std::vector<Section> sections_;
};

// Text to integer as the profile integer reader does it: leading blanks, an optional sign, a
// base prefix 0x, 0o or 0b (else decimal), digits up to the first other character, wrapping in
// 32 bits; 0 when there are no digits.
int32_t ProfileParseInt(std::string_view text);

// Reads one value from the file at path (see PrivateProfile::GetString).
std::string ProfileGetString(std::string_view section, std::string_view key,
                             std::string_view default_value, const std::string& path);
// The same into a caller's buffer of size characters: at most size - 1 characters and a NUL;
// returns the number of characters copied (0 with no room at all).
size_t ProfileGetString(std::string_view section, std::string_view key,
                        std::string_view default_value, char* out, size_t size,
                        const std::string& path);
int32_t ProfileGetInt(std::string_view section, std::string_view key, int32_t default_value,
                      const std::string& path);

// Writes key=value into the first matching section, replacing the first matching key's line in
// place, or adding the key at the end of that section, or adding the section at the end of the
// file (which is created when missing). A null key deletes every section of that name; a null
// value deletes the key. Names holding line breaks, a section name holding ']' or a key holding
// '=' are refused, and so is a value holding a line break: they would change other lines. The
// file is replaced through a temporary file, so a failed write leaves the old one whole.
bool ProfileWriteString(const char* section, const char* key, const char* value,
                        const std::string& path);
