// The voice engine over a fake sound device: sizes, capture to coded packets, received frames
// to played sound, speakers, volume and removal while decoding.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "relay/caudio.h"
#include "relay/voicecodec.h"
#include "support/voicefakes.h"

using namespace voicetest;

namespace {

// A block is 20 ms of 16-bit mono at 8 kHz: 8000 samples/s * 2 bytes * 0.02 s = 320 bytes, so 160
// samples.
constexpr uint32_t kBlock = 320;
constexpr size_t kSamples = kBlock / 2;

// Rate, sample width and channel count keep their defaults here; RefusesFormatsItCannotCode
// changes them one at a time.
AudioFormat Format(uint32_t block_ms = 20) {
    AudioFormat f;
    f.block_ms = block_ms;
    f.playback_blocks = 4;
    f.capture_blocks = 4;
    return f;
}

// The clip coded block by block, as a far member's engine sends it.
std::vector<std::vector<uint8_t>> CodeClip(const std::vector<int16_t>& clip) {
    // One encoder serves the whole clip because G.729 carries state from frame to frame. Samples
    // at the end that do not fill a block are left out.
    G729Encoder encoder;
    std::vector<std::vector<uint8_t>> packets;
    for (size_t i = 0; i + kSamples <= clip.size(); i += kSamples) {
        std::vector<uint8_t> packet(20);
        EXPECT_EQ(encoder.Encode(&clip[i], kSamples, packet.data()), 20u);
        packets.push_back(packet);
    }
    return packets;
}

// The sink is declared before the engine, so it is destroyed after it and outlives the engine's
// threads.
class VoiceEngine_ : public testing::Test {
protected:
    void SetUp() override {
        auto backend = std::make_unique<FakeSoundBackend>();
        // The engine takes ownership of the backend, so the plain pointer must be taken before the
        // move, which leaves the unique_ptr null. It is valid only as long as the engine keeps the
        // backend.
        fake = backend.get();
        engine = std::make_unique<CAudio>(&sink, std::move(backend));
    }
    // A failed ASSERT leaves only this helper; the calling test goes on.
    void Start() {
        ASSERT_TRUE(engine->SetupAudio(Format()));
        ASSERT_TRUE(engine->StartAudio());
    }
    int Queue(uint32_t user, const std::vector<uint8_t>& packet) {
        return engine->QueueSpeakerFrames(user, packet.data(), static_cast<int>(packet.size()));
    }
    // Feeds sound to the microphone and waits until the encode thread dealt with all of it.
    void Speak(const std::vector<int16_t>& sound) {
        fake->Feed(sound);
        ASSERT_TRUE(fake->WaitCaptureHandled());
        // The marker is set only after the captured blocks were handled, so it falls behind their
        // packets. The running count makes a second call wait for its own marker and not be
        // satisfied by an earlier one.
        engine->MarkEndOfSpeech();
        ASSERT_TRUE(sink.WaitEnds(++ends));
    }

