// A throw-away program directory with its own copy of the programs, for process tests.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "platform/process.h"

class TempProgramDir {
public:
    TempProgramDir();
    ~TempProgramDir();
    const std::string& path() const { return path_; }
    // Copies a program of the built program directory into this one.
    std::string AddProgram(const std::string& name);
    void WriteFile(const std::string& relative, const std::string& text);
    ProcessHandle Start(const std::string& name, const std::vector<std::string>& args = {});
    // With extra environment entries ("NAME=value").
    ProcessHandle StartWithEnv(const std::string& name, const std::vector<std::string>& env,
                               const std::vector<std::string>& args = {});

private:
    std::string path_;
};

// A port that was free a moment ago (TCP or UDP).
uint16_t FreePort(int type);
// A TCP connection to 127.0.0.1:port, optionally from another loopback source address.
int ConnectLoopback(uint16_t port, const char* source = nullptr);
// Polls until a connection to the port succeeds; the connected socket or -1.
int ConnectWhenListening(uint16_t port, int timeout_ms);
// True when the peer closed the connection within the time.
bool PeerClosed(int fd, int timeout_ms);
