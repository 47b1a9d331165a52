// The sound device and per-speaker players over a backend that the test clocks.
#include <gtest/gtest.h>

#include <chrono>

#include "relay/dsound.h"
#include "relay/playsound.h"
#include "support/voicefakes.h"

using namespace voicetest;

namespace {

constexpr uint32_t kBlock = 320;  // 20 ms at 8 kHz
// Block lengths are in bytes and a sample takes two, so a block holds 160 samples.
constexpr size_t kSamples = kBlock / 2;

std::vector<int16_t> Constant(int16_t value) {
    return std::vector<int16_t>(kSamples, value);
}

// Returns the item it was given, so a call can be nested in the one that queues it.
PcmItem* Fill(PcmItem* item, int16_t value) {
    for (size_t i = 0; i < kSamples; ++i) item->samples()[i] = value;
    item->length = kBlock;
    return item;
}

// Keeps a copy of each delivered block for the test to inspect. Deliveries may come from another
// thread, so tests take the mutex before reading the lists.
class CapturedBlocks final : public CAudioRecBufferCall {
public:
    void OnCapturedAudio(const uint8_t* pcm, uint32_t length, const int16_t* played) override {
        std::lock_guard<std::mutex> g(mutex);
        const int16_t* s = reinterpret_cast<const int16_t*>(pcm);
        blocks.emplace_back(s, s + length / 2);
        // Without a played block an empty entry is stored, so both lists keep the same index for
        // the same delivery.
        reference.emplace_back(played, played + (played ? length / 2 : 0));
    }
    std::mutex mutex;
    std::vector<std::vector<int16_t>> blocks;
    std::vector<std::vector<int16_t>> reference;
};

// Connects a device to a fake backend that plays one block per Tick, so tests decide when time
// passes. The device is set up but not opened, which lets tests try calls on a closed device.
class SoundDevice : public testing::Test {
protected:
    void SetUp() override {
        auto backend = std::make_unique<FakeSoundBackend>();
        // The pointer must be taken before the move; afterwards the device owns the backend and
        // this is only a view of it.
        fake = backend.get();
        device = std::make_unique<CDSound>(std::move(backend));
        device->SetCallback(&captured);
        device->SetFormat(8000, 16, 1);
        ASSERT_TRUE(device->SetPlaybackBuffer(kBlock, 4));
        ASSERT_TRUE(device->SetCaptureBuffer(kBlock, 4));
    }
    void OpenAndStart() {
        ASSERT_TRUE(device->OpenSoundDevice());
        ASSERT_TRUE(device->Start());
    }
    void Queue(int16_t value) {
        PcmItem* item = device->GetPlaybackItem();
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(device->QueuePlayback(Fill(item, value)));
    }
    // When nothing was played, the empty vector makes the caller's comparison fail without reading
    // a missing value.
    std::vector<int16_t> Tick() {
        auto block = fake->Tick();
        EXPECT_TRUE(block.has_value());
        return block.value_or(std::vector<int16_t>{});
    }
    // Create needs an open device with the same format, so call OpenAndStart first; Start in turn
    // needs a successful Create.
    void StartPlayer(CPlaySound& player) {
        player.SetDevice(device.get());
        player.SetFormat(8000, 16, 1);
        ASSERT_TRUE(player.SetBuffers(kBlock, 4));
        ASSERT_TRUE(player.Create());
        ASSERT_TRUE(player.Start());
    }
    void QueueOn(CPlaySound& player, int16_t value, bool accepted = true) {
        PcmItem* item = player.GetItem();
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(player.Queue(Fill(item, value)), accepted);
    }

