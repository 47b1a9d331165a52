// KeyValueFile on arbitrary file contents, read both from a file and from text: the two must
// agree on every key, and the settings readers must take whatever the file says.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/kvfile.h"
#include "relay/settings.h"
#include "relay/usertable.h"

namespace {

constexpr int32_t kSmallTable = 1024;

// Keys the relay reads, and each line's first word as the reader would cut it.
std::vector<std::string> KeysToAsk(const std::string& text) {
    std::vector<std::string> keys = {"katops_tcp_address", "katops_udp_address", "katops_tcp_port",
                                     "katops_udp_port",    "max_client_count",   "user_hash_size",
                                     "keeptime",           "meridan_server",     ""};
    size_t pos = 0;
    while (pos < text.size() && keys.size() < 64) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        size_t k = text.find_first_not_of(" \t", pos);
        if (k != std::string::npos && k < end) {
            size_t stop = text.find_first_of(" \t=\r\n", k);
            if (stop == std::string::npos || stop > end) stop = end;
            keys.emplace_back(text.substr(k, stop - k).c_str());  // up to a NUL, as C reads it
        }
        pos = end + 1;
    }
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);

    KeyValueFile from_text(50);
    from_text.LoadText(text);

    // The same bytes as a file, read the way the service reads katops.txt.
    static int fd = memfd_create("kvfile", 0);
    if (fd < 0) std::abort();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    KeyValueFile from_file(50);
    if (!from_file.Load("/proc/self/fd/" + std::to_string(fd))) std::abort();

    for (const std::string& key : KeysToAsk(text)) {
        if (from_text.GetAll(key.c_str()) != from_file.GetAll(key.c_str())) std::abort();
        int32_t a = 0, b = 0;
        if (from_text.GetInt(key.c_str(), a, -7) != from_file.GetInt(key.c_str(), b, -7) || a != b)
            std::abort();
        std::string s;
        from_text.GetString(key.c_str(), s, "none");
    }

    RelayNetworkSettings network = ReadNetworkSettings(from_text);
    if (network.max_client_count <= 0 || network.local_http_port <= 0) std::abort();
    int32_t hash_size = ReadUserHashSize(from_text);
    if (hash_size <= 0) std::abort();
    // The member table sizes itself from the file. Its bound is tested elsewhere; tens of
    // thousands of entries per input would only slow the run down.
    if (hash_size <= kSmallTable) {
        UserTable users(from_text);
        if (!users.self_check()) std::abort();
    }
    return 0;
}
