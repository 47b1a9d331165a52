/*
 * Builds throw-away test networks from Linux network namespaces by running ip and nft through the
 * shell, and starts programs inside them. The constructor makes a public namespace holding the
 * server address; routers and public hosts are then linked to it, and further hosts hang behind
 * routers by the namespace name AddRouter returned. Setup commands pass through one runner that
 * keeps the first error and turns later ones into no-ops, so a caller can build everything and
 * check the error once. Destruction deletes the namespaces that were made.
 */
#include "netlab.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace netlab {

namespace {

// Every router and public host has a link of its own to the public namespace, which routes
// between them: one hop at least between any two NATs, as on the internet, so a low-TTL
// opening datagram dies between them instead of reaching the far router.
std::string LinkNet(int n) {
    // Callers add the last octet: link 3 gives "198.18.3.", with .1 at the public end and .2 at
    // the router or host.
    return "198.18." + std::to_string(n) + ".";
}

// Keeps the shell from acting on the semicolons and braces of nft rules; the text itself must hold
// no single quote.
std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

}  // namespace

const char* NatName(Nat nat) {
    switch (nat) {
        case Nat::kPortRestricted:
            return "port-restricted";
        case Nat::kSymmetric:
            return "symmetric";
        case Nat::kFullCone:
            return "full cone";
    }
    return "?";
}

// Returns the exit status, or -1 when the pipe cannot be opened or the command did not exit
// normally. Output is replaced, not appended to, and stays untouched if the pipe fails.
int Shell(const std::string& command, std::string* output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    int status = pclose(pipe);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns an empty string when labs can be built, otherwise the reason. It tries the needed kernel
// features in a scratch namespace, because installed tools alone do not prove kernel support.
std::string Unavailable() {
    if (geteuid() != 0) return "not running as root";
    std::string out;
    if (Shell("command -v ip && command -v nft", &out) != 0) return "ip or nft missing: " + out;
    const std::string ns = "kato_probe_" + std::to_string(getpid());
    // Clears a leftover from an earlier process with the same pid; RemoveOrphans does not match
    // this name, since no digit follows "kato".
    Shell("ip netns del " + ns);
    if (Shell("ip netns add " + ns, &out) != 0) return "cannot make a network namespace: " + out;
    std::string why;
    if (Shell("ip netns exec " + ns +
                  " nft 'add table ip nat; add chain ip nat post { type nat hook postrouting "
                  "priority 100; }; add rule ip nat post masquerade fully-random'",
              &out) != 0) {
        why = "nftables cannot translate addresses: " + out;
    } else if (Shell("ip -n " + ns + " link add va type veth peer name vb", &out) != 0) {
        why = "cannot make veth pairs: " + out;
    } else if (Shell("ip netns exec " + ns +
                         " nft 'add table ip loss; add chain ip loss drops { type filter hook "
                         "forward priority 0; }; add rule ip loss drops numgen random mod 100 < 5 "
                         "drop'",
                     &out) != 0) {
        why = "nftables cannot drop at random: " + out;
    }
    Shell("ip netns del " + ns);
    return why;
}

// Namespaces of labs whose test process died without cleaning up (killed at a time limit).
void RemoveOrphans() {
    std::string list;
    if (Shell("ip netns list", &list) != 0) return;
    std::istringstream lines(list);
    std::string name;
    while (lines >> name) {
        unsigned long pid = 0;
        char rest = 0;
        // "kato1234_pub0" yields 1234 and 'p', so both fields match. Other words, including "(id:"
        // after a foreign name, fail here and are passed over. Pid 0 is refused because kill would
        // take it as the caller's own process group.
        if (std::sscanf(name.c_str(), "kato%lu_%c", &pid, &rest) != 2 || pid == 0) continue;
        // Signal 0 only tests for existence. Any error but ESRCH, such as EPERM, means the process
        // may be alive, so its namespaces stay.
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) Shell("ip netns del " + name);
        std::getline(lines, name);  // the rest of the line, e.g. "(id: 3)"
    }
}

