// Time per 8 KiB piece of a document upload (the relay service reading each piece on its file
// worker after the server's acknowledgement), against a minimal 8 KiB request/acknowledge loop
// from memory over the same loopback link (framelink client to the framed server) that sends
// each piece from a worker thread of its own, as the upload must: the reader is a worker so that
// no network thread waits on the disk, and that hand-over is part of every round trip. Goal: the
// upload at most 1.25 times that loop's time per piece; exits 1 when it is missed. For
// information, the same loop sending from the thread that received the acknowledgement, which
// saves the hand-over.
#include <arpa/inet.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchmode.h"
#include "common/fingerprint.h"
#include "common/framelink.h"
#include "common/workthread.h"
#include "proto/bytes.h"
#include "proto/codec.h"
#include "proto/locallink.h"
#include "proto/messages.h"
#include "proto/packetheader.h"
#include "proto/roomlink.h"
#include "proto/values.h"
#include "relay/localserver.h"
#include "relay/relayservice.h"
#include "relay/usertable.h"

using proto::PacketHeader;

namespace {

constexpr double kGoalRatio = 1.25;
constexpr uint32_t kPiece = proto::kFilePiece;
constexpr uint32_t kDocumentSize = 3u << 20;  // 384 pieces
constexpr uint32_t kPieces = kDocumentSize / kPiece;
std::vector<uint8_t> WordAndFile(uint32_t word, const FileId& id) {
    return proto::ToBytes(proto::WordAndFile{word, id});
}
// An offer as the relay sends it: the room server reads the document's id and path from it.
std::vector<uint8_t> Offer(const FileId& id, const std::string& path) {
    return proto::ToBytes(proto::FileOffer{id, path});
}

// The room server's part of the exchange: an offer is answered with "upload now", every piece
// with an acknowledgement; the last piece of the document releases the waiting benchmark.
class RoomStandIn : public client_event_handler {
public:
    int on_client_packet(const uint8_t* frame, uint32_t total) override {
        PacketHeader h;
        if (!PacketHeader::Decode(frame, total, &h)) return 0;
        const uint8_t* body = frame + PacketHeader::kSize;
        proto::FileOffer offer;
        if (h.type == proto::server::kFileOffer && proto::Decode(std::span<const uint8_t>(body, h.length), offer)) {
            id_ = offer.file;
            Send(proto::server::kFileOfferReply, WordAndFile(0, id_));
        } else if (h.type == proto::server::kFileUploadChunk) {
            received_ += h.length;
            Send(proto::server::kFileUploadAck, WordAndFile(received_, id_));
            if (received_ >= kDocumentSize) {
                received_ = 0;
                done.release();
            }
        }
        return 0;
    }
    bool on_client_accept(const sockaddr_in&) override { return true; }
    int on_client_closed() override { return 0; }

    void Send(uint16_t type, const std::vector<uint8_t>& body) {
        uint8_t* out;
        PacketBuffer* b = server->get_send_buff(uint32_t(body.size()), &out);
        if (!b) return;
        std::memcpy(out, body.data(), body.size());
        server->send_packet(b, type);
    }

    // Waits for the end of a document; false when none came in a long while (a reply that
    // never comes must end the run, not hang it).
    bool WaitDone() { return done.try_acquire_for(std::chrono::seconds(30)); }

