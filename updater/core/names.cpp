/*
 * Decides where a listed file may be written and which address it is fetched from.
 * ResolveEntryTarget combines the checks: name and folder must each pass IsSafeRelativePath, the
 * last component of the name becomes the local file name, and the reserved names are ruled out at
 * the top folder. EntryAddress builds the matching address from the same name without checking it.
 * The functions work on text alone and never look at the disk.
 */
#include "updater/core/names.h"


namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

bool IsForbiddenChar(char c) {
    // Plain char may be signed; without the cast, UTF-8 bytes above 127 would be negative and
    // count as control characters.
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f || c == '"' || c == ':';
}

// The files the updater keeps for itself at the top of the program directory.
constexpr std::string_view kReservedNames[] = {"katoup.txt", "update.txt", "newupdate.txt"};

}  // namespace

// Folds only A to Z, independent of the locale; other bytes must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

bool IsSafeRelativePath(std::string_view text, bool allow_trailing) {
    if (text.empty() || IsSeparator(text.front())) return false;
    for (char c : text)
        if (IsForbiddenChar(c)) return false;
    size_t start = 0;
    for (;;) {
        size_t end = start;
        while (end < text.size() && !IsSeparator(text[end])) ++end;
        std::string_view part = text.substr(start, end - start);
        const bool last = end == text.size();
        // An empty part means a doubled or trailing separator. "a//b" fails at its second part;
        // "a/" reaches start 2 with an empty last part and passes only with allow_trailing.
        if (part.empty() && !(last && allow_trailing && start > 0)) return false;
        if (part == "." || part == "..") return false;
        if (last) return true;
        start = end + 1;
    }
}

std::string_view LocalFileName(std::string_view name) {
    size_t cut = name.rfind('/');
    if (cut == std::string_view::npos) cut = name.rfind('\\');
    return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

bool IsOwnFileName(std::string_view name) {
    if (name.size() < kUpdaterName.size()) return false;
    for (size_t i = 0; i + kUpdaterName.size() <= name.size(); ++i)
        if (EqualsNoCase(name.substr(i, kUpdaterName.size()), kUpdaterName)) return true;
    return false;
}

bool IsBareFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (IsSeparator(c) || IsForbiddenChar(c)) return false;
    return true;
}

std::optional<EntryTarget> ResolveEntryTarget(const std::string& program_dir, std::string_view name,
                                              std::string_view path) {
    if (program_dir.empty() || program_dir.back() != '/') return std::nullopt;
    if (!IsSafeRelativePath(name, false)) return std::nullopt;
    if (!path.empty() && !IsSafeRelativePath(path, true)) return std::nullopt;
    std::string_view local = LocalFileName(name);
    // Catches mixed separators: for "a/b\c" LocalFileName cuts at the '/' and leaves "b\c", which
    // still holds a separator and is refused.
    if (!IsBareFileName(local)) return std::nullopt;

    EntryTarget t;
    t.folder = program_dir;
    for (char c : path) t.folder.push_back(IsSeparator(c) ? '/' : c);
    // "sub" gains its slash here, while "sub/" and an empty path already end in one.
    if (t.folder.back() != '/') t.folder.push_back('/');
    // Only an empty path means the top folder, since "." and a leading separator were refused
    // above. The same names are allowed in subfolders.
    if (path.empty())
        for (std::string_view reserved : kReservedNames)
            if (EqualsNoCase(local, reserved)) return std::nullopt;
    t.local = std::string(local);
    t.file = t.folder + t.local;
    return t;
}

std::string EntryAddress(std::string_view base, std::string_view name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string url(base);
    url.push_back('/');
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\') {
            url.push_back('/');
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   std::string_view("-._~/!$&'()*+,;=@").find(c) != std::string_view::npos) {
            url.push_back(c);
        } else {
            // '%' is encoded too, so a name holding "%20" is requested as "%2520" and stays
            // literal. A blank is 0x20: its high half gives '2', its low half '0'.
            url.push_back('%');
            url.push_back(kHex[u >> 4]);
            url.push_back(kHex[u & 15]);
        }
    }
    return url;
}
