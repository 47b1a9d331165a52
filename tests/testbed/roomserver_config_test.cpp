// The room server's configuration file.
#include <gtest/gtest.h>

#include "testbed/roomserver/config.h"

using namespace roomserver;

namespace {

TEST(RoomServerConfig, ReadsEveryKind) {
    const char* text =
        "# a test room server\n"
        "address 127.0.0.2\n"
        "tcp_port 5300\n"
        "udp_port 0\n"
        "punch_probe 1\n"
        "voice_capture_blocks 6\n"
        "voice_noise_db 25\n"
        "room 100 flags=8\n"
        "room 200 flags=0x4 key=00112233445566778899aabbccddeeff\n"
        "user 1 rights=95 room=100 name=Teacher One\n"
        "user 2 key=any rights=74 room=* public=10.1.2.3:40000 name=Stu\n"
        "user 3 public=10.9.9.9\n";
    ServerConfig c;
    std::string error;
    ASSERT_TRUE(ParseConfig(text, c, error)) << error;
    EXPECT_EQ(EndpointText(c.address, c.tcp_port), "127.0.0.2:5300");
    EXPECT_TRUE(c.punch_probe);
    EXPECT_EQ(c.voice.capture_blocks, 6);
    EXPECT_EQ(c.voice.noise_db, 25);
    EXPECT_EQ(c.voice.sample_rate, 8000);  // defaults stay
    // The counts are asserted before any indexing, because operator[] on a map would add a missing
    // entry instead of failing.
    ASSERT_EQ(c.rooms.size(), 2u);
    EXPECT_EQ(c.rooms[100].flags, 8u);
    EXPECT_FALSE(c.rooms[100].key);
    // Flags are read in decimal and in hexadecimal: 8 for room 100, 0x4 for room 200.
    EXPECT_EQ(c.rooms[200].flags, 4u);
    ASSERT_TRUE(c.rooms[200].key);
    // The 32 hexadecimal digits become 16 bytes in written order, from 00 first to ff last.
    EXPECT_EQ((*c.rooms[200].key)[0], 0x00);
    EXPECT_EQ((*c.rooms[200].key)[15], 0xFF);

    ASSERT_EQ(c.users.size(), 3u);
    EXPECT_EQ(c.users[1].name, "Teacher One");
    EXPECT_EQ(c.users[1].rights, 95u);
    EXPECT_EQ(c.users[1].room, 100u);
    // room=* leaves the room unset, so the user is bound to none.
    EXPECT_FALSE(c.users[2].room);
    EXPECT_EQ(EndpointText(*c.users[2].public_addr, *c.users[2].public_port), "10.1.2.3:40000");
    EXPECT_EQ(AddressText(*c.users[3].public_addr), "10.9.9.9");
    EXPECT_FALSE(c.users[3].public_port);
}

TEST(RoomServerConfig, RefusesBadLines) {
    const char* bad[] = {
        "tcp_port 70000\n",
        "tcp_port -1\n",
        "address example\n",
        "punch_probe 2\n",
        "room abc\n",
        "room 100 colour=red\n",
        "room 100\nroom 100\n",
        "room 100 key=0011\n",
        "user 1 rights=lots\n",
        "user 1 room=\n",
        "user 1 public=10.0.0.1:0\n",
        "user 1 public=10.0.0.1:99999\n",
        "user 1 junk\n",
        "user 1\nuser 1\n",
        "max_members 0\n",
    };
    // Each text gets a fresh configuration, so a duplicate room or user can only come from within
    // that text. The short key has 4 digits where 32 are needed, and port 0 is refused for a
    // public address although udp_port accepts it.
    for (const char* text : bad) {
        ServerConfig c;
        std::string error;
        EXPECT_FALSE(ParseConfig(text, c, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

}  // namespace
