#include "support/links/progdir.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

TempProgramDir::TempProgramDir() {
    std::string tmpl = (fs::temp_directory_path() / "katoprog-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
}

TempProgramDir::~TempProgramDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

std::string TempProgramDir::AddProgram(const std::string& name) {
    fs::path dst = fs::path(path_) / name;
    fs::copy_file(fs::path(KATO_PROG_DIR) / name, dst, fs::copy_options::overwrite_existing);
    return dst.string();
}

void TempProgramDir::WriteFile(const std::string& relative, const std::string& text) {
    fs::path p = fs::path(path_) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

ProcessHandle TempProgramDir::Start(const std::string& name, const std::vector<std::string>& args) {
    return StartProgram((fs::path(path_) / name).string(), args, path_);
}

ProcessHandle TempProgramDir::StartWithEnv(const std::string& name,
                                           const std::vector<std::string>& env,
                                           const std::vector<std::string>& args) {
    return StartProgram((fs::path(path_) / name).string(), args, path_, env);
}

uint16_t FreePort(int type) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

int ConnectLoopback(uint16_t port, const char* source) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (source) {
        sockaddr_in s{};
        s.sin_family = AF_INET;
        inet_pton(AF_INET, source, &s.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int ConnectWhenListening(uint16_t port, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        int fd = ConnectLoopback(port);
        if (fd >= 0) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
}

bool PeerClosed(int fd, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[256];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return true;
    }
}
