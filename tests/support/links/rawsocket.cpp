#include "support/links/rawsocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>

bool ReadExact(int fd, void* out, size_t n) {
    auto* p = static_cast<uint8_t*>(out);
    while (n > 0) {
        pollfd w{fd, POLLIN, 0};
        if (poll(&w, 1, 20000) != 1) return false;
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}
