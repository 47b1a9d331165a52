// Starts the roomserver program for a test: on free ports, recording, ended with the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"

namespace roomserver {

class RoomServerProcess {
public:
    RoomServerProcess() = default;
    ~RoomServerProcess();
    RoomServerProcess(const RoomServerProcess&) = delete;
    RoomServerProcess& operator=(const RoomServerProcess&) = delete;

    // Writes the configuration into dir, starts program (the roomserver executable) with free
    // ports, a record file in dir and --exit-with-parent, and waits for its port line.
    // False and a message when it does not come up within the time. The server ends when the
    // thread that started it ends, so start it from one that outlives it (a test's own).
    bool Start(const std::string& program, const std::string& dir, const std::string& config,
               std::string& error, int timeout_ms = 20000);
    // Starts the program again, after Stop, with the same configuration and on the ports it had,
    // so that clients that lost it find it where it was. The record file is kept.
    bool Restart(std::string& error, int timeout_ms = 20000);
    // SIGTERM, then SIGKILL when it has not ended within the time; its exit code (-1 unknown).
    int Stop(int timeout_ms = 10000);

    uint16_t tcp_port() const { return tcp_port_; }
    uint16_t udp_port() const { return udp_port_; }
    const std::string& record_path() const { return record_path_; }
    ProcessHandle& process() { return process_; }

    std::vector<std::string> RecordLines() const;
    // Waits until a record line holds every one of the parts; true when one did in time.
    bool WaitRecord(const std::vector<std::string>& parts, int timeout_ms = 20000) const;

private:
    bool Launch(uint16_t tcp_port, uint16_t udp_port, std::string& error, int timeout_ms);

    std::string program_;
    std::string dir_;
    ProcessHandle process_;
    uint16_t tcp_port_ = 0;
    uint16_t udp_port_ = 0;
    std::string record_path_;
};

}  // namespace roomserver
