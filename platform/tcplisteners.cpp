/*
 * Finds the process listening on an IPv4 TCP port by joining two views of /proc. FindTcpListener
 * reads the socket table, FindListenerInTable picks the first matching row through ParseRow, and
 * the inode of that row is the key FindSocketOwner looks for among the processes' descriptor
 * links. The two steps see different moments, so a listener can be found without its owner.
 */
#include "platform/tcplisteners.h"

#include <dirent.h>
#include <netinet/in.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The kernel's TCP_LISTEN.
constexpr unsigned kStateListen = 0x0A;

template <class T>
bool ParseHex(std::string_view text, T& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    // The whole text must be digits, and a value too large for T fails: "1F000" does not fit a
    // 16-bit port.
    return ec == std::errc() && end == text.data() + text.size();
}

bool ParseDec(std::string_view text, uint64_t& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 10);
    return ec == std::errc() && end == text.data() + text.size();
}

// The next blank-separated field of line, from pos on.
std::string_view NextField(std::string_view line, size_t& pos) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    size_t start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
    return line.substr(start, pos - start);
}

struct TableRow {
    uint32_t address;  // as the kernel prints the 32-bit field: network order in memory
    uint16_t port;
    unsigned state;
    uint64_t inode;
};

// "  0: 0100007F:14A8 00000000:0000 0A 00000000:00000000 00:00000000 00000000  0  0 12345 ..."
bool ParseRow(std::string_view line, TableRow& row) {
    size_t pos = 0;
    std::string_view fields[10];
    for (std::string_view& f : fields) {
        f = NextField(line, pos);
        if (f.empty()) return false;
    }
    // Drops the heading line, whose first field is "sl".
    if (fields[0].back() != ':') return false;
    std::string_view local = fields[1];
    size_t colon = local.find(':');
    // Eight digits make an IPv4 address. In the sample row the port 14A8 is 5288, already in host
    // order.
    if (colon != 8) return false;
    uint16_t port = 0;
    if (!ParseHex(local.substr(0, 8), row.address) || !ParseHex(local.substr(9), port))
        return false;
    row.port = port;
    if (!ParseHex(fields[3], row.state)) return false;
    return ParseDec(fields[9], row.inode);
}

std::string ReadWholeFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Files in /proc report a size of 0, so the text is read to its end instead. A file that
    // cannot be opened gives an empty string, hence no listener.
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool FindListenerInTable(std::string_view table, uint16_t port, std::optional<uint32_t> address,
                         uint64_t* inode) {
    size_t start = 0;
    while (start < table.size()) {
        size_t end = table.find('\n', start);
        if (end == std::string_view::npos) end = table.size();
        std::string_view line = table.substr(start, end - start);
        start = end + 1;
        TableRow row;
        if (!ParseRow(line, row) || row.state != kStateListen || row.port != port) continue;
        if (address && row.address != *address && row.address != htonl(INADDR_ANY)) continue;
        if (inode) *inode = row.inode;
        return true;
    }
    return false;
}

bool FindTcpListener(uint16_t port, std::optional<uint32_t> address, pid_t* pid) {
    uint64_t inode = 0;
    // The temporary string lives until the call returns, and only the inode is kept from it. *pid
    // is left untouched on false.
    if (!FindListenerInTable(ReadWholeFile("/proc/net/tcp"), port, address, &inode)) return false;
    if (pid) *pid = FindSocketOwner(inode);
    return true;
}

pid_t FindSocketOwner(uint64_t inode) {
    char want[48];
    snprintf(want, sizeof want, "socket:[%llu]", static_cast<unsigned long long>(inode));
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    pid_t owner = 0;
    while (owner == 0) {
        dirent* e = readdir(proc);
        if (!e) break;
        char* end;
        long pid = strtol(e->d_name, &end, 10);
        // Skips the entries that are not process numbers, such as "self".
        if (*end || pid <= 0) continue;
        std::string fd_dir = "/proc/" + std::string(e->d_name) + "/fd";
        DIR* fds = opendir(fd_dir.c_str());
        if (!fds) continue;  // another user's process
        while (dirent* f = readdir(fds)) {
            if (f->d_name[0] == '.') continue;
            char target[64];
            std::string link = fd_dir + "/" + f->d_name;
            // readlink adds no end zero, hence the byte kept free. A longer target is cut to 63
            // characters and cannot equal want, which has at most 29.
            ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = 0;
            if (std::strcmp(target, want) == 0) {
                owner = static_cast<pid_t>(pid);
                break;
            }
        }
        closedir(fds);
    }
    closedir(proc);
    return owner;
}
