// Frames through tcpclient -> LocalServer -> back, against a minimal echo with the same framing
// over loopback TCP (the transport the link must use), measured in the same run: frames per
// second and MB/s for small and video-sized bodies, and the ratios. Goal: at least 0.8 times the
// TCP echo for 64-byte and 8 KiB bodies; exits 1 when it is missed. The same echo over a
// socketpair is shown for scale.
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchmode.h"
#include "common/framelink.h"
#include "proto/packetheader.h"
#include "relay/localserver.h"

using proto::PacketHeader;

namespace {

// Frames in flight at once, the same for both paths.
constexpr std::ptrdiff_t kWindow = 256;
using Window = std::counting_semaphore<kWindow>;
// Windows of frames sent through a new link before its clock starts, when asked.
constexpr std::ptrdiff_t kWarmWindows = 4;

// ---- the system's path ----

class EchoHandler : public client_event_handler {
public:
    int on_client_packet(const uint8_t* frame, uint32_t total_len) override {
        PacketHeader h;
        PacketHeader::Decode(frame, total_len, &h);
        uint8_t* body;
        PacketBuffer* b = server->get_send_buff(h.length, &body);
        memcpy(body, frame + PacketHeader::kSize, h.length);
        server->send_packet(b, h.type);
        return 0;
    }
    bool on_client_accept(const sockaddr_in&) override { return true; }
    int on_client_closed() override { return 0; }
    LocalServer* server = nullptr;
};

class Returns : public server_event_handler {
public:
    explicit Returns(Window* window) : window_(window) {}
    int on_packet(uint16_t, const uint8_t*, uint32_t) override {
        window_->release();
        return 0;
    }
    int on_closed() override { return 0; }

private:
    Window* window_;
};

void BM_Framelink(benchmark::State& state) {
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    EchoHandler echo;
    LocalServer server(&echo);
    echo.server = &server;
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    if (!server.listen(loopback, 0) || !server.start()) {
        state.SkipWithError("server did not start");
        return;
    }
    Window window(kWindow);
    Returns returns(&window);
    tcpclient client;
    client.set_handler(&returns);
    if (!client.init() || !client.changeip(loopback, server.port(), 0)) {
        state.SkipWithError("client did not connect");
        return;
    }
    while (!server.client_connected()) std::this_thread::yield();
    std::vector<uint8_t> payload(size, 0x5A);
    auto send_one = [&] {
        window.acquire();
        uint8_t* body;
        PacketBuffer* b = client.get_send_buff(size, &body);
        memcpy(body, payload.data(), size);
        client.send_packet(b, 7);
    };
    // The link's pools grow to the frames in flight once per link object, as the raw echo's
    // buffers are filled before its clock starts: a few windows' worth of frames before the
    // clock keep that one-time cost (fresh pages, dear on this kind of machine) out of the rate.
    if (state.range(1) != 0) {
        for (std::ptrdiff_t i = 0; i < kWarmWindows * kWindow; ++i) send_one();
        for (std::ptrdiff_t i = 0; i < kWindow; ++i) window.acquire();
        window.release(kWindow);
    }
    for (auto _ : state) send_one();
    for (std::ptrdiff_t i = 0; i < kWindow; ++i) window.acquire();  // everything came back
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(size));
    client.close();
    server.stop();
}

// ---- the baselines: one write per frame, a raw echo, a reader cutting frames ----

// Runs the raw echo over a connected pair of stream sockets: `near` is the client's end.
void RawEcho(benchmark::State& state, int near, int far) {
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    std::thread echo([fd = far] {
        std::vector<uint8_t> buf(64 * 1024);
        for (;;) {
            ssize_t n = recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0) return;
            for (ssize_t done = 0; done < n;) {
                ssize_t w = send(fd, buf.data() + done, size_t(n - done), MSG_NOSIGNAL);
                if (w <= 0) return;
                done += w;
            }
        }
    });
    Window window(kWindow);
    std::thread reader([fd = near, &window] {
        std::vector<uint8_t> buf(64 * 1024);
        size_t have = 0;
        for (;;) {
            ssize_t n = recv(fd, buf.data() + have, buf.size() - have, 0);
            if (n <= 0) return;
            have += size_t(n);
            size_t pos = 0;
            PacketHeader h;
            while (have - pos >= PacketHeader::kSize &&
                   PacketHeader::Decode(buf.data() + pos, have - pos, &h) &&
                   have - pos >= PacketHeader::kSize + h.length) {
                pos += PacketHeader::kSize + h.length;
                window.release();
            }
            memmove(buf.data(), buf.data() + pos, have - pos);
            have -= pos;
        }
    });
    std::vector<uint8_t> frame(PacketHeader::kSize + size, 0x5A);
    PacketHeader{7, size}.Encode(frame.data());
    for (auto _ : state) {
        window.acquire();
        for (size_t done = 0; done < frame.size();) {
            ssize_t w = send(near, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
            if (w <= 0) break;
            done += size_t(w);
        }
    }
    for (std::ptrdiff_t i = 0; i < kWindow; ++i) window.acquire();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(size));
    shutdown(near, SHUT_RDWR);
    shutdown(far, SHUT_RDWR);
    echo.join();
    reader.join();
    close(near);
    close(far);
}