    RecordingVoiceSink sink;
    FakeSoundBackend* fake = nullptr;
    std::unique_ptr<CAudio> engine;
    int ends = 0;
};

TEST_F(VoiceEngine_, SizesFollowTheFormat) {
    ASSERT_TRUE(engine->SetupAudio(Format(20)));
    EXPECT_EQ(engine->block_bytes(), 320u);
    EXPECT_EQ(engine->encoded_bytes(), 20u);
    // The pool holds about a second of blocks, by integer division: 1000 / 20 = 50 here and 1000 /
    // 60 = 16 below.
    EXPECT_EQ(engine->capture_pool_items(), 50u);
    EXPECT_EQ(fake->config().block_bytes, 320u);
    ASSERT_TRUE(engine->SetupAudio(Format(60)));
    EXPECT_EQ(engine->block_bytes(), 960u);
    EXPECT_EQ(engine->encoded_bytes(), 60u);
    EXPECT_EQ(engine->capture_pool_items(), 16u);
}

TEST_F(VoiceEngine_, RefusesFormatsItCannotCode) {
    struct Case {
        const char* name;
        AudioFormat format;
    };
    std::vector<Case> cases;
    AudioFormat f = Format();
    f.sample_rate = 16000;
    cases.push_back({"16 kHz", f});
    f = Format();
    f.bits_per_sample = 8;
    cases.push_back({"8 bits", f});
    f = Format();
    f.channels = 2;
    cases.push_back({"stereo", f});
    cases.push_back({"0 ms", Format(0)});
    // 25 ms is 200 samples, which is two and a half G.729 frames of 80 samples.
    cases.push_back({"25 ms: not whole frames", Format(25)});
    // At 16 bytes per millisecond this asks for 64,000,000,000 bytes, more than 32 bits can hold,
    // so the size arithmetic must not wrap into a plausible block size.
    cases.push_back({"endless blocks", Format(4000000000u)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(engine->SetupAudio(c.format));
        EXPECT_FALSE(engine->StartAudio());
    }
    // The format is judged before the backend is touched, so no refused case reaches the device.
    EXPECT_EQ(fake->opens, 0);
}

TEST_F(VoiceEngine_, FailedDeviceMeansNoVoice) {
    fake->open_result = false;
    EXPECT_FALSE(engine->SetupAudio(Format()));
    EXPECT_FALSE(engine->StartAudio());
    EXPECT_EQ(engine->GetVolume(), 0);
    // Twenty bytes is a full block's packet, so the drop comes from the missing device and not
    // from the size.
    EXPECT_EQ(Queue(1, std::vector<uint8_t>(20)), CAudio::kDropped);
    // Now the device opens but will not start: setup succeeds, and the failure must show in
    // StartAudio() and leave the engine not running.
    fake->open_result = true;
    fake->start_result = false;
    ASSERT_TRUE(engine->SetupAudio(Format()));
    EXPECT_FALSE(engine->StartAudio());
    EXPECT_FALSE(engine->running());
}

TEST_F(VoiceEngine_, StartsOnceAndStops) {
    EXPECT_FALSE(engine->StopAudio());
    Start();
    EXPECT_EQ(engine->GetVolume(), 100);
    EXPECT_TRUE(engine->StartAudio());
    // A repeated login with the same format leaves the running engine alone.
    EXPECT_TRUE(engine->SetupAudio(Format()));
    EXPECT_TRUE(engine->running());
    // Neither the second StartAudio() nor the second SetupAudio() opened the device again.
    EXPECT_EQ(fake->opens, 1);
    EXPECT_TRUE(engine->StopAudio());
    EXPECT_FALSE(engine->StopAudio());
    EXPECT_FALSE(fake->open());
}

TEST_F(VoiceEngine_, SpeechGivesPacketsAndSilenceNone) {
    const std::vector<int16_t>& speech = SpeechClip();
    if (speech.empty()) GTEST_SKIP() << "espeak-ng or sox missing";
    Start();
    engine->EnableCapture(true);
    Speak(Noise(8000 * 2, 20));
    EXPECT_TRUE(sink.packets().empty());

    Speak(speech);
    const auto packets = sink.packets();
    const size_t blocks = speech.size() / kSamples;
    // Which blocks count as speech is the engine's decision, so the count is only bounded: more
    // than a third of the blocks, and at most one packet for each block.
    EXPECT_GT(packets.size(), blocks / 3);
    EXPECT_LE(packets.size(), blocks);
    for (const auto& p : packets) EXPECT_EQ(p.size(), 20u);
    // The end of speech comes after every packet of the blocks captured before it.
    EXPECT_EQ(sink.ends().back(), packets.size());

    // Silence comes straight after speech here, so a speech decision that stayed on after the clip
    // would show as packets.
    sink.Clear();
    Speak(Silence(8000));
    EXPECT_TRUE(sink.packets().empty());
}

TEST_F(VoiceEngine_, CaptureOffSendsNothing) {
    const std::vector<int16_t>& speech = SpeechClip();
    if (speech.empty()) GTEST_SKIP() << "espeak-ng or sox missing";
    Start();
    // Capture is off after a start until EnableCapture(true). Speak() still returns, because the
    // end marker is reported even when no packet was sent.
    Speak(speech);
    EXPECT_TRUE(sink.packets().empty());
    engine->EnableCapture(true);
    engine->EnableCapture(false);
    Speak(speech);
    EXPECT_TRUE(sink.packets().empty());
}

// The engine is never set up here, so no encode thread can pass the marker on; it must still reach
// the sink, or a caller waiting for it would hang.
TEST_F(VoiceEngine_, EndOfSpeechIsReportedWhenStopped) {
    engine->MarkEndOfSpeech();
    EXPECT_TRUE(sink.WaitEnds(1));
}

TEST_F(VoiceEngine_, DecodedSpeechKeepsItsEnvelope) {
    const std::vector<int16_t>& speech = SpeechClip();
    if (speech.empty()) GTEST_SKIP() << "espeak-ng or sox missing";
    Start();
    const auto packets = CodeClip(speech);
    // Packets arrive at the pace they play, as from a live speaker.
    std::vector<int16_t> played;
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(Queue(9, packets[i]), i == 0 ? CAudio::kNewSpeaker : CAudio::kKnownSpeaker);
        // Decoding runs on another thread. Ticking before the block reached the device would play
        // silence and shift the envelope; each tick empties the queue again, so the expected count
        // is 1 every time round.
        ASSERT_TRUE(WaitUntil([&] { return engine->device().queued_playback() == 1; }));
        auto block = fake->Tick();
        ASSERT_TRUE(block);
        played.insert(played.end(), block->begin(), block->end());
    }
    // G.729 is lossy and does not keep the waveform, so loudness per block is compared instead of
    // samples.
    const double match = EnvelopeMatch(Envelope(speech, kSamples), Envelope(played, kSamples), 2);
    EXPECT_GT(match, 0.8);
}

TEST_F(VoiceEngine_, OneSpeakerPlaysThroughTheDeviceSeveralThroughTheirPlayers) {
    const std::vector<int16_t>& speech = SpeechClip();
    if (speech.empty()) GTEST_SKIP() << "espeak-ng or sox missing";
    Start();
    const auto packets = CodeClip(speech);
    // Packets 40 and 41 are neighbours and go to user 1 in that order, while 60 goes to user 2.
    const auto& a = packets[40];
    const auto& b = packets[60];
    const auto& c = packets[41];
    ASSERT_EQ(Queue(1, a), CAudio::kNewSpeaker);
    // The first packet must be decoded while user 1 is the only speaker, so that it takes the
    // direct way to the device. Without this wait user 2 could join first and change its route.
    ASSERT_TRUE(WaitUntil([&] { return engine->device().queued_playback() == 1; }));
    ASSERT_EQ(Queue(2, b), CAudio::kNewSpeaker);
    ASSERT_EQ(Queue(1, c), CAudio::kKnownSpeaker);
    ASSERT_TRUE(WaitUntil([&] {
        return engine->SpeakerPlayer(1)->queued() == 1 && engine->SpeakerPlayer(2)->queued() == 1;
    }));
    EXPECT_EQ(engine->device().queued_playback(), 1u);

    // The output block carries all three: each speaker decoded with its own decoder.
    G729Decoder one, two;
    // Decoder state depends on what came before, so the first decoder takes packet 40 and then 41,
    // and user 2's packet gets a decoder of its own.
    std::vector<int16_t> da(kSamples), dc(kSamples), db(kSamples);
    one.Decode(a.data(), a.size(), da.data());
    one.Decode(c.data(), c.size(), dc.data());
    two.Decode(b.data(), b.size(), db.data());
    std::vector<int16_t> want(kSamples);
    // The sum is made in 32 bits and clamped once at the end: 20000 + 15000 + 0 gives 32767
    // instead of wrapping to a negative sample.
    for (size_t i = 0; i < kSamples; ++i)
        want[i] = static_cast<int16_t>(
            std::clamp<int32_t>(int32_t(da[i]) + dc[i] + db[i], INT16_MIN, INT16_MAX));
    auto out = fake->Tick();
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, want);
    // The first tick used up the device's block and one block from each player, so the next one is
    // silent.
    out = fake->Tick();
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, std::vector<int16_t>(kSamples, 0));
}

