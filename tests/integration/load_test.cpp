// A busy room on loopback: a few dozen relay services on the testbed room server, every member
// sending chat and drawing as fast as it can, with members leaving and coming back between the
// rounds. Everything must arrive intact and in each sender's order, and a relay that stays in
// the room must not grow in descriptors or memory as the others come and go.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "proto/bytes.h"
#include "proto/locallink.h"
#include "proto/messages.h"
#include "support/room/relaymember.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRoom = 100;
constexpr uint32_t kMembers = 24;
constexpr uint32_t kPerRound = 40;  // messages each member sends per round, chat and drawing
constexpr int kChurnCycles = 4;
constexpr uint32_t kChurnPerCycle = 4;
constexpr int kWaitMs = 60000;
constexpr uint16_t kChatOut = proto::local_in::kChatSend;
constexpr uint16_t kBoardOut = proto::local_in::kWhiteboardSend;
constexpr uint16_t kChatIn = proto::local_out::kChatReceive;
constexpr uint16_t kBoardIn = proto::local_out::kWhiteboardReceive;
constexpr size_t kChatTextOffset = proto::kChatFixedSize;
constexpr size_t kBoardPatternSize = 48;

std::string ChatText(uint32_t round, uint32_t seq) {
    return "r" + std::to_string(round) + " s" + std::to_string(seq) + " " +
           std::string(20 + seq % 30, static_cast<char>('a' + seq % 26));
}

// Even sequence numbers are chat lines, odd ones drawing operations.
Bytes Outgoing(uint32_t round, uint32_t seq) {
    if (seq % 2 == 0) return ChatBody(ChatText(round, seq));
    Bytes op(12 + kBoardPatternSize);
    ByteWriter w(op.data(), op.size());
    w.U32(0);  // the relay fills in the sender
    w.U32(round);
    w.U32(seq);
    for (size_t i = 0; i < kBoardPatternSize; ++i) w.U8(static_cast<uint8_t>(seq * 7 + i));
    return op;
}

// What the other members receive: the sender's ids filled in, nothing else changed.
Bytes Expected(uint32_t sender, uint32_t round, uint32_t seq) {
    Bytes b = Outgoing(round, seq);
    ByteWriter w(b.data(), b.size());
    w.U32(sender);
    if (seq % 2 == 0) w.U32(kRoom);
    return b;
}

// The round and sequence a received message carries; false for other traffic.
bool Parse(const LinkMessage& m, uint32_t* round, uint32_t* seq) {
    if (m.type == kBoardIn && m.body.size() >= 12) {
        *round = U32At(m.body, 4);
        *seq = U32At(m.body, 8);
        return true;
    }
    if (m.type == kChatIn && m.body.size() > kChatTextOffset) {
        std::string text(m.body.begin() + kChatTextOffset, m.body.end());
        return std::sscanf(text.c_str(), "r%u s%u", round, seq) == 2;
    }
    return false;
}

size_t OpenDescriptors(pid_t pid) {
    size_t n = 0;
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

size_t ResidentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoul(line.c_str() + 6, nullptr, 10);
    return 0;
}

struct Member {
    uint32_t user_id = 0;
    RelayMember relay;
};

class BusyRoom : public ::testing::Test {
protected:
    void SetUp() override {
        std::string config = "room 100\n";
        for (uint32_t u = 1; u <= kMembers; ++u)
            config += "user " + std::to_string(u) + " rights=94 room=100 name=Member " +
                      std::to_string(u) + "\n";
        ASSERT_EQ(room.Start(config), "");
    }
    void TearDown() override { members.clear(); }

    // Starts the member's relay; it logs in later, so that several start at once.
    std::unique_ptr<Member> Start(uint32_t user_id) {
        auto m = std::make_unique<Member>();
        m->user_id = user_id;
        // Freed memory goes back at once, so the resident size shows what the relay keeps.
        std::string asan = "ASAN_OPTIONS=quarantine_size_mb=0";
        if (const char* old = std::getenv("ASAN_OPTIONS")) asan += std::string(":") + old;
        m->relay.Start(server.tcp_port(), {asan});
        return m;
    }
    bool Enter(Member& m) {
        return m.relay.Enter(m.user_id, kRoom, WhileStarting()).empty();
    }

