// Language texts looked up by key: one file per program, three languages per key.
//
// File format (UTF-8): one entry a line,
//     key<TAB>Simplified Chinese<TAB>Traditional Chinese<TAB>English
// lines starting with '#' are comments and empty lines are skipped; inside the texts "\n",
// "\t" and "\\" stand for a line break, a tab and a backslash (any other backslash stays as
// written). A key's first line wins.
//
// What callers may rely on:
// - get_lang always returns a usable NUL-terminated text: for a missing file, a missing key or
//   a language index outside 0 to 2 it is the key itself (without '%' signs).
// - Every text is safe as a printf format for the arguments its key takes: the English text
//   defines the conversions; a translation whose conversions differ is replaced by the English
//   text, and a text with "%n", "*", positional or unknown conversions is never handed out.
// - A returned pointer stays valid until free_lang of its handle.
// - get_lang may be called from several threads at once.
#pragma once

#include <string>
#include <vector>

struct LanguageFile;

constexpr int kLangSimplifiedChinese = 0;
constexpr int kLangTraditionalChinese = 1;
constexpr int kLangEnglish = 2;
constexpr int kLangCount = 3;

// Loads a language file. Never returns null: a missing or unreadable file gives an empty
// bank whose lookups answer with the key.
LanguageFile* load_lang(const char* path);
// The text of key in language index; never null (also for a null handle or a null key).
const char* get_lang(LanguageFile* handle, const char* key, int index);
// Releases the bank and every text it handed out. A null handle is ignored.
void free_lang(LanguageFile* handle);

// True when the bank holds a line for key.
bool has_lang_key(const LanguageFile* handle, const char* key);

// What the loader refused or replaced, one line each ("line 12: ..."); empty for a clean file.
std::vector<std::string> lang_problems(const LanguageFile* handle);

// Marks a key literal that reaches get_lang through a table, so that the check of the
// language files finds it as it finds literal keys in get_lang calls.
constexpr const char* LangKey(const char* key) {
    return key;
}

// The process-wide language index that every get_lang of the program passes. Starts at 2.
int CurrentLangIndex();
// Sets it; an index outside 0 to 2 is refused (false) and changes nothing.
bool SetCurrentLangIndex(int index);

// The argument kinds of a printf format, one letter each: i int, l long, L long long, j intmax_t,
// z size_t, t ptrdiff_t, f double, F long double, s char*, S wchar_t*, C wint_t, p pointer
// ("s" for "%s entered", "i" for "%d members", "" for "100%%"). False for "%n", '*',
// positional, unknown or unfinished conversions.
bool FormatSignature(const char* text, std::string& signature);
