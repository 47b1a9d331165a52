/*
 * Runs a directory server as a child process and learns from its output where it listens. Start
 * writes the seed, clears the old record and calls Launch, which polls the child's output file
 * until the port line appears, the child ends or time runs out. The address and port fields are
 * filled from that line, so read them after Start has returned true. The record functions work
 * from the file the child was told to write.
 */
#include "testbed/dirserver/launcher.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "platform/paths.h"
#include "testbed/support/recordlog.h"
#include "testbed/support/serverprocess.h"

namespace dirserver {

namespace {

const auto kPoll = std::chrono::milliseconds(10);
// Must equal the exit code main returns when it cannot listen, since Launch tells a taken address
// from a real failure by it.
constexpr int kAddressInUse = 3;

// Returns false while the file is absent, empty or holds another first line, so the caller can
// simply ask again.
bool ReadPortLine(const std::string& path, std::string& address, uint16_t& port) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return false;
    char text[64] = {};
    unsigned p = 0;
    if (sscanf(line.c_str(), "dirserver address=%63s port=%u", text, &p) != 2) return false;
    address = text;
    port = uint16_t(p);
    return true;
}

}  // namespace

DirServerProcess::~DirServerProcess() {
    Stop();
}

bool DirServerProcess::Start(const std::string& program, const std::string& dir,
                             const std::string& seed, std::string& error, bool any_port,
                             int timeout_ms) {
    program_ = program;
    dir_ = dir;
    std::string seed_path = JoinPath(dir, "dirserver.seed");
    record_path_ = JoinPath(dir, "dirserver.rec");
    {
        // The inner scope closes the stream before the child is started and reads the seed.
        std::ofstream out(seed_path, std::ios::binary | std::ios::trunc);
        out << seed;
        if (!out) {
            error = "cannot write " + seed_path;
            return false;
        }
    }
    // Lines left by an earlier run in the same directory would otherwise satisfy WaitRecord.
    std::remove(record_path_.c_str());
    if (any_port) return Launch("127.0.0.1", 0, error, timeout_ms) == 1;
    // Runs on this machine at the same time pick addresses far apart.
    unsigned start = unsigned(getpid()) * 37u;
    for (unsigned attempt = 0; attempt < 253; ++attempt) {
        unsigned n = 2 + (start + attempt) % 253;  // 127.0.0.2 to 127.0.0.254
        std::string address = "127.0.0." + std::to_string(n);
        int r = Launch(address, 5277, error, timeout_ms);
        if (r != 0) return r == 1;  // 0: taken, try the next address
    }
    error = "no free loopback address for the directory port";
    return false;
}

int DirServerProcess::Launch(const std::string& address, uint16_t port, std::string& error,
                             int timeout_ms) {
    std::string out_path = JoinPath(dir_, "dirserver.out");
    // A port line from an earlier attempt would be taken for this child's.
    std::remove(out_path.c_str());
    process_ = StartProgram(program_,
                            {JoinPath(dir_, "dirserver.seed"), "--address", address, "--port",
                             std::to_string(port), "--record", record_path_, "--exit-with-parent"},
                            dir_, &out_path);
    if (!process_.valid()) {
        error = "cannot start " + program_;
        return -1;
    }
    // The time limit counts per attempt, so a Start that meets taken addresses can last longer
    // than timeout_ms.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadPortLine(out_path, address_text_, port_)) {
            in_addr a{};
            inet_pton(AF_INET, address_text_.c_str(), &a);
            address_ = a.s_addr;
            return 1;
        }
        int code = 0;
        if (process_.Wait(0, &code)) {
            // The child has ended, so the handle is emptied before the next attempt or a later
            // Stop.
            process_ = ProcessHandle();
            if (code == kAddressInUse) return 0;
            error = program_ + " ended with " + std::to_string(code) + " before it served";
            return -1;
        }
        std::this_thread::sleep_for(kPoll);
    }
    error = program_ + " printed no port line in time";
    Stop();
    return -1;
}

int DirServerProcess::Stop(int timeout_ms) {
    return testbed::StopServerProcess(process_, timeout_ms);
}

std::vector<std::string> DirServerProcess::RecordLines() const {
    return testbed::ReadRecordLines(record_path_);
}

bool DirServerProcess::WaitRecord(const std::vector<std::string>& parts, int timeout_ms) const {
    return testbed::WaitRecordLine(record_path_, parts, timeout_ms);
}

}  // namespace dirserver
