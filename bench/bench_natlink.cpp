// 200-byte messages through natlink on loopback against a plain UDP echo measured in the same
// run: messages per second with a window of messages in flight, and one-way latency (half the
// round trip of one message at a time), p50 and p99. Goals: natlink's rate at least 0.5 times
// the echo's, its p50 latency at most 2 times the echo's; exits 1 when one is missed.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchmode.h"
#include "common/natlink.h"

namespace {

// Drives natlink and a plain UDP echo through one small interface, Link, so the timed loops are
// the same code for both. Each echo object owns a server and a client endpoint on loopback and a
// thread that returns whatever the server receives, so callers pair each Send with one Receive.
// The latency and rate benchmarks each build a fresh pair of links and store results in g_figures
// under "udp" and "natlink". After the run, main divides natlink's figures by the echo's and turns
// the two goals into the exit code.
constexpr int kMessage = 200;
constexpr int kWindow = 32;
const int kLatencyRounds = benchmode::Count(20000, 2000);
// Keep this a multiple of kRateBlock: the iteration count is the integer quotient, 200000 / 5000 =
// 40 or 20000 / 5000 = 4, and a remainder would be dropped.
const int kRateMessages = benchmode::Count(200000, 20000);
constexpr int kRateBlock = 5000;
constexpr double kRateGoal = 0.5;
constexpr double kLatencyGoal = 2.0;

using Clock = std::chrono::steady_clock;

// Zero means not measured; main relies on this to tell a missing result from a real one.
struct Figures {
    double rate = 0;
    double p50_us = 0;
    double p99_us = 0;
};
std::map<std::string, Figures> g_figures;

// Takes the port in host byte order. Port 0 asks for a free port at bind time, which Address then
// reads back.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

const sockaddr* Sa(const sockaddr_in& a) {
    return reinterpret_cast<const sockaddr*>(&a);
}

// One side of an echo pair: sends whole messages and reads whole messages back.
class Link {
public:
    virtual ~Link() = default;
    virtual void Send(const uint8_t* message) = 0;
    // Blocks until one message of kMessage bytes is in the buffer or the read fails. A failure is
    // not reported, so the buffer may then be unfilled.
    virtual void Receive(uint8_t* message) = 0;
};

// ---- plain UDP ----

class UdpEcho : public Link {
public:
    UdpEcho() {
        server_ = Bound();
        client_ = Bound();
        server_address_ = Address(server_);
        // Started last, since the thread reads server_ as soon as it runs.
        echo_ = std::thread([this] {
            uint8_t buffer[2048];
            for (;;) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                ssize_t n = recvfrom(server_, buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr*>(&from), &len);
                // Tested before the result is used, so the one-byte wake datagram ends the loop
                // and is not echoed.
                if (stop_) return;
                // An idle socket also lands here when its receive limit runs out, and the thread
                // has to keep serving after that.
                if (n <= 0) continue;
                sendto(server_, buffer, size_t(n), MSG_NOSIGNAL, Sa(from), len);
            }
        });
    }
    ~UdpEcho() override {
        stop_ = true;
        uint8_t wake = 0;  // the echo thread sees the flag with the next datagram
        sendto(client_, &wake, 1, MSG_NOSIGNAL, Sa(server_address_), sizeof server_address_);
        echo_.join();
        close(server_);
        close(client_);
    }
    void Send(const uint8_t* message) override {
        sendto(client_, message, kMessage, MSG_NOSIGNAL, Sa(server_address_),
               sizeof server_address_);
    }
    void Receive(uint8_t* message) override { recv(client_, message, kMessage, 0); }

private:
    static int Bound() {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = Loopback(0);
        bind(fd, Sa(a), sizeof a);
        // A full window is 32 * 200 = 6400 bytes of payload, so a burst has ample room in the
        // requested 1 MiB.
        int size = 1 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        timeval limit{2, 0};  // a datagram lost on loopback must not hang the run
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return fd;
    }
    static sockaddr_in Address(int fd) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return a;
    }
    int server_, client_;
    sockaddr_in server_address_;
    // Atomic because the destructor sets it while the echo thread reads it.
    std::atomic<bool> stop_{false};
    std::thread echo_;
};

