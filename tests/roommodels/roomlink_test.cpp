// The room client's end of the local link without a window: the login it builds, what the
// link's thread does with each message (checked, copied and handed on with its connection's
// number; video to the sink on that thread), and sends from two threads at once through the one
// sender, against a fake relay on a loopback port.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "proto/codec.h"
#include "proto/packetheader.h"
#include "roomclient/room/roomcommands.h"
#include "roomclient/room/roomlink.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/room/roomsender.h"
#include "roomclient/room/roomsession.h"
#include "support/bytebuilder.h"
#include "support/room/fakerelay.h"

namespace {

using testsupport::B;
using testsupport::Bytes;

// ---- the login request

TEST(RoomLogin, AllFiftyEightBytes) {
    // Each pair of hex digits becomes one byte in text order: "01234567" gives 01 23 45 67, which
    // the little-endian u32 writes from 0x67452301. 32 digits fill only 16 bytes, so the row that
    // uses this key adds four zeros to reach the 20-byte field; 40 digits fill it.
    const Bytes key32 = B().u32(0x67452301).u32(0xEFCDAB89).u32(0x67452301).u32(0xEFCDAB89);
    const Bytes key40 = B().u32(0x33221100).u32(0x77665544).u32(0xBBAA9988).u32(0xFFEEDDCC)
                            .u32(0x67452301);
    struct Case {
        const char* name;
        LoginFields fields;
        Bytes bytes;
    };
    // The fields lie packed, without padding: four u32, the 20-byte key, a u64, two u32, a u16 and
    // a u32, or 16 + 20 + 8 + 8 + 2 + 4 = 58. A reconnection shows as 4 in the first field instead
    // of 0, and an apptype of -1 goes out as 0xFFFFFFFF.
    const Case cases[] = {
        {"first login, 32-digit key, no server fields",
         {.reconnect = false,
          .apptype = 2,
          .user_id = 7,
          .room_id = 3,
          .key_text = "0123456789ABCDEF0123456789ABCDEF",
          .time_stamp = 0x0102030405060708,
          .window = 0x11223344},
         B().u32(0).u32(2).u32(7).u32(3).bytes(key32).zeros(4).u64(0x0102030405060708)
             .u32(0x11223344).u32(0).u16(0).u32(0)},
        {"reconnection with the room server from the launch text",
         {.reconnect = true,
          .apptype = -1,
          .user_id = 1000,
          .room_id = 100,
          .key_text = "00112233445566778899AABBCCDDEEFF01234567",
          .time_stamp = 1700000000,
          .server_address = testsupport::Ip("10.1.2.3"),
          .server_port = 4000,
          .transfer_mode = 1},
         B().u32(4).u32(0xFFFFFFFF).u32(1000).u32(100).bytes(key40).u64(1700000000).u32(0)
             .ip("10.1.2.3").u16(4000).u32(1)},
        {"no key", {.user_id = 1, .room_id = 2}, B().u32(0).u32(0).u32(1).u32(2).zeros(20)
             .u64(0).u32(0).u32(0).u16(0).u32(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        proto::LoginRequest request;
        ASSERT_TRUE(MakeLoginRequest(c.fields, request));
        // Checks the expected bytes themselves, so that a slip in the table is not taken for one
        // in the encoder.
        ASSERT_EQ(c.bytes.size(), 58u);
        EXPECT_EQ(proto::ToBytes(request), c.bytes);
    }
}

// The 20-byte field takes 40 digits, so 41 is the first length over it. 'A' is a valid hex digit,
// which leaves the length as the ground for refusal.
TEST(RoomLogin, KeyLongerThanItsFieldMakesNoRequest) {
    const std::string key41(41, 'A');
    LoginFields fields{.user_id = 1, .room_id = 2};
    fields.key_text = key41;
    proto::LoginRequest request;
    EXPECT_FALSE(MakeLoginRequest(fields, request));
}

// ---- the link's thread

struct Delivered {
    uint16_t type;
    uint32_t generation;
    std::vector<uint8_t> body;
};

// Collects what the link hands on. The lock is needed because the callback may run on the link's
// thread while the test reads. The tests declare it before the link, so it outlives the callback
// that holds its address.
class Deliveries {
public:
    RoomLink::Deliver Sink() {
        return [this](uint16_t type, uint32_t generation, std::vector<uint8_t> body) {
            std::lock_guard<std::mutex> guard(lock_);
            got_.push_back({type, generation, std::move(body)});
            changed_.notify_all();
        };
    }
    // Swapping leaves the list empty, so a later WaitFor can be met only by messages that come
    // after this call.
    std::vector<Delivered> Take() {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<Delivered> out;
        out.swap(got_);
        return out;
    }
    // Waits until one of this type came; false after the time.
    bool WaitFor(uint16_t type, Delivered* out = nullptr) {
        std::unique_lock<std::mutex> guard(lock_);
        // The condition is tested before the first wait, so a message that came earlier counts at
        // once.
        return changed_.wait_for(guard, std::chrono::seconds(20), [&] {
            for (const Delivered& d : got_)
                if (d.type == type) {
                    // Copies the oldest match and leaves it in the list; waiting for a second
                    // message of the same type needs a Take in between.
                    if (out) *out = d;
                    return true;
                }
            return false;
        });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Delivered> got_;
};

// Every message the relay sends: its number, the shortest body its record takes, where a count
// of further bytes sits, and what becomes of it.
struct InboundRow {
    uint16_t type;
    uint32_t fixed;
    // Byte offset of a little-endian 32-bit count inside the fixed part, or -1 where the message
    // has none.
    int32_t count_at;
    InboundAction action;
};
constexpr InboundAction P = InboundAction::kPost;
const InboundRow kInboundRows[] = {
    {4, 48, -1, P},    {5, 48, -1, P},   {7, 12, -1, P},
    {8, 0, -1, P},     {9, 4, 0, InboundAction::kDrop},
    {10, 20, 8, InboundAction::kVideo},  {11, 18, -1, P},
    {14, 8, -1, P},
    // The relay's empty DocShareStart (a share started elsewhere) has no record: dropped.
    {15, 4, 0, P},     {16, 0, -1, P},   {22, 8, -1, P},   {23, 2, -1, P},
    {24, 6, -1, P},    {26, 2, -1, P},   {28, 16, -1, P},  {30, 0, -1, P},
    {999, 10, -1, P},  {1001, 32, -1, P},
    {1002, 69, 64, P}, {1003, 5, -1, P}, {1006, 4, -1, P}, {1029, 0, -1, P},
    {1031, 4, -1, InboundAction::kIgnore}, {1032, 8, -1, InboundAction::kIgnore},
    {1033, 0, -1, InboundAction::kIgnore},
};

// Keeps a copy of each frame's bytes, so the checks do not depend on the frame after the call
// returns, and notes which thread made the latest call.
class CountingSink : public VideoSink {
public:
    void ShowVideoFrame(const proto::VideoFrame& frame) override {
        std::lock_guard<std::mutex> guard(lock_);
        frames_.push_back(std::vector<uint8_t>(frame.data.begin(), frame.data.end()));
        thread_ = std::this_thread::get_id();
        changed_.notify_all();
    }
    bool WaitFrames(size_t n) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return frames_.size() >= n; });
    }
    std::vector<std::vector<uint8_t>> Frames() {
        std::lock_guard<std::mutex> guard(lock_);
        return frames_;
    }
    std::thread::id Thread() {
        std::lock_guard<std::mutex> guard(lock_);
        return thread_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::vector<uint8_t>> frames_;
    std::thread::id thread_;
};

TEST(RoomLinkThread, EveryMessageIsCheckedAgainstItsRecordBeforeItIsHandedOn) {
    // Equal sizes, together with the lookup of each distinct number below, mean that both tables
    // hold the same messages; a row added to only one of them fails here.
    ASSERT_EQ(std::size(kInboundRows), InboundMessages().size());
    Deliveries delivered;
    // This link is never started: on_packet is called directly on the test's thread, so its
    // results can be read right after it without waiting.
    RoomLink link(delivered.Sink());
    CountingSink sink;
    link.SetVideoSink(&sink);
    size_t frames = 0;
    for (const InboundRow& row : kInboundRows) {
        SCOPED_TRACE(row.type);
        const InboundMessage* m = FindInboundMessage(row.type);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->action, row.action);

        // The fixed part, and three counted bytes after it (the last a NUL) where the message
        // has a count.
        std::vector<uint8_t> body(row.fixed, 0x5A);
        if (row.count_at >= 0) {
            // For type 10 the count 3 goes to bytes 8 to 11 and the body grows from 20 to 23
            // bytes.
            std::memcpy(body.data() + row.count_at, "\x03\x00\x00\x00", 4);
            body.insert(body.end(), {1, 2, 0});
        }
        link.on_packet(row.type, body.data(), static_cast<uint32_t>(body.size()));
        std::vector<Delivered> got = delivered.Take();
        // Only posted messages reach the callback; video, dropped and ignored ones leave the list
        // empty.
        ASSERT_EQ(got.size(), row.action == P ? 1u : 0u);
        if (row.action == P) {
            EXPECT_EQ(got[0].body, body);
            EXPECT_TRUE(link.Current(got[0].generation));
        }
        if (row.action == InboundAction::kVideo) {
            EXPECT_EQ(sink.Frames().size(), ++frames);
        }

        // One byte short.
        if (!body.empty()) {
            // With a count, the missing byte is the last counted one: the count still says 3 but
            // two bytes are left. Without one, the body falls below the record's fixed size.
            link.on_packet(row.type, body.data(), static_cast<uint32_t>(body.size() - 1));
            EXPECT_TRUE(delivered.Take().empty());
            EXPECT_EQ(sink.Frames().size(), frames);
        }
    }
    // An empty path, a count that runs past the end, and a number without a row.
    link.on_packet(15, nullptr, 0);
    std::vector<uint8_t> chat(70, 0);
    // 70 bytes pass the fixed size of 69, but a count of 3 needs 72, so only the check of the
    // count can refuse this body.
    chat[64] = 3;
    link.on_packet(1002, chat.data(), static_cast<uint32_t>(chat.size()));
    link.on_packet(4242, chat.data(), static_cast<uint32_t>(chat.size()));
    EXPECT_TRUE(delivered.Take().empty());
    // The sink is declared after the link and so is destroyed first; the link must let go of its
    // address before that.
    link.SetVideoSink(nullptr);
}

TEST(RoomLinkThread, ConnectionsAreNumberedAndVideoStaysOnTheLinksThread) {
    FakeRelay relay;
    ASSERT_NE(relay.port(), 0);
    Deliveries delivered;
    RoomLink link(delivered.Sink());
    CountingSink sink;
    link.SetVideoSink(&sink);
    ASSERT_TRUE(link.Init());
    ASSERT_TRUE(link.Connect(relay.port()));
    ASSERT_TRUE(relay.Accept());

    // The third number is the count at offset 8: four data bytes follow the 20-byte header.
    // 0xC0FFEE00 goes out low byte first, hence 00 EE FF C0 below.
    const std::vector<uint8_t> frame =
        B().u32(5).u32(3).u32(4).u32(320 * 240 * 3).u32(proto::kVideoKeyFrame).u32(0xC0FFEE00);
    ASSERT_TRUE(relay.Send(10, frame));
    ASSERT_TRUE(relay.Send(1006, B().u32(0)));
    Delivered first;
    ASSERT_TRUE(delivered.WaitFor(1006, &first));
    EXPECT_TRUE(link.Current(first.generation));
    ASSERT_TRUE(sink.WaitFrames(1));
    EXPECT_EQ(sink.Frames()[0], (std::vector<uint8_t>{0x00, 0xEE, 0xFF, 0xC0}));
    EXPECT_NE(sink.Thread(), std::this_thread::get_id());
    // Taking the list also removes the first 1006; otherwise the wait after the reconnection would
    // find that old one.
    for (const Delivered& d : delivered.Take()) EXPECT_NE(d.type, 10) << "a frame was posted";

    // What the dropped connection sent is stale; the next one has a number of its own.
    link.Drop();
    // Dropping alone makes the old number stale, before a new connection exists.
    EXPECT_FALSE(link.Current(first.generation));
    ASSERT_TRUE(link.Connect(relay.port()));
    ASSERT_TRUE(relay.Accept());
    ASSERT_TRUE(relay.Send(1006, B().u32(0)));
    Delivered second;
    ASSERT_TRUE(delivered.WaitFor(1006, &second));
    EXPECT_TRUE(link.Current(second.generation));
    EXPECT_NE(second.generation, first.generation);

    // Without a sink frames are dropped.
    link.SetVideoSink(nullptr);
    // Clears the second 1006, so that the wait below can end only on the one sent after the frame.
    delivered.Take();
    ASSERT_TRUE(relay.Send(10, frame));
    // Serves as a marker: messages arrive in the order sent, so once this one is delivered the
    // link has dealt with the frame before it, and an unchanged frame count means dropped, not
    // late.
    ASSERT_TRUE(relay.Send(1006, B().u32(0)));
    ASSERT_TRUE(delivered.WaitFor(1006));
    EXPECT_EQ(sink.Frames().size(), 1u);
    link.Close();
}

// ---- the one sender, from the user-interface thread and the camera's thread at once

TEST(RoomSenderThreads, TwoThreadsSendWholeRecordsEachInItsOwnOrder) {
    FakeRelay relay;
    RoomSession session;
    RoomLink link(nullptr);
    PanelHooks hooks;
    RoomCommands commands(session, link, hooks);
    RoomSender sender(commands);
    ASSERT_TRUE(link.Init());
    ASSERT_TRUE(link.Connect(relay.port()));
    ASSERT_TRUE(relay.Accept());

    // More than 256, so the one-byte view value and the fill byte both wrap: record 256 carries 0
    // again.
    constexpr uint32_t kEach = 300;
    std::thread camera([&] {
        std::vector<uint8_t> data(1500);
        for (uint32_t i = 0; i < kEach; ++i) {
            // One value fills the whole frame, so bytes of another record mixed into it would
            // show. The buffer is reused each turn, which also requires Send to be done with it on
            // return.
            std::memset(data.data(), static_cast<int>(i & 0xFF), data.size());
            proto::to_relay::VideoFrame frame;
            // Carries the full sequence number, which the fill byte alone could not tell apart
            // after 255.
            frame.raw_size = i;
            frame.data = data;
            EXPECT_EQ(sender.Send(frame), SendOutcome::kSent);
        }
    });
    for (uint32_t i = 0; i < kEach; ++i) {
        proto::to_relay::ViewControl view;
        view.kind = proto::ViewKind::kViewPage;
        view.value = static_cast<uint8_t>(i);
        EXPECT_EQ(sender.Send(view), SendOutcome::kSent);
    }
    // Both loops finish before the first Receive, so up to 450,000 bytes of frame data must wait
    // on the way without a send failing.
    camera.join();

    // The two threads may interleave in any way, so each type has its own counter and only the
    // order within a type is checked.
    uint32_t next_view = 0, next_frame = 0;
    for (uint32_t n = 0; n < 2 * kEach; ++n) {
        Frame f;
        ASSERT_TRUE(relay.Receive(f)) << "after " << n << " records";
        if (f.type == proto::to_relay::ViewControl::kType) {
            proto::ViewControl view;
            ASSERT_TRUE(proto::Decode(f.body, view));
            EXPECT_EQ(view.value, static_cast<uint8_t>(next_view++));
        } else {
            ASSERT_EQ(f.type, proto::to_relay::VideoFrame::kType);
            proto::VideoFrame frame;
            ASSERT_TRUE(proto::Decode(f.body, frame));
            ASSERT_EQ(frame.raw_size, next_frame);
            ASSERT_EQ(frame.data.size(), 1500u);
            for (uint8_t b : frame.data) ASSERT_EQ(b, next_frame & 0xFF);
            ++next_frame;
        }
    }
    EXPECT_EQ(next_view, kEach);
    EXPECT_EQ(next_frame, kEach);
    link.Close();
}

// The link is started but never connected.
TEST(RoomSenderThreads, NothingGoesOutWithoutAConnection) {
    RoomSession session;
    RoomLink link(nullptr);
    PanelHooks hooks;
    RoomCommands commands(session, link, hooks);
    RoomSender sender(commands);
    ASSERT_TRUE(link.Init());
    // The two failures stay apart: the link refuses a send while unconnected; a body larger
    // than any frame gets no send buffer.
    EXPECT_EQ(sender.Send(proto::to_relay::HandRaise{}), SendOutcome::kRefused);
    const std::vector<uint8_t> too_large(proto::kMaxPacketBody + 1);
    // The link is still unconnected here, so this result also shows that the body's size is judged
    // before the connection is.
    EXPECT_EQ(sender.SendBody(proto::to_relay::WhiteboardSend::kType, too_large),
              SendOutcome::kNoBuffer);
    link.Close();
}

}  // namespace
