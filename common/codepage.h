// Texts on the wire and in record files are in the machine's code page, one for the whole
// process whatever language the interface shows; inside the programs they are UTF-8. These
// routines convert where texts leave or arrive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr int kCodePageSimplifiedChinese = 936;
constexpr int kCodePageTraditionalChinese = 950;
constexpr int kCodePageWestern = 1252;
constexpr int kCodePageUtf8 = 65001;

// True when the converter can turn UTF-8 into code_page and back.
bool CodePageUsable(int code_page);

// The code page of a locale name: 936 for Chinese of China or Singapore, 950 for Chinese of
// Taiwan, Hong Kong or Macau, 1252 for everything else (no territory included).
int CodePageForLocale(std::string_view locale);

// The machine's code page from its two sources: `setting`, the text of `codepage` in [set] of
// the program's settings file (empty when there is none), and `locale`, the system locale. The
// setting wins when it is a code page number the converter can use; otherwise the locale decides,
// and *refused says why a setting that was there could not be used.
int MachineCodePage(std::string_view setting, std::string_view locale,
                    std::string* refused = nullptr);

// Reads the machine's code page at start-up from the settings file at settings_path and the
// environment, and makes it the wire code page. Returns it.
int StartWireCodePage(const std::string& settings_path);

// The code page of every text on the wire and in record files: Western until it is set.
int WireCodePage();
// False, and nothing changes, when the code page cannot be converted.
bool SetWireCodePage(int code_page);

// Conversions never fail: a character the code page lacks becomes '?', malformed input bytes
// become U+FFFD (or '?' when converting to a code page). An unknown code page yields the input
// unchanged.
std::string Utf8ToCodePage(std::string_view utf8, int code_page);
// Length of the well-formed UTF-8 sequence at p (left bytes there), or 1 for a malformed byte.
size_t Utf8SequenceLength(const unsigned char* p, size_t left);
std::string CodePageToUtf8(std::string_view bytes, int code_page);

inline std::string Utf8ToWire(std::string_view utf8) {
    return Utf8ToCodePage(utf8, WireCodePage());
}
inline std::string WireToUtf8(std::string_view bytes) {
    return CodePageToUtf8(bytes, WireCodePage());
}

// Writes utf8 converted to the wire code page into a fixed text field of field_size bytes,
// NUL-terminated, cut on a character boundary and zero-filled; returns the text's length.
size_t Utf8ToWireField(std::string_view utf8, char* field, size_t field_size);
// The text of a fixed wire field (up to its first NUL or its end) as UTF-8.
std::string WireFieldToUtf8(const char* field, size_t field_size);
