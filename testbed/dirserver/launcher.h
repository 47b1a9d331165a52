// Starts the dirserver program for a test: on a loopback address of its own at the directory
// port (several test runs side by side each find one), or on a free port; recording; ended with
// the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"

namespace dirserver {

class DirServerProcess {
public:
    DirServerProcess() = default;
    ~DirServerProcess();
    DirServerProcess(const DirServerProcess&) = delete;
    DirServerProcess& operator=(const DirServerProcess&) = delete;

    // Writes the seed into dir, starts program (the dirserver executable) on 127.0.0.N at port
    // 5277 for the first N from 2 up (starting at a place of its own) that is free, with a
    // record file in dir and --exit-with-parent, and waits for its port line. With
    // any_port the program listens on 127.0.0.1 at a free port instead.
    bool Start(const std::string& program, const std::string& dir, const std::string& seed,
               std::string& error, bool any_port = false, int timeout_ms = 20000);
    // SIGTERM, then SIGKILL when it has not ended within the time; its exit code (-1 unknown).
    int Stop(int timeout_ms = 10000);

    uint32_t address() const { return address_; }  // network order
    const std::string& address_text() const { return address_text_; }
    uint16_t port() const { return port_; }
    const std::string& record_path() const { return record_path_; }

    std::vector<std::string> RecordLines() const;
    // Waits until a record line holds every one of the parts.
    bool WaitRecord(const std::vector<std::string>& parts, int timeout_ms = 20000) const;

private:
    // 1 served, 0 the address was taken, -1 failed.
    int Launch(const std::string& address, uint16_t port, std::string& error, int timeout_ms);

    std::string program_;
    std::string dir_;
    ProcessHandle process_;
    uint32_t address_ = 0;
    std::string address_text_;
    uint16_t port_ = 0;
    std::string record_path_;
};

}  // namespace dirserver
