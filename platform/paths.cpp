/*
 * Finds the executable's folder through /proc and joins paths, using '/' throughout.
 */
#include "platform/paths.h"

#include <unistd.h>

#include <climits>
#include <vector>

std::string ProgramDir() {
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    // readlink adds no terminating zero, so the length must be passed.
    std::string path(buf.data(), static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash + 1);
}

std::string NormalizeSeparators(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

std::string JoinPath(const std::string& dir, const std::string& relative) {
    std::string rel = NormalizeSeparators(relative);
    if (dir.empty()) return rel;
    // A rooted second path replaces the folder instead of being appended: "a\b" with "c" gives
    // "a/b/c", with "\c" just "/c".
    if (!rel.empty() && rel.front() == '/') return rel;
    std::string out = NormalizeSeparators(dir);
    if (out.back() != '/') out.push_back('/');
    return out + rel;
}