    LocalServer* server = nullptr;
    std::binary_semaphore done{0};

private:
    FileId id_;
    uint32_t received_ = 0;
};

// The service's room server link over the framelink client.
class FramelinkServerLink : public ServerLink {
public:
    explicit FramelinkServerLink(tcpclient& client) : client_(client) {}
    bool Connect(uint32_t ip, uint16_t port) override { return client_.changeip(ip, port, 0); }
    bool SendToServer(uint16_t type, const uint8_t* body, uint32_t length) override {
        uint8_t* out;
        PacketBuffer* b = client_.get_send_buff(length, &out);
        if (!b) return false;
        if (length) std::memcpy(out, body, length);
        return client_.send_packet(b, type);
    }
    void Drop() override { client_.close_socket(); }

private:
    tcpclient& client_;
};

class QuietLocal : public LocalLink {
public:
    bool SendToClient(uint16_t, const uint8_t*, uint32_t) override { return true; }
};
class QuietPeers : public PeerLink {
public:
    bool SendToPeer(uint32_t, uint16_t, uint16_t, const uint8_t*, uint32_t) override {
        return true;
    }
    void CloseConn(uint32_t, uint16_t) override {}
    int OpenNat(uint32_t, uint16_t) override { return 0; }
};

class ToService : public server_event_handler {
public:
    int on_packet(uint16_t type, const uint8_t* body, uint32_t len) override {
        return service ? service->OnServerPacket(type, body, len) : 0;
    }
    int on_closed() override { return 0; }
    RelayService* service = nullptr;
};

// The baseline's client: "go" sends the first piece, every acknowledgement the next.
class PieceLoop : public server_event_handler {
public:
    int on_packet(uint16_t type, const uint8_t*, uint32_t) override {
        if (type == proto::server::kFileOfferReply) sent_ = 0;
        if ((type == proto::server::kFileOfferReply || type == proto::server::kFileUploadAck) &&
            sent_ < kPieces) {
            ++sent_;
            link->SendToServer(proto::server::kFileUploadChunk, piece_.data(), kPiece);
        }
        return 0;
    }
    int on_closed() override { return 0; }
    ServerLink* link = nullptr;

private:
    std::vector<uint8_t> piece_ = std::vector<uint8_t>(kPiece, 0x5A);
    uint32_t sent_ = 0;
};

// The loop with a worker thread between the acknowledgement and the next piece.
class HandedOverLoop : public server_event_handler, CWorkItemCall {
public:
    HandedOverLoop() {
        worker_.SetHandler(this);
        ok_ = worker_.Init(sizeof(uint16_t), 4) && worker_.Start();
    }
    ~HandedOverLoop() override { worker_.Stop(); }
    bool ok() const { return ok_; }