    // Declared before the device so that it is destroyed after it, and the callback target
    // outlives the device that calls it.
    CapturedBlocks captured;
    FakeSoundBackend* fake = nullptr;
    std::unique_ptr<CDSound> device;
};

TEST_F(SoundDevice, PlaysEachQueuedBlockOnceAndSilenceWhenIdle) {
    OpenAndStart();
    EXPECT_EQ(Tick(), Constant(0));
    Queue(1000);
    Queue(-2000);
    EXPECT_EQ(Tick(), Constant(1000));
    EXPECT_EQ(Tick(), Constant(-2000));
    EXPECT_EQ(Tick(), Constant(0));
    EXPECT_EQ(device->queued_playback(), 0u);
    // A short block is padded with silence.
    PcmItem* item = Fill(device->GetPlaybackItem(), 77);
    // The item still holds 160 samples of 77, but only the first 80 count: what lies beyond length
    // must come out as zeros.
    item->length = kBlock / 2;
    ASSERT_TRUE(device->QueuePlayback(item));
    std::vector<int16_t> half = Constant(0);
    std::fill(half.begin(), half.begin() + kSamples / 2, 77);
    EXPECT_EQ(Tick(), half);
}

// Sound that arrives faster than it plays must not build up delay: past twice the block
// count, the oldest queued blocks give way, on the device and on each player.
TEST_F(SoundDevice, QueuesKeepOnlyTheNewestBlocks) {
    OpenAndStart();
    CPlaySound player;
    StartPlayer(player);
    for (int16_t i = 1; i <= 12; ++i) {
        Queue(i);
        QueueOn(player, static_cast<int16_t>(100 * i));
    }
    EXPECT_EQ(device->queued_playback(), 8u);
    EXPECT_EQ(player.queued(), 8u);
    // With four blocks configured the limit is eight, so values 1 to 4 are gone. Both queues must
    // drop the same ones: the first mix is 5 + 500 = 505, which is 101 * 5.
    for (int16_t i = 5; i <= 12; ++i) EXPECT_EQ(Tick(), Constant(static_cast<int16_t>(101 * i)));
    EXPECT_EQ(Tick(), Constant(0));
}

TEST_F(SoundDevice, MutedPlaybackDropsBlocksAndPlaysSilence) {
    OpenAndStart();
    Queue(1000);
    device->SetMuted(true);
    EXPECT_EQ(Tick(), Constant(0));
    EXPECT_FALSE(device->QueuePlayback(Fill(device->GetPlaybackItem(), 5)));
    EXPECT_EQ(device->queued_playback(), 0u);
    device->SetMuted(false);
    // The block queued before muting must not come back once the sound is on again.
    EXPECT_EQ(Tick(), Constant(0));
    Queue(1000);
    EXPECT_EQ(Tick(), Constant(1000));
}

TEST_F(SoundDevice, VolumeScalesTheOutputInDecibels) {
    EXPECT_FALSE(device->SetVolume(50));  // nothing open yet
    EXPECT_EQ(device->GetVolume(), 0);
    OpenAndStart();
    EXPECT_EQ(device->GetVolume(), 100);
    ASSERT_TRUE(device->SetVolume(70));  // -30 dB
    EXPECT_EQ(device->GetVolume(), 70);
    Queue(10000);
    const std::vector<int16_t> out = Tick();
    ASSERT_EQ(out.size(), kSamples);
    // One volume step is one decibel: 30 below full scales by about 0.0316, so 10000 becomes 316,
    // give or take rounding.
    EXPECT_NEAR(out[0], 316, 2);
    ASSERT_TRUE(device->SetVolume(0));
    EXPECT_EQ(device->GetVolume(), 0);
    Queue(10000);
    EXPECT_EQ(Tick(), Constant(0));
}

TEST_F(SoundDevice, PlayersAreMixedWithSaturation) {
    OpenAndStart();
    CPlaySound one, two;
    StartPlayer(one);
    StartPlayer(two);
    Queue(500);
    QueueOn(one, 1000);
    QueueOn(two, 2000);
    EXPECT_EQ(Tick(), Constant(3500));
    // A player with nothing queued adds silence and resumes with its next block.
    QueueOn(two, 2000);
    EXPECT_EQ(Tick(), Constant(2000));
    QueueOn(one, 30000);
    QueueOn(two, 30000);
    // The sum of 60000 must stop at the 16-bit limit; wrapping would turn it into -5536, a loud
    // click.
    EXPECT_EQ(Tick(), Constant(32767));
    QueueOn(one, -30000);
    QueueOn(two, -30000);
    EXPECT_EQ(Tick(), Constant(-32768));
}

TEST_F(SoundDevice, PlayerMuteAndVolumeAreItsOwn) {
    OpenAndStart();
    CPlaySound one, two;
    StartPlayer(one);
    StartPlayer(two);
    QueueOn(one, 1000);
    one.SetMuted(true);
    QueueOn(one, 1000, false);  // refused while muted
    QueueOn(two, 2000);
    EXPECT_EQ(Tick(), Constant(2000));
    // The block queued before the mute must be gone: played now at a tenth of its level, it would
    // give 100 and not the 1000 expected below.
    one.SetMuted(false);
    one.SetVolume(80);  // -20 dB
    EXPECT_EQ(one.volume(), 80);
    QueueOn(one, 10000);
    const std::vector<int16_t> out = Tick();
    ASSERT_FALSE(out.empty());
    EXPECT_NEAR(out[0], 1000, 2);
    // Stopped: out of the mix, queue emptied.
    QueueOn(two, 2000);
    EXPECT_TRUE(two.Stop());
    // The second Stop finds nothing running and says so.
    EXPECT_FALSE(two.Stop());
    EXPECT_EQ(two.queued(), 0u);
    EXPECT_EQ(Tick(), Constant(0));
}

TEST_F(SoundDevice, PlayerThatWasNotCreatedRefusesBlocks) {
    CPlaySound player;
    player.SetDevice(device.get());
    player.SetFormat(8000, 16, 1);
    ASSERT_TRUE(player.SetBuffers(kBlock, 4));
    EXPECT_FALSE(player.Create());  // the device is not open
    EXPECT_FALSE(player.Start());
    // Items can be fetched even without a created player; it is Queue that refuses them.
    QueueOn(player, 1, false);
    OpenAndStart();
    player.SetFormat(16000, 16, 1);
    EXPECT_FALSE(player.Create());  // not the device's format
}

TEST_F(SoundDevice, CaptureOffDropsBlocksAndOnDeliversOnlyNewSound) {
    OpenAndStart();
    fake->Feed(Constant(111));
    // Waiting until the block was handled gives the empty list below its meaning: it was dropped,
    // not merely late.
    ASSERT_TRUE(fake->WaitCaptureHandled());
    {
        // The lock has its own scope because the callback takes the same mutex; holding it through
        // the next wait would block the delivery being waited for.
        std::lock_guard<std::mutex> g(captured.mutex);
        EXPECT_TRUE(captured.blocks.empty());
    }
    device->SetCaptureOff(false);
    Queue(700);
    Tick();
    std::vector<int16_t> two_blocks = Constant(222);
    two_blocks.insert(two_blocks.end(), kSamples, 333);
    // Two blocks arrive in one piece and must be delivered as two calls of one block each.
    fake->Feed(two_blocks);
    ASSERT_TRUE(fake->WaitCaptureHandled());
    std::lock_guard<std::mutex> g(captured.mutex);
    ASSERT_EQ(captured.blocks.size(), 2u);
    EXPECT_EQ(captured.blocks[0], Constant(222));
    EXPECT_EQ(captured.blocks[1], Constant(333));
    // Each block comes with what was played over its span: the played block first, then
    // nothing more had been played.
    EXPECT_EQ(captured.reference[0], Constant(700));
    EXPECT_EQ(captured.reference[1], Constant(0));
}

TEST_F(SoundDevice, FailedOpenLeavesNothingOpen) {
    fake->open_result = false;
    EXPECT_FALSE(device->OpenSoundDevice());
    EXPECT_FALSE(device->opened());
    EXPECT_FALSE(device->Start());
    EXPECT_EQ(device->GetVolume(), 0);
    EXPECT_FALSE(device->QueuePlayback(device->GetPlaybackItem()));

    fake->open_result = true;
    fake->start_result = false;
    // Opening and starting can fail separately: here the device is open but must not claim to be
    // running.
    ASSERT_TRUE(device->OpenSoundDevice());
    EXPECT_FALSE(device->Start());
    EXPECT_FALSE(device->running());

    device->SetFormat(8000, 8, 1);  // no 8-bit streams
    device->CloseSoundDevice();
    // The count must stay the same, which shows that the 8-bit format is refused before the
    // backend is asked to open.
    const int opens = fake->opens;
    EXPECT_FALSE(device->OpenSoundDevice());
    EXPECT_EQ(fake->opens, opens);
}

TEST_F(SoundDevice, ClosingADeviceNeverStartedReleasesIt) {
    // Closing must release the backend even though Start never ran, and only the first close
    // reports success.
    ASSERT_TRUE(device->OpenSoundDevice());
    EXPECT_TRUE(device->CloseSoundDevice());
    EXPECT_FALSE(fake->open());
    EXPECT_FALSE(device->CloseSoundDevice());
}

// No fake is passed in here, so the device's default backend has to give up on the server by
// itself, well within ten seconds, and leave the device closed.
TEST(PulseSoundDevice, UnreachableServerFailsCleanly) {
    CDSound device;
    device.SetDeviceChoice({"unix:/nonexistent/kato-voice-test", "", ""});
    device.SetFormat(8000, 16, 1);
    ASSERT_TRUE(device.SetPlaybackBuffer(kBlock, 4));
    ASSERT_TRUE(device.SetCaptureBuffer(kBlock, 4));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(device.OpenSoundDevice());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(device.opened());
    EXPECT_FALSE(device.Start());
}

}  // namespace
