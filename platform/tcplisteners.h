// Who listens on a local TCP port: the kernel's IPv4 socket table (/proc/net/tcp) and the owners
// of its sockets (/proc/<pid>/fd).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

// Looks through the text of /proc/net/tcp for a socket in the listening state on port (host
// order). With an address (network order) only a socket bound to it, or to the wildcard
// address (which takes connections to every local address), counts. The first hit's inode goes
// to *inode when asked. Lines that do not parse are skipped.
bool FindListenerInTable(std::string_view table, uint16_t port, std::optional<uint32_t> address,
                         uint64_t* inode = nullptr);

// The same on the live table. *pid receives the owner of the socket when asked: 0 when no
// process of this user holds it (another user's process, or it ended meanwhile).
bool FindTcpListener(uint16_t port, std::optional<uint32_t> address, pid_t* pid = nullptr);

// The process that holds a socket with this inode among those whose descriptors can be read;
// 0 when none.
pid_t FindSocketOwner(uint64_t inode);