// ---- natlink ----

class NatlinkEcho : public Link {
public:
    NatlinkEcho() {
        server_ = Started();
        client_ = Started();
        server_address_ = Address(server_);
        echo_ = std::thread([this] {
            uint8_t buffer[1472];
            for (;;) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                natlink_user_slot* slot;
                int n = natlink_recvfrom2(server_, buffer, sizeof buffer,
                                          reinterpret_cast<sockaddr*>(&from), &len, &slot);
                if (n <= 0) return;
                // Echoes chunks of whatever size arrived, with no regard to message borders;
                // Receive restores them by counting bytes.
                SendAll(server_, buffer, n, from);
            }
        });
    }
    ~NatlinkEcho() override {
        // The echo loop ends only when its receive returns zero or less, so the server goes down
        // before the join. Joining first would wait on a thread that has no other way out.
        natlink_cleanup(server_);
        echo_.join();
        natlink_cleanup(client_);
    }
    void Send(const uint8_t* message) override {
        SendAll(client_, message, kMessage, server_address_);
    }
    void Receive(uint8_t* message) override {
        int have = 0;
        while (have < kMessage) {
            // The stream may hand back more than one message at a time: keep the rest.
            if (pending_ == 0) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                natlink_user_slot* slot;
                int n = natlink_recvfrom2(client_, stash_, sizeof stash_,
                                          reinterpret_cast<sockaddr*>(&from), &len, &slot);
                if (n <= 0) return;
                pending_ = n;
                stash_at_ = 0;
            }
            // With 500 bytes stashed, two calls take 200 each and leave 100; the third takes those
            // 100, then reads the stream again for the rest.
            int take = std::min(kMessage - have, pending_);
            std::memcpy(message + have, stash_ + stash_at_, size_t(take));
            have += take;
            stash_at_ += take;
            pending_ -= take;
        }
    }

private:
    static int Started() {
        int h = natlink_init(4, 1);
        sockaddr_in a = Loopback(0);
        natlink_bind(h, Sa(a), sizeof a, 1);
        natlink_start(h);
        return h;
    }
    static sockaddr_in Address(int h) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        natlink_getsockname(h, reinterpret_cast<sockaddr*>(&a), &len);
        return a;
    }
    // natlink_sendto may take part of the data: if it takes 120 of 200 bytes, the next turn offers
    // the remaining 80. A negative result abandons the rest.
    static void SendAll(int h, const uint8_t* data, int size, const sockaddr_in& to) {
        while (size > 0) {
            int n = natlink_sendto(h, data, size, Sa(to), sizeof to);
            if (n < 0) return;
            data += n;
            size -= n;
        }
    }
    int server_, client_;
    sockaddr_in server_address_;
    std::thread echo_;
    // The unread bytes are the pending_ bytes starting at stash_at_. The stash is refilled only
    // when pending_ is 0, so nothing unread is overwritten.
    uint8_t stash_[1472];
    int pending_ = 0;
    int stash_at_ = 0;
};

// Sorts its own copy, leaving the caller's samples in order. Needs at least one sample and a
// percent below 100, or the index falls outside: 20000 samples give index 10000 for p50 and 19800
// for p99.
double Percentile(std::vector<double> v, int percent) {
    std::sort(v.begin(), v.end());
    return v[v.size() * size_t(percent) / 100];
}