// The pid in the prefix lets other processes tell live labs from orphans. Numbering restarts in
// each lab, so one process can hold only one lab at a time.
NetLab::NetLab() {
    RemoveOrphans();
    prefix_ = "kato" + std::to_string(getpid()) + "_";
    public_ns_ = NewNamespace("pub");
    if (public_ns_.empty()) return;
    const std::string in = "ip -n " + public_ns_ + " ";
    Run(in + "link set lo up") &&
        Run("ip netns exec " + public_ns_ + " sysctl -qw net.ipv4.ip_forward=1") &&
        Run(in + "addr add " + kServerAddress + "/32 dev lo");  // not every kernel has dummy
}

NetLab::~NetLab() {
    // Hosts first, the public namespace last; programs still inside are the caller's to end.
    for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it)
        Shell("ip netns del " + *it);
}

// Once an error is recorded nothing more runs, so error_ names the root cause and not its
// consequences.
bool NetLab::Run(const std::string& command) {
    if (!error_.empty()) return false;
    std::string out;
    if (Shell(command, &out) != 0) {
        error_ = command + ": " + out;
        return false;
    }
    return true;
}

// The number counts all namespaces so far, giving for example pub0, router1, host2. Only a
// namespace that was really created is recorded for deletion.
std::string NetLab::NewNamespace(const char* kind) {
    std::string ns = prefix_ + kind + std::to_string(namespaces_.size());
    if (!Run("ip netns add " + ns)) return {};
    namespaces_.push_back(ns);
    return ns;
}

// The result points into routers_, so do not keep it across a call to AddRouter.
NetLab::Router* NetLab::FindRouter(const std::string& ns) {
    for (Router& r : routers_)
        if (r.ns == ns) return &r;
    return nullptr;
}

const NetLab::Router* NetLab::FindRouter(const std::string& ns) const {
    for (const Router& r : routers_)
        if (r.ns == ns) return &r;
    return nullptr;
}

std::string NetLab::RouterAddress(const std::string& router) const {
    const Router* r = FindRouter(router);
    return r ? LinkNet(r->link) + "2" : std::string();
}

// The peer is created directly in the public namespace, named after the link number to stay unique
// there. The default route comes last because its gateway must already be reachable through an
// addressed interface that is up.
bool NetLab::AddLink(const std::string& ns, const std::string& name, int link) {
    const std::string side = "l" + std::to_string(link);
    const std::string pub = "ip -n " + public_ns_ + " ";
    const std::string in = "ip -n " + ns + " ";
    return Run(in + "link add " + name + " type veth peer name " + side + " netns " + public_ns_) &&
           Run(pub + "addr add " + LinkNet(link) + "1/24 dev " + side) &&
           Run(pub + "link set " + side + " up") &&
           Run(in + "addr add " + LinkNet(link) + "2/24 dev " + name) &&
           Run(in + "link set " + name + " up") &&
           Run(in + "route add default via " + LinkNet(link) + "1");
}

Host NetLab::AddPublicHost() {
    Host h;
    h.ns = NewNamespace("host");
    if (h.ns.empty()) return h;
    // Routers draw from the same counter, so no two links share a subnet.
    const int link = next_link_++;
    h.address = LinkNet(link) + "2";
    Run("ip -n " + h.ns + " link set lo up") && AddLink(h.ns, "eth0", link);
    return h;
}

