// A scratch folder per test, removed with everything in it; and small file helpers.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// Owns the folder for its lifetime. Copying is disabled because two owners would each delete the
// same folder, the first while the other still used it.
class TempDir {
public:
    TempDir() {
        std::string base = std::filesystem::temp_directory_path().string() + "/kato-XXXXXX";
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer with a
        // terminating zero.
        std::vector<char> name(base.begin(), base.end());
        name.push_back('\0');
        // On failure path_ stays empty, and the destructor then removes nothing.
        if (mkdtemp(name.data())) path_ = name.data();
    }
    ~TempDir() {
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Deterministic bytes that differ with the seed.
inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed = 1) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after very short
        // cycles. The unsigned arithmetic wraps by definition, so a seed gives the same bytes on
        // each platform.
        b = uint8_t(x >> 16);
    }
    return bytes;
}

// Replaces earlier content instead of appending to it.
inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened gives an empty vector, just like an empty file.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Polls until the condition holds or the (generous) time is up.
inline bool WaitUntil(const std::function<bool()>& done, int seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // limit of 0 seconds.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// How many descriptors of this process refer to the file.
inline int OpenDescriptorsOf(const std::string& path) {
    std::error_code ec;
    // The links under /proc/self/fd hold resolved absolute paths, so the argument is resolved the
    // same way before comparing. The weak form also accepts a path whose last parts do not exist.
    auto target = std::filesystem::weakly_canonical(path, ec);
    int count = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        auto link = std::filesystem::read_symlink(fd.path(), link_ec);
        // A descriptor closed during the scan makes read_symlink fail and is skipped.
        if (!link_ec && link == target) ++count;
    }
    return count;
}

// Names in a folder, without . and ..
inline std::vector<std::string> FolderNames(const std::string& folder) {
    // The order is whatever the directory yields, so sort before comparing with a fixed list. A
    // folder that cannot be opened gives an empty list.
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    return names;
}