// Both links are measured round by round in turn, so both see the same machine load.
void BM_OneWayLatency(benchmark::State& state) {
    UdpEcho udp;
    NatlinkEcho natlink;
    Link* links[2] = {&udp, &natlink};
    std::vector<double> one_way[2];
    uint8_t message[kMessage] = {1};
    uint8_t reply[kMessage];
    for (Link* link : links) {
        for (int i = 0; i < 200; ++i) {  // warm up
            link->Send(message);
            link->Receive(reply);
        }
    }
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            auto t0 = Clock::now();
            links[k]->Send(message);
            links[k]->Receive(reply);
            // Half of the round trip stands for one direction, in microseconds. Each link is timed
            // on its own here because the library's time per iteration covers both.
            one_way[k].push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / 2);
        }
    }
    const char* names[2] = {"udp", "natlink"};
    for (int k = 0; k < 2; ++k) {
        Figures& f = g_figures[names[k]];
        f.p50_us = Percentile(one_way[k], 50);
        f.p99_us = Percentile(one_way[k], 99);
        state.counters[std::string(names[k]) + "_p50_us"] = f.p50_us;
        state.counters[std::string(names[k]) + "_p99_us"] = f.p99_us;
    }
}

// Messages per second with kWindow messages in flight, in alternating blocks per link.
void BM_Rate(benchmark::State& state) {
    UdpEcho udp;
    NatlinkEcho natlink;
    Link* links[2] = {&udp, &natlink};
    double seconds[2] = {};
    uint8_t message[kMessage] = {2};
    uint8_t reply[kMessage];
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            auto t0 = Clock::now();
            int in_flight = 0;
            for (int i = 0; i < kRateBlock; ++i) {
                links[k]->Send(message);
                // The first 31 sends go out without waiting; from the 32nd on, each send is
                // followed by one receive. A block ends with 31 replies outstanding, which are
                // drained before the clock stops, so 5000 messages make the full trip and the
                // other link starts with nothing in flight.
                if (++in_flight == kWindow) {
                    links[k]->Receive(reply);
                    --in_flight;
                }
            }
            while (in_flight-- > 0) links[k]->Receive(reply);
            seconds[k] += std::chrono::duration<double>(Clock::now() - t0).count();
        }
    }
    const char* names[2] = {"udp", "natlink"};
    for (int k = 0; k < 2; ++k) {
        // 40 iterations of 5000 messages in 2 seconds would give 100000 messages per second. The
        // seconds are this link's blocks alone.
        g_figures[names[k]].rate = double(state.iterations()) * kRateBlock / seconds[k];
        state.counters[std::string(names[k]) + "_msg_per_s"] = g_figures[names[k]].rate;
    }
}

// The fixed count stops the library from choosing its own, so the number of samples is known in
// advance.
BENCHMARK(BM_OneWayLatency)->Iterations(kLatencyRounds)->UseRealTime();
BENCHMARK(BM_Rate)->Iterations(kRateMessages / kRateBlock)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmode::Args args(argc, argv);
    benchmark::Initialize(args.argc(), args.argv());
    if (benchmark::ReportUnrecognizedArguments(*args.argc(), args.argv())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Indexing adds a zeroed entry when a benchmark was filtered out, so the check below catches
    // it before any division. Adding the second entry leaves the first reference valid, as
    // std::map does not move its elements.
    const Figures& udp = g_figures["udp"];
    const Figures& nl = g_figures["natlink"];
    if (udp.rate <= 0 || nl.rate <= 0 || udp.p50_us <= 0 || nl.p50_us <= 0)
        return benchmode::kNoFigures;
    // The goals point opposite ways: a higher rate ratio is better, a lower latency ratio is
    // better. Hitting a limit exactly counts as met.
    const double rate = nl.rate / udp.rate, latency = nl.p50_us / udp.p50_us;
    std::printf(
        "rate: natlink %.0f msg/s, udp echo %.0f msg/s, ratio %.2f (goal at least %.1f) %s\n",
        nl.rate, udp.rate, rate, kRateGoal, rate >= kRateGoal ? "met" : "NOT met");
    std::printf(
        "one-way latency: natlink p50 %.1f us p99 %.1f us, udp echo p50 %.1f us p99 %.1f us, "
        "p50 ratio %.2f (goal at most %.1f) %s\n",
        nl.p50_us, nl.p99_us, udp.p50_us, udp.p99_us, latency, kLatencyGoal,
        latency <= kLatencyGoal ? "met" : "NOT met");
    return benchmode::ExitCode(rate >= kRateGoal && latency <= kLatencyGoal);
}
