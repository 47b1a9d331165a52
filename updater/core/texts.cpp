/*
 * Holds the two sets of built-in texts and picks one from the locale name. The sets are constants
 * of the whole program, so the returned reference stays valid.
 */
#include "updater/core/texts.h"

#include <string>
#include <vector>

namespace {

const UpdaterTexts kChinese = {
    "正在升级。。。",
    "Hints",
    "系统检测到新版本改动较多，将下载新版本的安装包？",
    "提示",
    "是(&Y)",
    "否(&N)",
};

const UpdaterTexts kEnglish = {
    "upgrading...",
    "Hints",
    "System Detection to the new version, will download the new version of the installation "
    "package?",
    "Tip",
    "&Yes",
    "&No",
};

}  // namespace

// "zh_CN.UTF-8" becomes the parts "zh" and "cn" and is accepted. "zh-Hans" passes by its script,
// but "zh-Hans-SG" fails because the two-letter part decides first; a bare "zh" fails too.
bool IsSimplifiedChineseLocale(std::string_view locale) {
    // language[_territory][.codeset][@modifier], or BCP 47 with a script: "zh-Hans-CN".
    std::string name(locale.substr(0, locale.find_first_of(".@")));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        size_t cut = name.find_first_of("_-", start);
        // At least one part is pushed, even for an empty locale, so parts[0] below exists.
        parts.push_back(name.substr(start, cut == std::string::npos ? cut : cut - start));
        if (cut == std::string::npos) break;
        start = cut + 1;
    }
    if (parts[0] != "zh") return false;
    bool hans = false;
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].size() == 2) return parts[i] == "cn";  // the territory decides
        if (parts[i] == "hans") hans = true;
    }
    return hans;
}

const UpdaterTexts& TextsForLocale(std::string_view locale) {
    return IsSimplifiedChineseLocale(locale) ? kChinese : kEnglish;
}
