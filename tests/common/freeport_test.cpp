// The free ports that process tests hand to the programs they start: a port handed out twice
// makes the second program fail to bind it, or its client reach the first program.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <vector>

#include "support/links/rawsocket.h"

namespace {

// 300 ports of two bytes make 600 bytes, little enough for the child's single write to fit in the
// pipe before the parent starts reading.
constexpr int kPerProcess = 300;

std::vector<uint16_t> TakePorts(int type) {
    std::vector<uint16_t> ports;
    for (int i = 0; i < kPerProcess; ++i) ports.push_back(FreePort(type));
    return ports;
}

// The ports a child process takes while this one holds its own.
std::vector<uint16_t> TakePortsInChild(int type) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    // The child starts with a copy of this process's memory, so anything FreePort remembers only
    // in memory cannot tell the two processes' later picks apart.
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        const std::vector<uint16_t> ports = TakePorts(type);
        const auto bytes = static_cast<ssize_t>(ports.size() * sizeof(uint16_t));
        // _exit skips the exit handlers and buffered output inherited from the test runner; a
        // short write becomes status 1.
        _exit(write(pipe_fds[1], ports.data(), ports.size() * sizeof(uint16_t)) == bytes ? 0 : 1);
    }
    // With the parent's copy of the write end open, read would never report end of file if the
    // child died early.
    close(pipe_fds[1]);
    std::vector<uint16_t> ports(kPerProcess);
    size_t got = 0;
    const size_t want = ports.size() * sizeof(uint16_t);
    // read may deliver fewer bytes than asked for, so the pieces are gathered until all 600 are
    // in.
    while (got < want) {
        const ssize_t n = read(pipe_fds[0], reinterpret_cast<char*>(ports.data()) + got, want - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != want || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return ports;
}

class FreePorts : public ::testing::TestWithParam<int> {};

TEST_P(FreePorts, AreNeverHandedOutTwiceNorInsideTheKernelsOwnRange) {
    const int type = GetParam();
    // If the file cannot be read both stay 0, and the assertion below stops the test.
    uint32_t low = 0, high = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    ASSERT_LT(low, high);

    const std::vector<uint16_t> mine = TakePorts(type);
    const std::vector<uint16_t> theirs = TakePortsInChild(type);
    ASSERT_EQ(theirs.size(), size_t{kPerProcess}) << "the child took no ports";

    // One set covers both lists, so a repeat within a process and one across the two are both
    // caught.
    std::set<uint16_t> seen;
    for (const auto* list : {&mine, &theirs}) {
        for (uint16_t port : *list) {
            EXPECT_NE(port, 0);
            EXPECT_TRUE(port < low || port > high)
                << port << " lies in the range that bind(0) and outgoing connections use";
            EXPECT_TRUE(seen.insert(port).second) << port << " was handed out twice";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TcpAndUdp, FreePorts, ::testing::Values(SOCK_STREAM, SOCK_DGRAM),
                         [](const auto& info) { return info.param == SOCK_STREAM ? "Tcp" : "Udp"; });

}  // namespace
