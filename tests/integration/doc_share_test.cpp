// A shared document end to end: two relay services in one room of the testbed room server; one
// member shares a 3 MB file and the other member's room client is handed a cache path whose
// bytes are the file's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "proto/codec.h"
#include "proto/locallink.h"
#include "proto/messages.h"
#include "proto/values.h"
#include "support/room/relaymember.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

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

// One member: a relay service in its own program folder, and its room client's link.
struct Member : RelayMember {
    explicit Member(uint16_t server_port) { Start(server_port); }
    bool Enter(uint32_t user) {
        return RelayMember::Enter(user, kRoom, WhileStarting()).empty();
    }
};

TEST(DocShare, ThreeMegabyteDocumentReachesTheOtherMember) {
    TestRoomServer room;
    ASSERT_EQ(room.Start("room 100\n"
                         "user 1 rights=95 room=100 name=Sharer\n"
                         "user 2 rights=94 room=100 name=Viewer\n"),
              "");
    roomserver::RoomServerProcess& server = room.process;

    Member sharer(server.tcp_port()), viewer(server.tcp_port());
    ASSERT_TRUE(sharer.Enter(1) && viewer.Enter(2)) << "the room server's record:\n"
                                                    << ReadText(server.record_path());

    Bytes content(kDocumentSize);
    uint32_t x = 77;
    for (auto& b : content) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    const std::string path = sharer.dir().path() + "/slides.swf";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
    ASSERT_TRUE(sharer.link().Send(proto::local_in::kDocShareStart, proto::ToBytes(proto::DocSharePath{std::string(path)})));

    // The empty DocShareStart (sharing began) comes first; the one with a path names the cache.
    LinkMessage ready;
    ASSERT_TRUE(viewer.link().WaitFor(proto::local_out::kDocShareStart, &ready, 120000,
                                    [](const LinkMessage& m) { return !m.body.empty(); }))
        << "the viewer was not handed the document; the room server's record:\n"
        << ReadText(server.record_path()).substr(0, 20000);
    proto::DocSharePath cached;
    ASSERT_TRUE(proto::Decode(ready.body, cached));
    const std::string cache_path(cached.path);
    EXPECT_EQ(fs::path(cache_path).parent_path(), fs::path(viewer.dir().path()) / "files");
    EXPECT_EQ(fs::path(cache_path).filename().string().size(), 40u);
    EXPECT_TRUE(ReadFileBytes(cache_path) == content) << "the cached bytes differ";
}

}  // namespace