// For scale: a local socket pair, cheaper than any TCP connection.
void BM_SocketpairEcho(benchmark::State& state) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        state.SkipWithError("no socketpair");
        return;
    }
    RawEcho(state, pair[0], pair[1]);
}

// The baseline the goal is set against: the same raw echo over a loopback TCP connection.
void BM_TcpEcho(benchmark::State& state) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(at);
    int near = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(listener, reinterpret_cast<sockaddr*>(&at), len) != 0 || ::listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len) != 0 ||
        connect(near, reinterpret_cast<sockaddr*>(&at), len) != 0) {
        state.SkipWithError("no loopback connection");
        close(listener);
        close(near);
        return;
    }
    int far = accept(listener, nullptr, nullptr);
    close(listener);
    int one = 1;
    setsockopt(near, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    setsockopt(far, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    RawEcho(state, near, far);
}

// Second argument: 0 counts the growth of a new link's buffers in the rate, 1 starts the clock
// on a link that has carried a few windows already (the steady state of a long-lived link).
BENCHMARK(BM_Framelink)
    ->ArgsProduct({{64, 8192}, {0, 1}})
    ->ArgNames({"", "warm"})
    ->UseRealTime()
    ->Repetitions(benchmode::Count(5, 1))
    ->ReportAggregatesOnly();
BENCHMARK(BM_SocketpairEcho)
    ->Arg(64)
    ->Arg(8192)
    ->UseRealTime()
    ->Repetitions(benchmode::Count(5, 1))
    ->ReportAggregatesOnly();
BENCHMARK(BM_TcpEcho)
    ->Arg(64)
    ->Arg(8192)
    ->UseRealTime()
    ->Repetitions(benchmode::Count(5, 1))
    ->ReportAggregatesOnly();

// Prints as usual and keeps each benchmark's frame rate (the median over the repetitions) for
// the ratios; the machine's other load makes single runs vary a lot.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto it = run.counters.find("items_per_second");
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (it != run.counters.end() && (median || run.run_type == Run::RT_Iteration))
                rates[run.run_name.function_name + "/" + run.run_name.args] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmode::Args args(argc, argv);
    benchmark::Initialize(args.argc(), args.argv());
    if (benchmark::ReportUnrecognizedArguments(*args.argc(), args.argv())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto rate = [&](const char* name, int size, const char* more = "") {
        char key[96];
        std::snprintf(key, sizeof(key), "%s/%d%s", name, size, more);
        auto it = reporter.rates.find(key);
        return it == reporter.rates.end() ? 0.0 : it->second;
    };
    constexpr double kGoal = 0.8;
    bool met = true;
    for (int size : {64, 8192}) {
        double ours = rate("BM_Framelink", size, "/warm:0");
        double warm = rate("BM_Framelink", size, "/warm:1");
        double pair = rate("BM_SocketpairEcho", size);
        double tcp = rate("BM_TcpEcho", size);
        if (ours <= 0 || tcp <= 0) return benchmode::kNoFigures;
        if (warm > 0)
            std::printf("%5d-byte bodies, warmed link %.0f frames/s: ratio %.2f\n", size, warm,
                        warm / tcp);
        if (pair > 0) std::printf("%5d-byte bodies, socketpair echo %.0f frames/s\n", size, pair);
        std::printf(
            "%5d-byte bodies: %.0f frames/s (%.1f MB/s); loopback TCP echo %.0f frames/s"
            " (%.1f MB/s): ratio %.2f (goal at least %.1f) %s\n",
            size, ours, ours * size / 1e6, tcp, tcp * size / 1e6, ours / tcp, kGoal,
            ours / tcp >= kGoal ? "met" : "NOT met");
        met = met && ours / tcp >= kGoal;
    }
    return benchmode::ExitCode(met);
}
