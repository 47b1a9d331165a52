// Names and folders from the update list: whatever the validator accepts lies inside the
// program directory, has no step upwards or aside, and is none of the updater's own files; an
// address built from a name cannot change its meaning.
#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "updater/core/names.h"

namespace {

const std::string kDir = "/opt/kato/";

bool IsReserved(const std::string& local) {
    for (const char* reserved : {"katoup.txt", "update.txt", "newupdate.txt"})
        if (strcasecmp(local.c_str(), reserved) == 0) return true;
    return false;
}

bool ForbiddenByte(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f || c == ':' || c == '"';
}

void CheckTarget(std::string_view name, std::string_view path) {
    const std::optional<EntryTarget> t = ResolveEntryTarget(kDir, name, path);
    if (!t) return;
    if (t->file.compare(0, kDir.size(), kDir) != 0) std::abort();
    if (t->folder + t->local != t->file || t->local != LocalFileName(name)) std::abort();
    const std::string rest = t->file.substr(kDir.size());
    if (rest.empty() || rest.front() == '/') std::abort();
    for (char c : rest)
        if (ForbiddenByte(c) || c == '\\') std::abort();
    // No empty, "." or ".." component.
    size_t start = 0;
    for (;;) {
        size_t end = rest.find('/', start);
        std::string part = rest.substr(start, end == std::string::npos ? end : end - start);
        if (part.empty() || part == "." || part == "..") std::abort();
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (t->folder == kDir && IsReserved(t->local)) std::abort();
}

void CheckAddress(std::string_view name) {
    const std::string base = "http://h/soft";
    const std::string url = EntryAddress(base, name);
    if (url.compare(0, base.size() + 1, base + "/") != 0) std::abort();
    for (size_t i = base.size() + 1; i < url.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (c <= 0x20 || c >= 0x7f || c == '#' || c == '?' || c == '"' || c == '\\') std::abort();
        if (c == '%' && (i + 2 >= url.size() || !isxdigit(url[i + 1]) || !isxdigit(url[i + 2])))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte splits the rest into name and path.
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t cut = data[0] < rest.size() ? data[0] : rest.size();
    const std::string_view name = rest.substr(0, cut), path = rest.substr(cut);

    CheckTarget(name, path);
    CheckTarget(rest, "");
    CheckTarget(name, "");
    CheckAddress(rest);
    if (IsBareFileName(rest)) {
        for (char c : rest)
            if (c == '/' || c == '\\' || ForbiddenByte(c)) std::abort();
        // A bare name is refused only as one of the updater's own files.
        if (!ResolveEntryTarget(kDir, rest, "") && !IsReserved(std::string(rest))) std::abort();
    }
    return 0;
}
