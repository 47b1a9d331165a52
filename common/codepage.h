// Texts on the wire and in record files are in the Windows code page of the language; inside
// the programs they are UTF-8. These routines convert where texts leave or arrive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr int kCodePageSimplifiedChinese = 936;
constexpr int kCodePageTraditionalChinese = 950;
constexpr int kCodePageWestern = 1252;
constexpr int kCodePageUtf8 = 65001;

// The wire code page for a language index: 936 for 0, 950 for 1, 1252 otherwise, unless a
// setting overrides it.
int WireCodePage(int lang_index);
// Makes every language use code_page on the wire (0 returns to the per-language choice).
// False, and nothing changes, when the code page cannot be converted.
bool SetWireCodePageOverride(int code_page);

// Conversions never fail: a character the code page lacks becomes '?', malformed input bytes
// become U+FFFD (or '?' when converting to a code page). An unknown code page yields the input
// unchanged.
std::string Utf8ToCodePage(std::string_view utf8, int code_page);
// Length of the well-formed UTF-8 sequence at p (left bytes there), or 1 for a malformed byte.
size_t Utf8SequenceLength(const unsigned char* p, size_t left);
std::string CodePageToUtf8(std::string_view bytes, int code_page);

inline std::string Utf8ToWire(std::string_view utf8, int lang_index) {
    return Utf8ToCodePage(utf8, WireCodePage(lang_index));
}
inline std::string WireToUtf8(std::string_view bytes, int lang_index) {
    return CodePageToUtf8(bytes, WireCodePage(lang_index));
}

// Writes utf8 converted to the wire code page into a fixed text field of field_size bytes,
// NUL-terminated, cut on a character boundary and zero-filled; returns the text's length.
size_t Utf8ToWireField(std::string_view utf8, int lang_index, char* field, size_t field_size);
// The text of a fixed wire field (up to its first NUL or its end) as UTF-8.
std::string WireFieldToUtf8(const char* field, size_t field_size, int lang_index);