TEST_F(VoiceEngine_, NewSpeakersTakeTheCurrentMuteAndVolume) {
    Start();
    const std::vector<uint8_t> frames(20, 0);
    ASSERT_EQ(Queue(1, frames), CAudio::kNewSpeaker);
    // Volume 0 mutes the device and the existing players; user 2, who joins afterwards, must start
    // muted as well. The player exists as soon as Queue() returns, so no wait is needed.
    engine->SetSpeakerVolume(0);
    EXPECT_TRUE(engine->device().muted());
    EXPECT_TRUE(engine->SpeakerPlayer(1)->muted());
    ASSERT_EQ(Queue(2, frames), CAudio::kNewSpeaker);
    EXPECT_TRUE(engine->SpeakerPlayer(2)->muted());

    // A volume above 0 also lifts the mute, for the device and for every player.
    engine->SetSpeakerVolume(40);
    EXPECT_EQ(engine->GetVolume(), 40);
    EXPECT_FALSE(engine->device().muted());
    for (uint32_t user : {1u, 2u}) {
        EXPECT_FALSE(engine->SpeakerPlayer(user)->muted());
        EXPECT_EQ(engine->SpeakerPlayer(user)->volume(), 40);
    }
    ASSERT_EQ(Queue(3, frames), CAudio::kNewSpeaker);
    EXPECT_FALSE(engine->SpeakerPlayer(3)->muted());
    EXPECT_EQ(engine->SpeakerPlayer(3)->volume(), 40);
    engine->SetSpeakerVolume(500);
    EXPECT_EQ(engine->GetVolume(), 100);
}

