#include "platform/syslang.h"

#include <cstdlib>
#include <initializer_list>

namespace {

std::string FirstSet(std::initializer_list<const char*> names, const EnvLookup& lookup) {
    for (const char* name : names) {
        const char* value = lookup(name);
        if (value && value[0]) return value;
    }
    return {};
}

const char* ProcessEnv(const char* name) {
    return std::getenv(name);
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string SystemLocaleName() {
    // The precedence the C library gives these variables for messages.
    return FirstSet({"LC_ALL", "LC_MESSAGES", "LANG"}, ProcessEnv);
}

std::string SystemDefaultLocaleName() {
    return DefaultLocaleNameFrom(ProcessEnv);
}

std::string DefaultLocaleNameFrom(const EnvLookup& lookup) {
    // The precedence the C library gives these variables for the character set.
    return FirstSet({"LC_ALL", "LC_CTYPE", "LANG"}, lookup);
}

std::string LocaleLanguageTerritory(std::string_view locale) {
    // language[_territory][.codeset][@modifier]; a script part ("Hans") may stand between.
    locale = locale.substr(0, locale.find_first_of(".@"));
    std::string language, territory;
    size_t start = 0;
    for (bool first = true;; first = false) {
        size_t cut = locale.find_first_of("_-", start);
        std::string_view part = locale.substr(start, cut - start);
        if (first) {
            for (char c : part) language += Lower(c);
        } else if (territory.empty() && part.size() != 4) {  // four letters: a script
            for (char c : part) territory += Upper(c);
        }
        if (cut == std::string_view::npos) break;
        start = cut + 1;
    }
    return territory.empty() ? language : language + "_" + territory;
}
