// The system language as the environment names it.
#pragma once

#include <string>

// The locale that decides the language of messages: LC_ALL, else LC_MESSAGES, else LANG, the
// first one set and not empty ("zh_TW.UTF-8", "en_GB", "C"); empty when none is set.
std::string SystemLocaleName();
