// A small internet in network namespaces: one "public" namespace holds the room server's address
// and routes between links of its own to each host with a public address and to the outside of
// each NAT router; each router has a LAN bridge with hosts behind it and translates with
// nftables.
//
// Every namespace, interface and rule belongs to one NetLab and goes away with it. Names carry
// the process id, so labs of tests running in parallel never meet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"

namespace netlab {

// How a router translates what its hosts send.
enum class Nat {
    kPortRestricted,  // masquerade: one mapping per host port, replies only from where it sent
    kSymmetric,       // masquerade fully-random: a new mapping per destination
    kFullCone,        // the host's UDP port forwarded: anyone reaches it on the same port
};
const char* NatName(Nat nat);

struct Host {
    std::string ns;       // namespace name
    std::string address;  // the host's own (private, or public when on the public bridge)
    std::string router;   // its router's namespace; empty for a public host
};

// Why namespaces with NAT cannot be made here, or empty when they can.
std::string Unavailable();

// Runs a command line through /bin/sh; its exit code, the combined output in *output.
int Shell(const std::string& command, std::string* output = nullptr);

class NetLab {
public:
    static constexpr const char* kServerAddress = "198.51.100.1";

    NetLab();
    ~NetLab();
    NetLab(const NetLab&) = delete;
    NetLab& operator=(const NetLab&) = delete;

    // Empty when the lab was built; else what failed.
    const std::string& error() const { return error_; }
    const std::string& public_ns() const { return public_ns_; }

    // A host with a public address (no NAT in front of it).
    Host AddPublicHost();
    // A NAT router; `port` is the forwarded UDP port for a full cone.
    std::string AddRouter(Nat nat, uint16_t port = 0);
    // A host on the router's LAN.
    Host AddHost(const std::string& router);
    // Drops this share of the datagrams the router forwards, in both directions.
    bool SetLoss(const std::string& router, int percent);
    // The router's public address.
    std::string RouterAddress(const std::string& router) const;

private:
    bool Run(const std::string& command);
    // A veth pair from the namespace's `name` to the public namespace, with a default route.
    bool AddLink(const std::string& ns, const std::string& name, int link);
    std::string NewNamespace(const char* kind);

    std::string prefix_;
    std::string public_ns_;
    std::string error_;
    std::vector<std::string> namespaces_;
    struct Router {
        std::string ns;
        int index;
        int link;
        Nat nat;
        uint16_t port;
        int hosts = 0;
    };
    std::vector<Router> routers_;
    int next_link_ = 1;
    Router* FindRouter(const std::string& ns);
    const Router* FindRouter(const std::string& ns) const;
};

// Moves the calling thread into a namespace for its lifetime; sockets made and programs
// started meanwhile belong to it and stay there.
class InNamespace {
public:
    explicit InNamespace(const std::string& ns);
    ~InNamespace();
    InNamespace(const InNamespace&) = delete;
    InNamespace& operator=(const InNamespace&) = delete;
    bool ok() const { return ok_; }

private:
    int saved_ = -1;
    bool ok_ = false;
};

// Starts a program inside a namespace (see StartProgram).
ProcessHandle StartIn(const std::string& ns, const std::string& path,
                      const std::vector<std::string>& args, const std::string& workdir,
                      const std::string* stdout_file = nullptr);

}  // namespace netlab
