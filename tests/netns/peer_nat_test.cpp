// Peer contact across real address translation: the testbed room server in the public
// namespace, one katops per host behind routers of each kind, each driven over its local link by
// a small client that logs in, watches the other member and sends frames. In a room without
// flag 8 the server relays no video, so every frame that arrives came directly over UDP.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "proto/bytes.h"
#include "proto/messages.h"
#include "proto/values.h"
#include "support/netlab.h"
#include "support/relaydriver.h"

namespace {

namespace fs = std::filesystem;
using netlab::Host;
using netlab::LocalMessage;
using netlab::Nat;
using netlab::NetLab;
using netlab::RelayDriver;

constexpr uint16_t kRelayPort = 5288;  // local TCP and UDP alike: each host has its own stack
constexpr uint32_t kDirectRoom = 100;
constexpr uint32_t kServerVideoRoom = 200;  // flag 8: video through the room server
constexpr uint32_t kUserA = 1, kUserB = 2;
constexpr uint32_t kFrameBytes = 2000;  // over 1024: the transport's large-message path
constexpr int kWantFrames = 10;
constexpr int kStartMs = 20000;
constexpr int kVideoMs = 25000;

std::string ProgramDir() {
    const char* env = std::getenv("KATO_PROG_DIR");
    return env && *env ? env : KATO_PROG_DIR;
}

// Where a host sits.
enum class Site { kPublic, kPortRestricted, kSymmetric, kFullCone };
const char* SiteName(Site s) {
    switch (s) {
        case Site::kPublic:
            return "no NAT";
        case Site::kPortRestricted:
            return "port-restricted";
        case Site::kSymmetric:
            return "symmetric";
        case Site::kFullCone:
            return "full cone";
    }
    return "?";
}

struct Cell {
    const char* name;
    Site a, b;
    bool same_router = false;  // both behind one router of kind a
    int loss_percent = 0;
    bool direct_a_to_b;  // expected: frames A sends reach B over UDP
    bool direct_b_to_a;
    // When set, the direction is only reported, not asserted.
    bool report_a_to_b_only = false;
    bool report_b_to_a_only = false;
    // The server brokers a punch with a probe first (the target's reply opens its NAT before
    // either side sends Hello), or sends both Hello requests at once.
    bool probe_first = true;
};

std::ostream& operator<<(std::ostream& os, const Cell& c) {
    return os << c.name;
}

// One throw-away program directory per process, with a copy of the program and its settings.
class ProgramCopy {
public:
    ProgramCopy(const std::string& program, const std::string& tag) {
        std::string tmpl = (fs::temp_directory_path() / ("katonat-" + tag + "-XXXXXX")).string();
        if (!mkdtemp(tmpl.data())) return;
        dir_ = tmpl;
        std::error_code ec;
        fs::copy_file(fs::path(ProgramDir()) / program, fs::path(dir_) / program, ec);
        if (ec) dir_.clear();
    }
    ~ProgramCopy() {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    bool ok() const { return !dir_.empty(); }
    const std::string& dir() const { return dir_; }
    std::string Path(const std::string& name) const { return (fs::path(dir_) / name).string(); }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
    }

private:
    std::string dir_;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The testbed room server inside the public namespace.
class RoomServer {
public:
    bool Start(const std::string& ns, bool probe, std::string& error) {
        copy_ = std::make_unique<ProgramCopy>("roomserver", "server");
        if (!copy_->ok()) {
            error = "cannot copy roomserver";
            return false;
        }
        copy_->Write("room.txt",
                     std::string("address ") + NetLab::kServerAddress +
                         "\ntcp_port 0\nudp_port 0\npunch_probe " + (probe ? "1" : "0") +
                         "\nroom " + std::to_string(kDirectRoom) + "\nroom " +
                         std::to_string(kServerVideoRoom) +
                         " flags=8\nuser 1 rights=95 name=A\nuser 2 rights=95 name=B\n");
        const std::string out = copy_->Path("stdout.txt");
        record_ = copy_->Path("record.txt");
        process_ =
            netlab::StartIn(ns, copy_->Path("roomserver"),
                            {copy_->Path("room.txt"), "--record", record_, "--exit-with-parent"},
                            copy_->dir(), &out);
        if (!process_.valid()) {
            error = "cannot start roomserver";
            return false;
        }
        for (int i = 0; i < 200; ++i) {
            unsigned tcp = 0, udp = 0;
            if (std::sscanf(ReadAll(out).c_str(), "roomserver tcp=%u udp=%u", &tcp, &udp) == 2) {
                tcp_port = uint16_t(tcp);
                return true;
            }
            if (!process_.Running()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        error = "roomserver did not come up: " + ReadAll(out);
        return false;
    }
    ~RoomServer() {
        if (process_.valid()) process_.Terminate();
    }
    std::string Record() const { return ReadAll(record_); }
    uint16_t tcp_port = 0;

private:
    std::unique_ptr<ProgramCopy> copy_;
    ProcessHandle process_;
    std::string record_;
};

// One host's katops and the client that drives it.
struct Member {
    uint32_t user;
    Host host;
    std::unique_ptr<ProgramCopy> copy;
    ProcessHandle process;
    RelayDriver driver;
};

std::string RelaySettings(uint16_t server_port) {
    return "katops_tcp_address 127.0.0.1\nkatops_tcp_port " + std::to_string(kRelayPort) +
           "\nkatops_udp_address 0.0.0.0\nkatops_udp_port " + std::to_string(kRelayPort) +
           "\nmeridan_server " + NetLab::kServerAddress + "\nmeridan_port " +
           std::to_string(server_port) + "\n";
}

bool IsMember(const LocalMessage& m, uint32_t user) {
    ByteReader in(m.body.data(), m.body.size());
    return in.U32() == user;
}

bool IsWatched(const LocalMessage& m) {
    ByteReader in(m.body.data(), m.body.size());
    return in.U16() == 1;
}

// Runs one room: both members log in, watch each other and send frames for a while.
struct RoomRun {
    size_t a_from_b = 0;
    size_t b_from_a = 0;
};

enum class Outcome { kRan, kSkip, kFail };

class NatCell : public ::testing::TestWithParam<Cell> {
protected:
    void SetUp() override {
        if (std::string why = netlab::Unavailable(); !why.empty())
            GTEST_SKIP() << "network namespaces unavailable: " << why;
        for (const char* program : {"katops", "roomserver"})
            if (!fs::exists(fs::path(ProgramDir()) / program))
                GTEST_SKIP() << program << " is not built in " << ProgramDir();
    }

    // Builds the cell's network; false with a failure recorded when it cannot.
    bool Build(const Cell& cell) {
        auto place = [&](Site site, std::string& shared_router) -> Host {
            if (site == Site::kPublic) return lab_.AddPublicHost();
            if (!cell.same_router || shared_router.empty()) {
                Nat nat = site == Site::kPortRestricted ? Nat::kPortRestricted
                          : site == Site::kSymmetric    ? Nat::kSymmetric
                                                        : Nat::kFullCone;
                std::string router = lab_.AddRouter(nat, kRelayPort);
                if (cell.loss_percent) lab_.SetLoss(router, cell.loss_percent);
                if (cell.same_router) shared_router = router;
                return lab_.AddHost(router);
            }
            return lab_.AddHost(shared_router);
        };
        std::string shared;
        a_.user = kUserA;
        b_.user = kUserB;
        a_.host = place(cell.a, shared);
        b_.host = place(cell.b, shared);
        EXPECT_EQ(lab_.error(), "");
        return lab_.error().empty();
    }

    Outcome StartRelay(Member& m, std::string& why) {
        m.copy = std::make_unique<ProgramCopy>("katops", "relay" + std::to_string(m.user));
        if (!m.copy->ok()) {
            why = "cannot copy katops";
            return Outcome::kFail;
        }
        m.copy->Write("katops.txt", RelaySettings(server_.tcp_port));
        m.process = netlab::StartIn(m.host.ns, m.copy->Path("katops"), {}, m.copy->dir());
        if (!m.process.valid()) {
            why = "cannot start katops";
            return Outcome::kFail;
        }
        if (m.driver.Connect(m.host.ns, kRelayPort, kStartMs)) return Outcome::kRan;
        int code = -1;
        if (m.process.Wait(0, &code) && code == 0) {
            why = "katops ends at once without serving its local link (no relay service yet)";
            return Outcome::kSkip;
        }
        why = "katops does not listen on its local port";
        return Outcome::kFail;
    }

    // Logs both in to the room and exchanges video; false with a failure recorded.
    bool Run(uint32_t room, RoomRun& run) {
        for (Member* m : {&a_, &b_}) {
            m->driver.Login(m->user, room);
            LocalMessage result;
            if (!m->driver.WaitFor(proto::local_out::kLoginResult, kStartMs, nullptr, &result)) {
                ADD_FAILURE() << "no LoginResult for user " << m->user;
                return false;
            }
            ByteReader in(result.body.data(), result.body.size());
            EXPECT_EQ(in.U32(), 0u) << "login of user " << m->user;
            if (!m->driver.WaitFor(proto::local_out::kRoomInfo, kStartMs)) {
                ADD_FAILURE() << "no RoomInfo for user " << m->user;
                return false;
            }
        }
        for (auto [m, other] : {std::pair{&a_, &b_}, std::pair{&b_, &a_}}) {
            const uint32_t other_user = other->user;
            auto names_other = [&](const LocalMessage& msg) {
                return (msg.type == proto::local_out::kUserEnter || msg.type == proto::local_out::kUserPresent) &&
                       IsMember(msg, other_user);
            };
            if (!m->driver.WaitForAny(kStartMs, names_other)) {
                ADD_FAILURE() << "user " << m->user << " never saw user " << other_user;
                return false;
            }
        }
        // Contact runs as soon as the server confirms the addresses; give it a moment before
        // the first frames, as a person would take to click a member's camera.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        a_.driver.WatchVideo(kUserB, true);
        b_.driver.WatchVideo(kUserA, true);
        for (Member* m : {&a_, &b_}) {
            if (!m->driver.WaitFor(proto::local_out::kWatcherState, kStartMs, IsWatched)) {
                ADD_FAILURE() << "nobody watches user " << m->user;
                return false;
            }
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kVideoMs);
        for (uint32_t seq = 1; std::chrono::steady_clock::now() < until; ++seq) {
            a_.driver.SendFrame(seq, kFrameBytes);
            b_.driver.SendFrame(seq, kFrameBytes);
            run.a_from_b = a_.driver.FramesFrom(kUserB);
            run.b_from_a = b_.driver.FramesFrom(kUserA);
            if (run.a_from_b >= kWantFrames && run.b_from_a >= kWantFrames) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

    // One room from start to end on a fresh network; nullopt when skipped or failed.
    std::optional<RoomRun> RunRoom(const Cell& cell, uint32_t room, bool probe) {
        if (!Build(cell)) return std::nullopt;
        std::string error;
        if (!server_.Start(lab_.public_ns(), probe, error)) {
            ADD_FAILURE() << error;
            return std::nullopt;
        }
        for (Member* m : {&a_, &b_}) {
            std::string why;
            switch (StartRelay(*m, why)) {
                case Outcome::kRan:
                    break;
                case Outcome::kSkip:
                    skipped_ = why;
                    return std::nullopt;
                case Outcome::kFail:
                    ADD_FAILURE() << why;
                    return std::nullopt;
            }
        }
        RoomRun run;
        if (!Run(room, run)) {
            std::cerr << "room server record:\n" << server_.Record();
            return std::nullopt;
        }
        return run;
    }

    void TearDown() override {
        for (Member* m : {&a_, &b_}) m->driver.Close();
        for (Member* m : {&a_, &b_})
            if (m->process.valid() && !m->process.Wait(10000)) {
                ADD_FAILURE() << "katops of user " << m->user << " outlived its local link";
                m->process.Terminate();
            }
    }

    NetLab lab_;
    RoomServer server_;
    Member a_, b_;
    std::string skipped_;
};

std::string Row(const Cell& c, const char* mode, const RoomRun& r) {
    std::ostringstream s;
    s << "| " << c.name << " | " << SiteName(c.a) << (c.same_router ? " (same router)" : "")
      << " | " << SiteName(c.b) << " | "
      << (c.loss_percent ? std::to_string(c.loss_percent) + "%" : std::string("-")) << " | " << mode
      << " | " << r.b_from_a << " | " << r.a_from_b << " |";
    return s.str();
}

// Video directly over UDP, in a room whose server relays none.
TEST_P(NatCell, DirectVideo) {
    const Cell& cell = GetParam();
    std::optional<RoomRun> run = RunRoom(cell, kDirectRoom, cell.probe_first);
    if (!skipped_.empty()) GTEST_SKIP() << skipped_;
    ASSERT_TRUE(run.has_value());
    std::cout << "NATROW " << Row(cell, "direct", *run) << std::endl;
    RecordProperty("a_to_b", std::to_string(run->b_from_a));
    RecordProperty("b_to_a", std::to_string(run->a_from_b));
    if (!cell.report_a_to_b_only) {
        EXPECT_EQ(run->b_from_a >= kWantFrames, cell.direct_a_to_b) << run->b_from_a << " frames";
    }
    if (!cell.report_b_to_a_only) {
        EXPECT_EQ(run->a_from_b >= kWantFrames, cell.direct_b_to_a) << run->a_from_b << " frames";
    }
}

// Where the method cannot join the pair, room flag 8 carries the video through the server.
class NatServerCell : public NatCell {};

TEST_P(NatServerCell, VideoThroughTheServer) {
    const Cell& cell = GetParam();
    std::optional<RoomRun> run = RunRoom(cell, kServerVideoRoom, cell.probe_first);
    if (!skipped_.empty()) GTEST_SKIP() << skipped_;
    ASSERT_TRUE(run.has_value());
    std::cout << "NATROW " << Row(cell, "room flag 8", *run) << std::endl;
    EXPECT_GE(run->b_from_a, size_t(kWantFrames));
    EXPECT_GE(run->a_from_b, size_t(kWantFrames));
}

const Cell kCells[] = {
    {"none_none", Site::kPublic, Site::kPublic, false, 0, true, true},
    {"none_symmetric", Site::kPublic, Site::kSymmetric, false, 0, true, true},
    {"cone_cone", Site::kPortRestricted, Site::kPortRestricted, false, 0, true, true},
    {"cone_cone_loss5", Site::kPortRestricted, Site::kPortRestricted, false, 5, true, true},
    // Both Hello requests at once: the requester's Hello may reach the target's router before
    // the target's first datagram leaves it; the router then answers it itself, and the entry
    // it keeps moves the target's mapping to another port, which the requester's NAT filters.
    {"cone_cone_hello_both", Site::kPortRestricted, Site::kPortRestricted, false, 0, true, true,
     true, true, false},
    // The symmetric side sends to the full cone's fixed port; the other way is reported.
    {"fullcone_symmetric", Site::kFullCone, Site::kSymmetric, false, 0, false, true, true, false},
    {"same_nat", Site::kPortRestricted, Site::kPortRestricted, true, 0, true, true},
    {"symmetric_cone", Site::kSymmetric, Site::kPortRestricted, false, 0, false, false, true, true},
    {"symmetric_symmetric", Site::kSymmetric, Site::kSymmetric, false, 0, false, false, true, true},
};

INSTANTIATE_TEST_SUITE_P(Nat, NatCell, ::testing::ValuesIn(kCells),
                         [](const auto& info) { return std::string(info.param.name); });

// The server's path only for the pairs the method does not join both ways.
std::vector<Cell> CellsNotJoinedDirectly() {
    std::vector<Cell> cells;
    for (const Cell& c : kCells)
        if (!(c.direct_a_to_b && c.direct_b_to_a) || c.report_a_to_b_only || c.report_b_to_a_only)
            cells.push_back(c);
    return cells;
}

INSTANTIATE_TEST_SUITE_P(Nat, NatServerCell, ::testing::ValuesIn(CellsNotJoinedDirectly()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