// Returns the namespace name, which serves as the router's handle, or an empty string on failure.
// The port matters only for a full cone.
std::string NetLab::AddRouter(Nat nat, uint16_t port) {
    std::string ns = NewNamespace("router");
    if (ns.empty()) return ns;
    const int index = static_cast<int>(routers_.size());
    const int link = next_link_++;
    routers_.push_back(Router{ns, index, link, nat, port});
    const std::string wan = LinkNet(link) + "2";
    const std::string lan = "10." + std::to_string(index + 1) + ".0.1";
    const std::string in = "ip -n " + ns + " ";
    const std::string ex = "ip netns exec " + ns + " ";

    std::string rules =
        "add table ip nat; "
        "add chain ip nat pre { type nat hook prerouting priority -100; }; "
        "add chain ip nat post { type nat hook postrouting priority 100; }; ";
    switch (nat) {
        case Nat::kPortRestricted:
            // Masquerade keeps the source port when it is free, so different peers see the same
            // mapping, while replies pass only from an address and port already contacted.
            rules += "add rule ip nat post oifname wan masquerade";
            break;
        case Nat::kSymmetric:
            // A random port is chosen per connection, so the port one peer sees is no use to
            // another.
            rules += "add rule ip nat post oifname wan masquerade fully-random";
            break;
        case Nat::kFullCone: {
            // The first host behind it (.2) owns the forwarded port in both directions.
            const std::string host = "10." + std::to_string(index + 1) + ".0.2";
            const std::string p = std::to_string(port);
            rules += "add rule ip nat pre iifname wan udp dport " + p + " dnat to " + host + ":" +
                     p + "; add rule ip nat post oifname wan ip saddr " + host + " udp sport " + p +
                     " snat to " + wan + ":" + p + "; add rule ip nat post oifname wan masquerade";
            break;
        }
    }
    // The lan bridge joins all hosts of this router into one network; AddHost attaches each new
    // host to it.
    Run(in + "link set lo up") && Run(ex + "sysctl -qw net.ipv4.ip_forward=1") &&
        AddLink(ns, "wan", link) && Run(in + "link add lan type bridge") &&
        Run(in + "addr add " + lan + "/24 dev lan") && Run(in + "link set lan up") &&
        Run(ex + "nft " + Quote(rules));
    return error_.empty() ? ns : std::string();
}

Host NetLab::AddHost(const std::string& router) {
    Host h;
    Router* r = FindRouter(router);
    if (!r) {
        // An empty name from a failed AddRouter lands here too, so the earlier error is kept.
        if (error_.empty()) error_ = "no router " + router;
        return h;
    }
    h.ns = NewNamespace("host");
    if (h.ns.empty()) return h;
    h.router = router;
    const int n = r->hosts++;
    const std::string side = "h" + std::to_string(n);
    const std::string net = "10." + std::to_string(r->index + 1) + ".0.";
    h.address = net + std::to_string(2 + n);
    const std::string in = "ip -n " + h.ns + " ";
    Run(in + "link set lo up") &&
        Run(in + "link add eth0 type veth peer name " + side + " netns " + router) &&
        Run("ip -n " + router + " link set " + side + " master lan up") &&
        Run(in + "addr add " + h.address + "/24 dev eth0") && Run(in + "link set eth0 up") &&
        Run(in + "route add default via " + net + "1");
    return h;
}

// The generator yields 0 to 99, so 5 drops about 5% per router; a datagram crossing two such
// routers survives about 90% of the time. Calls add up, since each appends another rule.
bool NetLab::SetLoss(const std::string& router, int percent) {
    // Every forwarded datagram, either way; netem is not in every kernel.
    return Run("ip netns exec " + router +
               " nft 'add table ip loss; add chain ip loss drops { type filter hook forward "
               "priority 0; }; add rule ip loss drops numgen random mod 100 < " +
               std::to_string(percent) + " drop'");
}

// Moves only the calling thread, so the object must be destroyed on that same thread. The old
// namespace is opened first to have a way back; on failure the thread stays put and ok() is false.
InNamespace::InNamespace(const std::string& ns) {
    saved_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    ok_ = saved_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) close(target);
}

InNamespace::~InNamespace() {
    if (saved_ >= 0) {
        if (ok_ && setns(saved_, CLONE_NEWNET) != 0) std::abort();  // never run on elsewhere
        close(saved_);
    }
}

ProcessHandle StartIn(const std::string& ns, const std::string& path,
                      const std::vector<std::string>& args, const std::string& workdir,
                      const std::string* stdout_file) {
    // A child process inherits the network namespace of the thread that creates it, so this guard
    // must stay in scope until StartProgram returns.
    InNamespace in(ns);
    if (!in.ok()) return ProcessHandle();
    return StartProgram(path, args, workdir, stdout_file);
}

}  // namespace netlab
