// A shared document end to end: two relay service processes in one room of the testbed room
// server; one member shares a 3 MB file and the other member's room client is handed a cache
// path whose bytes are the file's.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/bytes.h"
#include "common/packetheader.h"
#include "relay/localmessages.h"
#include "relay/messages.h"
#include "support/progdir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRoom = 100;
constexpr size_t kDocumentSize = 3u << 20;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The room client's end of one local link: whole frames out and in.
class LocalClient {
public:
    explicit LocalClient(int fd) : fd_(fd) {}
    ~LocalClient() {
        if (fd_ >= 0) close(fd_);
    }
    bool Send(uint16_t type, const Bytes& body) {
        Bytes frame(PacketHeader::kSize + body.size());
        PacketHeader{type, uint32_t(body.size())}.Encode(frame.data());
        if (!body.empty())
            std::memcpy(frame.data() + PacketHeader::kSize, body.data(), body.size());
        for (size_t done = 0; done < frame.size();) {
            ssize_t n = send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }
    // The next frame of the type that `accept` takes, within the time; false on time-out.
    bool Next(uint16_t type, Bytes* body, int timeout_ms,
              const std::function<bool(const Bytes&)>& accept = nullptr) {
        auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            PacketHeader h;
            while (PacketHeader::Decode(buffer_.data(), buffer_.size(), &h) &&
                   buffer_.size() >= PacketHeader::kSize + h.length) {
                Bytes b(buffer_.begin() + PacketHeader::kSize,
                        buffer_.begin() + PacketHeader::kSize + h.length);
                buffer_.erase(buffer_.begin(), buffer_.begin() + PacketHeader::kSize + h.length);
                if (h.type == type && (!accept || accept(b))) {
                    *body = std::move(b);
                    return true;
                }
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            uint8_t chunk[65536];
            ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer_.insert(buffer_.end(), chunk, chunk + n);
        }
    }

private:
    int fd_;
    Bytes buffer_;
};

Bytes LoginBody(uint32_t user) {
    Bytes body(kLoginRequestSize);
    ByteWriter out(body.data(), body.size());
    out.U32(0);     // flags
    out.U32(1);     // application type
    out.U32(user);  // user id
    out.U32(kRoom);
    out.Zeros(20);  // meeting key: the room takes any
    out.U64(0);     // time stamp
    out.U32(0);     // window
    out.U32(0);     // room server address: the settings'
    out.U16(0);     // and port
    out.U32(0);     // transfer mode
    return body;
}

// One member: a relay service in its own program folder, and its room client's link.
struct Member {
    Member(uint16_t server_port) {
        dir.AddProgram("katops");
        tcp = FreePort(SOCK_STREAM);
        udp = FreePort(SOCK_DGRAM);
        dir.WriteFile("katops.txt", "katops_tcp_port " + std::to_string(tcp) +
                                        "\nkatops_udp_port " + std::to_string(udp) +
                                        "\nmeridan_server 127.0.0.1\nmeridan_port " +
                                        std::to_string(server_port) + "\n");
        process = dir.Start("katops");
    }
    bool Enter(uint32_t user) {
        int fd = ConnectWhenListening(tcp, 20000);
        if (fd < 0) {
            ADD_FAILURE() << "relay service of user " << user << " did not listen";
            return false;
        }
        link = std::make_unique<LocalClient>(fd);
        Bytes reply;
        // A login that reaches a relay still starting up may find its room server link not yet
        // running; it is dropped without a word, so it is sent again after a while.
        bool answered = false;
        for (int attempt = 0; attempt < 4 && !answered; ++attempt)
            answered = link->Send(local_in::kLoginRequest, LoginBody(user)) &&
                       link->Next(local_out::kLoginResult, &reply, 5000);
        if (!answered || reply.size() < 4 || reply[0] != 0) {
            ADD_FAILURE() << "user " << user << " was not logged in";
            return false;
        }
        if (!link->Next(local_out::kRoomInfo, &reply, 20000)) {
            ADD_FAILURE() << "user " << user << " got no room information";
            return false;
        }
        return true;
    }
    ~Member() {
        link.reset();  // the relay service ends with its client
        if (!process.Wait(10000)) process.Terminate();
    }
    TempProgramDir dir;
    uint16_t tcp = 0, udp = 0;
    ProcessHandle process;
    std::unique_ptr<LocalClient> link;
};

struct RoomServer {
    bool Start() {
        if (!fs::exists(fs::path(KATO_PROG_DIR) / "roomserver")) return false;
        dir.AddProgram("roomserver");
        dir.WriteFile("room.txt", "room " + std::to_string(kRoom) +
                                      "\nuser 1 rights=95 room=100 name=One"
                                      "\nuser 2 rights=95 room=100 name=Two\n");
        std::string out = dir.path() + "/stdout.txt";
        process = StartProgram(dir.path() + "/roomserver",
                               {dir.path() + "/room.txt", "--port", "0", "--udp-port", "0",
                                "--record", dir.path() + "/record.txt", "--exit-with-parent"},
                               dir.path(), &out);
        std::smatch m;
        auto end = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < end) {
            std::string text = ReadText(out);
            if (std::regex_search(text, m, std::regex("roomserver tcp=(\\d+) udp=(\\d+)"))) {
                tcp = uint16_t(std::stoi(m[1]));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    ~RoomServer() {
        if (process.valid()) process.Terminate();
    }
    TempProgramDir dir;
    ProcessHandle process;
    uint16_t tcp = 0;
};

TEST(DocShare, ThreeMegabyteDocumentReachesTheOtherMember) {
    RoomServer server;
    if (!fs::exists(fs::path(KATO_PROG_DIR) / "roomserver"))
        GTEST_SKIP() << "the testbed room server is not built";
    ASSERT_TRUE(server.Start()) << "room server did not come up";

    Member sharer(server.tcp), viewer(server.tcp);
    ASSERT_TRUE(sharer.Enter(1) && viewer.Enter(2)) << "the room server's record:\n"
                                                    << ReadText(server.dir.path() + "/record.txt");

    Bytes content(kDocumentSize);
    uint32_t x = 77;
    for (auto& b : content) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    const std::string path = sharer.dir.path() + "/slides.swf";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
    ASSERT_TRUE(sharer.link->Send(local_in::kDocShareStart, EncodeDocSharePath(path)));

    // The empty DocShareStart (sharing began) may come first; the one with a path is the cache.
    Bytes ready;
    ASSERT_TRUE(viewer.link->Next(local_out::kDocShareStart, &ready, 120000,
                                  [](const Bytes& b) { return !b.empty(); }))
        << "the viewer was not handed the document; the room server's record:\n"
        << ReadText(server.dir.path() + "/record.txt").substr(0, 20000);
    DocSharePath cached;
    ASSERT_TRUE(DecodeDocSharePath(ready.data(), uint32_t(ready.size()), cached));
    const std::string cache_path(cached.path);
    EXPECT_EQ(fs::path(cache_path).parent_path(), fs::path(viewer.dir.path()) / "files");
    EXPECT_EQ(fs::path(cache_path).filename().string().size(), 40u);
    EXPECT_TRUE(ReadFileBytes(cache_path) == content) << "the cached bytes differ";
}

}  // namespace
