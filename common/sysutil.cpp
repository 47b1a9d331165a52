/*
 * Wraps POSIX and standard library calls for sockets, time, text, files and threads, keeping no
 * state between calls. Socket, file and thread failures come back as plain values such as
 * INADDR_NONE, 0 or an empty handle. The path functions pass their argument through
 * NormalizeSeparators before the system sees it. A handle from SpawnThread has to go through
 * JoinThread before it is destroyed, because destroying a joinable std::thread ends the program.
 */
#include "common/sysutil.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/paths.h"

int StartSockets() { return 0; }

uint32_t ResolveHost(const char* host) {
    if (!host || !*host) return INADDR_NONE;
    in_addr addr{};
    // Dotted text is settled here without a name lookup, which could block.
    if (inet_pton(AF_INET, host, &addr) == 1) return addr.s_addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &result) != 0 || !result) return INADDR_NONE;
    uint32_t out = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(result);
    return out;
}

int WaitSocket(int fd, bool read, int seconds) {
    if (fd < 0) return -1;
    pollfd p{fd, static_cast<short>(read ? POLLIN : POLLOUT), 0};
    int r = poll(&p, 1, seconds * 1000);
    // An error or hang-up on the socket also makes poll return 1, so the caller learns of it from
    // its next read or write.
    return r > 0 ? 1 : r;
}

void SleepMicros(uint32_t micros) {
    // 1500000 microseconds become 1 second and 500000000 nanoseconds. A signal makes nanosleep
    // store the time left in ts, so the loop sleeps the remainder and not the whole span again.
    timespec ts{static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000) * 1000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

uint32_t NowMillis() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

int HexEncode(const void* src, int count, char* out) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (count <= 0) {
        if (out) out[0] = 0;
        return 0;
    }
    const uint8_t* p = static_cast<const uint8_t*>(src);
    for (int i = 0; i < count; ++i) {
        out[2 * i] = kDigits[p[i] >> 4];
        out[2 * i + 1] = kDigits[p[i] & 15];
    }
    out[2 * count] = 0;
    return 2 * count;
}

std::string HexString(const void* src, size_t count) {
    // HexEncode writes a closing NUL, so the buffer has one extra character that the resize cuts
    // off.
    std::string out(2 * count + 1, '\0');
    HexEncode(src, static_cast<int>(count), out.data());
    out.resize(2 * count);
    return out;
}

char* TrimBlanks(char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    // The first character is now either the NUL or not a blank, so the trailing loop can stop at
    // length 1.
    size_t len = strlen(text);
    while (len > 1 && (text[len - 1] == ' ' || text[len - 1] == '\t')) text[--len] = 0;
    return text;
}

int ReadLine(char* buffer, int size, FILE* file) {
    if (size <= 0 || !fgets(buffer, size, file)) {
        if (size > 0) buffer[0] = 0;
        return 0;
    }
    // A line longer than size - 1 characters arrives in pieces over several calls.
    size_t len = strlen(buffer);
    while (len > 0 && (buffer[len - 1] == '\r' || buffer[len - 1] == '\n')) buffer[--len] = 0;
    return static_cast<int>(len);
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(NormalizeSeparators(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(NormalizeSeparators(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void MakeDirs(const std::string& path) {
    std::string p = NormalizeSeparators(path);
    // Starting at 1 skips a leading slash, which would give an empty prefix. "/a/b" makes "/a" at
    // i = 2, and the last part is made after the loop.
    for (size_t i = 1; i < p.size(); ++i) {
        if (p[i] != '/') continue;
        std::string prefix = p.substr(0, i);
        if (!IsDirectory(prefix)) mkdir(prefix.c_str(), 0755);
    }
    if (p.size() >= 2 && p.back() != '/') mkdir(p.c_str(), 0755);
}

uint64_t FileSize(const std::string& path) {
    struct stat st;
    if (stat(NormalizeSeparators(path).c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

std::string ModuleDir() { return ProgramDir(); }

ThreadHandle SpawnThread(std::function<void()> routine) {
    try {
        return std::make_unique<std::thread>(std::move(routine));
    } catch (...) {
        return nullptr;
    }
}

bool JoinThread(ThreadHandle& handle) {
    if (!handle) return false;
    if (handle->joinable()) handle->join();
    handle.reset();
    return true;
}
