// The system language and the system locale as the environment names them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Looks an environment variable up: its value, or null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// The locale that decides the language of messages: LC_ALL, else LC_MESSAGES, else LANG, the
// first one set and not empty ("zh_TW.UTF-8", "en_GB", "C"); empty when none is set.
std::string SystemLocaleName();

// The system locale, which decides the code page of texts and the locale-dependent defaults
// (fonts): LC_ALL, else LC_CTYPE, else LANG, the first one set and not empty; empty when none is.
std::string SystemDefaultLocaleName();
std::string DefaultLocaleNameFrom(const EnvLookup& lookup);

// The language and territory of a locale name, "zh_CN" of "zh_CN.UTF-8", "zh-Hans-CN" or
// "ZH_cn@x": the language in lower case, '_', the territory in upper case; the language alone
// when the name has no territory ("C", "zh").
std::string LocaleLanguageTerritory(std::string_view locale);
