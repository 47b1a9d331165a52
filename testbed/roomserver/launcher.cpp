/*
 * Runs the server as a child process and learns its ports from the line it prints. Start writes
 * the configuration and drops the old record, then Launch sends the program's output to a file and
 * polls that file until the port line appears, the process ends or the time runs out. Restart
 * reuses the stored paths and ports, so Start must have come first.
 */
#include "testbed/roomserver/launcher.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/paths.h"
#include "testbed/support/recordlog.h"
#include "testbed/support/serverprocess.h"

namespace roomserver {

namespace {

const auto kPoll = std::chrono::milliseconds(10);

// False while the file is missing or its first line is not the port line, so Launch can just ask
// again; the outputs change only on a full match.
bool ReadPorts(const std::string& path, uint16_t& tcp, uint16_t& udp) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return false;
    unsigned t = 0, u = 0;
    if (sscanf(line.c_str(), "roomserver tcp=%u udp=%u", &t, &u) != 2) return false;
    tcp = static_cast<uint16_t>(t);
    udp = static_cast<uint16_t>(u);
    return true;
}

}  // namespace

RoomServerProcess::~RoomServerProcess() {
    Stop();
}

bool RoomServerProcess::Start(const std::string& program, const std::string& dir,
                              const std::string& config, std::string& error, int timeout_ms) {
    program_ = program;
    dir_ = dir;
    std::string config_path = JoinPath(dir, "roomserver.cfg");
    record_path_ = JoinPath(dir, "roomserver.rec");
    {
        // The block closes the file before the program that reads it is started.
        std::ofstream out(config_path, std::ios::binary | std::ios::trunc);
        out << config;
        if (!out) {
            error = "cannot write " + config_path;
            return false;
        }
    }
    std::remove(record_path_.c_str());
    // Port 0 asks for a free port; ReadPorts then stores the real numbers.
    return Launch(0, 0, error, timeout_ms);
}

bool RoomServerProcess::Restart(std::string& error, int timeout_ms) {
    if (program_.empty()) {
        error = "never started";
        return false;
    }
    Stop();
    return Launch(tcp_port_, udp_port_, error, timeout_ms);
}

bool RoomServerProcess::Launch(uint16_t tcp_port, uint16_t udp_port, std::string& error,
                               int timeout_ms) {
    const std::string& program = program_;
    std::string out_path = JoinPath(dir_, "roomserver.out");
    // A port line left by an earlier run would be taken for this one's.
    std::remove(out_path.c_str());
    process_ = StartProgram(
        program,
        {JoinPath(dir_, "roomserver.cfg"), "--port", std::to_string(tcp_port), "--udp-port",
         std::to_string(udp_port), "--record", record_path_, "--exit-with-parent"},
        dir_, &out_path);
    if (!process_.valid()) {
        error = "cannot start " + program;
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadPorts(out_path, tcp_port_, udp_port_)) return true;
        int code = 0;
        // The zero wait only asks whether the process has ended, so an early failure is reported
        // without waiting for the deadline.
        if (process_.Wait(0, &code)) {
            error = program + " ended with " + std::to_string(code) + " before it served";
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
    error = program + " printed no port line in time";
    Stop();
    return false;
}

int RoomServerProcess::Stop(int timeout_ms) {
    return testbed::StopServerProcess(process_, timeout_ms);
}

std::vector<std::string> RoomServerProcess::RecordLines() const {
    return testbed::ReadRecordLines(record_path_);
}

bool RoomServerProcess::WaitRecord(const std::vector<std::string>& parts, int timeout_ms) const {
    return testbed::WaitRecordLine(record_path_, parts, timeout_ms);
}

}  // namespace roomserver