    int on_packet(uint16_t type, const uint8_t*, uint32_t) override {
        void* item = worker_.GetItem();
        if (!item) return 0;
        *static_cast<uint16_t*>(item) = type;
        worker_.Post(item, 0);
        return 0;
    }
    int on_closed() override { return 0; }
    void DoWork(WorkThread*, uintptr_t, void* data, size_t) override {
        loop.on_packet(*static_cast<uint16_t*>(data), nullptr, 0);
    }
    PieceLoop loop;

private:
    WorkThread worker_;
    bool ok_ = false;
};

// A framed server on loopback and a framelink client connected to it.
struct Loopback {
    explicit Loopback(server_event_handler* client_side) : server(&room) {
        room.server = &server;
        client.set_handler(client_side);
        const uint32_t ip = htonl(INADDR_LOOPBACK);
        ok = server.listen(ip, 0) && server.start() && client.init() &&
             client.changeip(ip, server.port(), 0);
        while (ok && !server.client_connected()) std::this_thread::yield();
    }
    ~Loopback() {
        client.close();
        server.stop();
    }
    RoomStandIn room;
    LocalServer server;
    tcpclient client;
    FramelinkServerLink link{client};
    bool ok = false;
};

std::string ScratchFolder() {
    std::string base = std::filesystem::temp_directory_path().string() + "/kato-bench-XXXXXX";
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    return mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

void BM_DocumentUpload(benchmark::State& state) {
    const std::string folder = ScratchFolder();
    const std::string path = folder + "/document.swf";
    {
        std::vector<uint8_t> bytes(kDocumentSize);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 31 + (i >> 13));
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ToService to_service;
    Loopback net(&to_service);
    QuietLocal local;
    QuietPeers peers;
    UserTable users(50);
    RelayServiceConfig config;
    config.program_dir = folder + "/";
    RelayService service(config, users, local, net.link, peers, nullptr);
    to_service.service = &service;
    // Every way out below passes the clean-up after it.
    [&] {
        if (!net.ok) {
            state.SkipWithError("no loopback link");
            return;
        }
        // The room client shares the document once; each round offers it again on the same
        // link.
        std::vector<uint8_t> share = proto::ToBytes(proto::DocSharePath{std::string(path)});
        service.OnLocalPacket(proto::local_in::kDocShareStart, share.data(),
                              uint32_t(share.size()));
        if (!net.room.WaitDone()) {
            state.SkipWithError("the shared document never reached the room server");
            return;
        }
        FileId id;
        MakeFileId(path, &id);
        const std::vector<uint8_t> offer = Offer(id, path);
        for (auto _ : state) {
            net.link.SendToServer(proto::server::kFileOffer, offer.data(), uint32_t(offer.size()));
            if (!net.room.WaitDone()) {
                state.SkipWithError("an upload stalled");
                return;
            }
        }
    }();
    state.SetItemsProcessed(int64_t(state.iterations()) * kPieces);
    net.client.close();  // no acknowledgement reaches the service after this
    to_service.service = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// Offers the document again and again to a loop whose client side is `client`.
void RunLoop(benchmark::State& state, server_event_handler* client, PieceLoop& loop) {
    Loopback net(client);
    loop.link = &net.link;
    if (!net.ok) {
        state.SkipWithError("no loopback link");
        return;
    }
    const std::vector<uint8_t> offer = Offer(FileId{}, "loop");
    for (auto _ : state) {
        net.link.SendToServer(proto::server::kFileOffer, offer.data(), uint32_t(offer.size()));
        if (!net.room.WaitDone()) {
            state.SkipWithError("the loop stalled");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPieces);
}

void BM_PieceLoop(benchmark::State& state) {
    PieceLoop loop;
    RunLoop(state, &loop, loop);
}

void BM_PieceLoopHandedOver(benchmark::State& state) {
    HandedOverLoop handed;
    if (!handed.ok()) {
        state.SkipWithError("no worker thread");
        return;
    }
    RunLoop(state, &handed, handed.loop);
}

void Measured(benchmark::internal::Benchmark* b) {
    b->UseRealTime()->Repetitions(benchmode::Count(12, 1))->ReportAggregatesOnly();
}
BENCHMARK(BM_DocumentUpload)->Apply(Measured);
BENCHMARK(BM_PieceLoop)->Apply(Measured);
BENCHMARK(BM_PieceLoopHandedOver)->Apply(Measured);

// Keeps each benchmark's piece rate (the median over the repetitions) for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end()) rates[run.run_name.function_name] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    // Repetitions of the two alternate, so a busy machine weighs on both alike; arguments given
    // on the command line come later and win.
    benchmode::Args args(argc, argv, {"--benchmark_enable_random_interleaving=true"});
    benchmark::Initialize(args.argc(), args.argv());
    if (benchmark::ReportUnrecognizedArguments(*args.argc(), args.argv())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double upload = reporter.rates["BM_DocumentUpload"];
    const double loop = reporter.rates["BM_PieceLoop"];
    const double handed = reporter.rates["BM_PieceLoopHandedOver"];
    if (upload <= 0 || handed <= 0) return benchmode::kNoFigures;
    if (loop > 0)
        std::printf("8 KiB piece: upload %.1f us, loop sending where the acknowledgement arrives "
                    "%.1f us: ratio %.2f (for information)\n",
                    1e6 / upload, 1e6 / loop, loop / upload);
    const double ratio = handed / upload;  // time per piece, upload over loop
    std::printf(
        "8 KiB piece: upload %.1f us, request/acknowledge loop sending from a worker thread "
        "%.1f us: ratio %.2f (goal at most %.2f) %s\n",
        1e6 / upload, 1e6 / handed, ratio, kGoalRatio, ratio <= kGoalRatio ? "met" : "NOT met");
    return benchmode::ExitCode(ratio <= kGoalRatio);
}
