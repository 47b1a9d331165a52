// Finding the listener of a local TCP port in the kernel's socket table, and its owner.
#include "platform/tcplisteners.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

namespace {

// Three rows on port 0x14A8 (5288): a listener on 127.0.0.2, one connected socket on 127.0.0.1,
// a listener on the wildcard address; and a listener on 127.0.0.1:5289.
const char kTable[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0200007F:14A8 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "111 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:14A8 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 "
    "222 1 0000000000000000 20 4 30 10 -1\n"
    "   2: 00000000:14A8 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "333 1 0000000000000000 100 0 0 10 0\n"
    "   3: 0100007F:14A9 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "444 1 0000000000000000 100 0 0 10 0\n"
    "garbage line\n"
    "   4: 0100007F:ZZZZ 00000000:0000 0A\n";

TEST(TcpListeners, TableRowsByPortAddressAndState) {
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    const uint32_t other = inet_addr("127.0.0.2");
    const uint32_t remote = inet_addr("10.0.0.1");
    struct Row {
        uint16_t port;
        std::optional<uint32_t> address;
        bool found;
        uint64_t inode;
    };
    const Row
        rows[] =
            {
                {5288, std::nullopt, true, 111},  // any address: the first listener
                {5288, other, true, 111},
                {5288, loopback, true, 333},  // the wildcard listener takes 127.0.0.1 too
                {5288, remote, true, 333},
                {5289, loopback, true, 444},
                {5289, other, false, 0},
                {5290, std::nullopt, false, 0},
                {40000, loopback, false, 0},  // only the connected socket's far end
            };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.port);
        uint64_t inode = 0;
        EXPECT_EQ(FindListenerInTable(kTable, row.port, row.address, &inode), row.found);
        EXPECT_EQ(inode, row.inode);
    }
    EXPECT_FALSE(FindListenerInTable("", 5288, std::nullopt));
}

TEST(TcpListeners, FindsALiveListenerAndItsOwner) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), len), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
    const uint16_t port = ntohs(at.sin_port);
    // Bound but not listening: not found.
    EXPECT_FALSE(FindTcpListener(port, htonl(INADDR_LOOPBACK)));
    ASSERT_EQ(listen(fd, 1), 0);
    pid_t owner = -1;
    EXPECT_TRUE(FindTcpListener(port, htonl(INADDR_LOOPBACK), &owner));
    EXPECT_EQ(owner, getpid());
    EXPECT_FALSE(FindTcpListener(port, inet_addr("127.0.0.2")));
    close(fd);
    EXPECT_FALSE(FindTcpListener(port, htonl(INADDR_LOOPBACK)));
}

}  // namespace