// The volume is set with no device open, where GetVolume() gives 0, so the engine has to remember
// it until the start.
TEST_F(VoiceEngine_, VolumeChosenBeforeTheDeviceOpenedIsKept) {
    engine->SetSpeakerVolume(30);
    Start();
    EXPECT_EQ(engine->GetVolume(), 30);
}

TEST_F(VoiceEngine_, SpeakersOnlyForMembersAndAtMostThirty) {
    Start();
    const std::vector<uint8_t> frames(20, 0);
    engine->SetMemberCheck([](uint32_t user) { return user < 100; });
    EXPECT_EQ(Queue(500, frames), CAudio::kDropped);
    EXPECT_FALSE(engine->HasSpeaker(500));
    for (uint32_t user = 1; user <= 30; ++user) EXPECT_EQ(Queue(user, frames), CAudio::kNewSpeaker);
    // User 31 passes the member check, so only the limit of thirty can drop it; a speaker already
    // in the list is still served.
    EXPECT_EQ(Queue(31, frames), CAudio::kDropped);
    EXPECT_EQ(Queue(30, frames), CAudio::kKnownSpeaker);
    EXPECT_EQ(engine->speaker_count(), 30);

    // Removal frees the place; the next frame of that member starts it again.
    engine->RemoveSpeaker(7);
    // Removing an absent speaker changes nothing: the count goes from 30 to 29, not to 28.
    engine->RemoveSpeaker(7);
    EXPECT_EQ(engine->speaker_count(), 29);
    EXPECT_EQ(Queue(31, frames), CAudio::kNewSpeaker);
    // User 31 took the freed place, so the list is full again and user 7 cannot return.
    EXPECT_EQ(Queue(7, frames), CAudio::kDropped);

    // Frames that do not fit one block, or hold no whole frame, are dropped.
    EXPECT_EQ(Queue(1, std::vector<uint8_t>(30)), CAudio::kDropped);
    EXPECT_EQ(Queue(1, std::vector<uint8_t>(9)), CAudio::kDropped);
    // The length is signed; converted to an unsigned size, -20 would become a huge number, so it
    // has to be refused first.
    EXPECT_EQ(engine->QueueSpeakerFrames(1, frames.data(), -20), CAudio::kDropped);
    // Ten bytes is one whole frame, half a block, and is the smallest packet accepted.
    EXPECT_EQ(Queue(1, std::vector<uint8_t>(10)), CAudio::kKnownSpeaker);
}

TEST_F(VoiceEngine_, StoppingReturnsEveryFrame) {
    Start();
    // Counted after the start and before any frame is queued. Some of the twenty packets may still
    // wait for decoding when the engine stops, and those must go back to the pool too.
    const size_t free_before = engine->frame_pool_free();
    const std::vector<uint8_t> frames(20, 0);
    for (int i = 0; i < 20; ++i) Queue(1 + i % 3, frames);
    EXPECT_TRUE(engine->StopAudio());
    EXPECT_EQ(engine->speaker_count(), 0);
    EXPECT_GE(engine->frame_pool_free(), free_before);
}

// Speakers come and go while the decode thread works on them; run under ThreadSanitizer.
TEST_F(VoiceEngine_, RemovalWhileDecodingIsSafe) {
    fake->SetFreeRunning(std::chrono::milliseconds(1));
    Start();
    engine->SetSpeakerVolume(60);
    const std::vector<int16_t> tone = Noise(kSamples, 3000, 5);
    G729Encoder encoder;
    std::vector<uint8_t> frames(20);
    encoder.Encode(tone.data(), kSamples, frames.data());

    std::atomic<bool> done{false};
    std::thread receiver([&] {
        std::mt19937 random(1);
        // The result is ignored because it depends on how the threads interleave. Each thread has
        // its own generator, since std::mt19937 must not be shared without a lock.
        for (int i = 0; i < 20000; ++i) Queue(1 + random() % 6, frames);
        done = true;
    });
    std::thread leaver([&] {
        std::mt19937 random(2);
        while (!done) {
            engine->RemoveSpeaker(1 + random() % 6);
            if (random() % 8 == 0) engine->SetSpeakerVolume(random() % 101);
            std::this_thread::yield();
        }
    });
    // The receiver is joined first because it sets the flag that ends the leaver's loop.
    receiver.join();
    leaver.join();
    // Any of the users 1 to 6 may have been removed last, so only the upper bound is certain until
    // StopAudio() clears the list.
    EXPECT_LE(engine->speaker_count(), 6);
    EXPECT_TRUE(engine->StopAudio());
    EXPECT_EQ(engine->speaker_count(), 0);
}

}  // namespace
