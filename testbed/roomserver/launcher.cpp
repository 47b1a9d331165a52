#include "testbed/roomserver/launcher.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/paths.h"

namespace roomserver {

namespace {

const auto kPoll = std::chrono::milliseconds(10);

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
        std::ofstream out(config_path, std::ios::binary | std::ios::trunc);
        out << config;
        if (!out) {
            error = "cannot write " + config_path;
            return false;
        }
    }
    std::remove(record_path_.c_str());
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
    if (!process_.valid()) return -1;
    int code = -1;
    if (process_.Running()) kill(process_.pid(), SIGTERM);
    if (!process_.Wait(timeout_ms, &code)) {
        process_.Terminate();
        code = -1;
    }
    process_ = ProcessHandle();
    return code;
}

std::vector<std::string> RoomServerProcess::RecordLines() const {
    std::vector<std::string> lines;
    std::ifstream in(record_path_);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

bool RoomServerProcess::WaitRecord(const std::vector<std::string>& parts, int timeout_ms) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        for (const std::string& line : RecordLines()) {
            bool all = true;
            for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
            if (all) return true;
        }
        std::this_thread::sleep_for(kPoll);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}  // namespace roomserver