    // Every member sends kPerRound messages at full speed, all at once; then every member
    // must hold every other member's messages of the round, intact and in order.
    void Round(uint32_t round) {
        std::vector<std::thread> senders;
        for (auto& m : members) {
            Member* sender = m.get();
            senders.emplace_back([sender, round] {
                for (uint32_t seq = 0; seq < kPerRound; ++seq)
                    sender->relay.link().Send(seq % 2 == 0 ? kChatOut : kBoardOut,
                                       Outgoing(round, seq));
            });
        }
        for (auto& t : senders) t.join();

        const size_t wanted = (members.size() - 1) * kPerRound;
        for (auto& m : members) {
            std::map<uint32_t, std::vector<const LinkMessage*>> by_sender;
            std::vector<LinkMessage> received;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
            for (;;) {
                received = m->relay.link().Received();
                by_sender.clear();
                size_t count = 0;
                for (const LinkMessage& msg : received) {
                    uint32_t r = 0, seq = 0;
                    if (!Parse(msg, &r, &seq) || r != round) continue;
                    by_sender[U32At(msg.body, 0)].push_back(&msg);
                    ++count;
                }
                if (count >= wanted || std::chrono::steady_clock::now() > deadline) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            ASSERT_EQ(by_sender.size(), members.size() - 1)
                << "round " << round << ": member " << m->user_id << " heard too few senders";
            for (auto& [sender, list] : by_sender) {
                ASSERT_EQ(list.size(), kPerRound) << "round " << round << ": member "
                                                  << m->user_id << " from " << sender;
                for (uint32_t seq = 0; seq < kPerRound; ++seq)
                    ASSERT_EQ(list[seq]->body, Expected(sender, round, seq))
                        << "round " << round << ": member " << m->user_id << " from " << sender
                        << ", message " << seq;
            }
        }
    }

    TestRoomServer room;
    roomserver::RoomServerProcess& server = room.process;
    std::vector<std::unique_ptr<Member>> members;
};

TEST_F(BusyRoom, ChatAndDrawingArriveWholeAndInOrderWhileMembersComeAndGo) {
    for (uint32_t u = 1; u <= kMembers; ++u) members.push_back(Start(u));
    for (auto& m : members) ASSERT_TRUE(Enter(*m)) << "member " << m->user_id << " did not enter";

    Round(1);
    if (HasFatalFailure()) return;
    // Member 1 stays throughout; the others come and go around it.
    const pid_t watched = members[0]->relay.relay().pid();
    size_t fds_before = 0, rss_before = 0;
    uint32_t next = 0;
    for (int cycle = 0; cycle < kChurnCycles; ++cycle) {
        for (uint32_t k = 0; k < kChurnPerCycle; ++k) {
            size_t index = 1 + (next++ % (kMembers - 1));
            const uint32_t user_id = members[index]->user_id;
            members[index].reset();  // its relay ends with its link
            members[index] = Start(user_id);
            ASSERT_TRUE(Enter(*members[index])) << "member " << members[index]->user_id
                                                << " did not come back";
        }
        Round(2 + cycle);
        if (HasFatalFailure()) return;
        if (cycle == 0) {  // the baseline, once every kind of traffic and churn has been seen
            fds_before = OpenDescriptors(watched);
            rss_before = ResidentKiB(watched);
        }
    }
    const size_t fds_after = OpenDescriptors(watched), rss_after = ResidentKiB(watched);
    std::printf("watched relay: %zu -> %zu descriptors, %zu -> %zu KiB resident\n", fds_before,
                fds_after, rss_before, rss_after);
    EXPECT_GT(fds_before, 0u);
    EXPECT_LE(fds_after, fds_before + 2) << "descriptors grew over the churn";
    EXPECT_LE(rss_after, rss_before + 32 * 1024) << "resident memory grew over the churn (KiB)";
}

}  // namespace
