// The updater's few built-in texts: Chinese on a Simplified Chinese (PRC) system, English
// otherwise.
#pragma once

#include <string_view>

struct UpdaterTexts {
    const char* caption;   // the progress window's title
    const char* hint;      // the transfer text before the first transfer
    const char* question;  // whether to download the full installer
    const char* title;     // the question's title
    const char* yes;
    const char* no;
};

// From a locale name as the environment gives it ("zh_CN.UTF-8", "en_GB", "zh-Hans").
bool IsSimplifiedChineseLocale(std::string_view locale);
const UpdaterTexts& TextsForLocale(std::string_view locale);
