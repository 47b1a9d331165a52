#include "updater/core/updatelist.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "updater/core/names.h"

namespace {

std::string Cut(std::string text, size_t chars) {
    if (text.size() > chars) text.resize(chars);
    return text;
}

// The numbers n of the sections named prefix + n (n in decimal without leading zeros) from 1
// to count, in order. Only sections that exist are visited, so that a huge count in the list
// does not mean a huge loop: a missing section would read as an empty name and be skipped.
std::vector<int32_t> PresentIndexes(const PrivateProfile& list, std::string_view prefix,
                                    int32_t count) {
    std::vector<int32_t> found;
    for (const std::string& name : list.SectionNames()) {
        if (name.size() <= prefix.size() || !EqualsNoCase(name.substr(0, prefix.size()), prefix))
            continue;
        std::string_view digits = std::string_view(name).substr(prefix.size());
        if (digits.size() > 10 || digits[0] == '0') continue;
        int64_t n = 0;
        bool ok = true;
        for (char c : digits) {
            if (c < '0' || c > '9') ok = false;
            n = n * 10 + (c - '0');
        }
        if (ok && n <= count) found.push_back(static_cast<int32_t>(n));
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

std::vector<UpdateEntry> ReadEntries(const PrivateProfile& list, std::string_view prefix,
                                     int32_t count) {
    std::vector<UpdateEntry> out;
    for (int32_t i : PresentIndexes(list, prefix, count)) {
        std::string section = std::string(prefix) + std::to_string(i);
        UpdateEntry e;
        e.section = section;
        e.name = Cut(list.GetString(section, "name", ""), kEntryNameChars);
        e.ver = list.GetInt(section, "ver", 0);
        e.path = Cut(list.GetString(section, "path", ""), kEntryNameChars);
        e.size = list.GetInt(section, "size", 0);
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

bool IsUpdateList(std::string_view text) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (EqualsNoCase(line, "[update]")) return true;
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return false;
}

UpdateList ReadUpdateList(const PrivateProfile& list) {
    UpdateList u;
    u.down = list.GetInt(kListSection, "down", 0);
    u.downurl = Cut(list.GetString(kListSection, "downurl", ""), kInstallerUrlChars);
    u.downsize = list.GetInt(kListSection, "downsize", 0);
    u.stamp = list.GetInt(kListSection, "stamp", 0);
    u.base = Cut(list.GetString(kListSection, "base", ""), kListUrlChars);
    u.files = ReadEntries(list, kFilePrefix, list.GetInt(kListSection, "files", 0));
    u.execs = ReadEntries(list, kExecPrefix, list.GetInt(kListSection, "execs", 0));
    return u;
}

InstalledUpdates::InstalledUpdates(std::string path) : path_(std::move(path)) {
    Reload();
}

void InstalledUpdates::Reload() {
    profile_.Load(path_);
}

int32_t InstalledUpdates::Down() const {
    return profile_.GetInt(kListSection, "down", 0);
}

int32_t InstalledUpdates::Stamp() const {
    return profile_.GetInt(kListSection, "stamp", 0);
}

int32_t InstalledUpdates::Ver(std::string_view name) const {
    return profile_.GetInt(name, "ver", 0);
}

bool InstalledUpdates::RecordVer(std::string_view name, int32_t ver) {
    // The file's names end at a NUL, and a name of blanks reads as the lines before the first
    // section: either would be written where it is not read back.
    if (name.find('\0') != std::string_view::npos ||
        name.find_first_not_of(" \t\r\n\v\f\x1a") == std::string_view::npos)
        return false;
    bool ok = ProfileWriteString(std::string(name).c_str(), "ver", std::to_string(ver).c_str(),
                                 path_);
    Reload();
    return ok;
}

bool InstalledUpdates::RecordStamp(int32_t stamp) {
    bool ok = ProfileWriteString(std::string(kListSection).c_str(), "stamp",
                                 std::to_string(stamp).c_str(), path_);
    Reload();
    return ok;
}
