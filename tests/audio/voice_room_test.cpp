// Voice from one member to another through two relay services and the testbed room server, on a
// private PulseAudio daemon: speech played into the sink that member A's relay records from
// comes out of the sink that member B's relay plays into, and B's room client hears who speaks.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "proto/messages.h"
#include "proto/values.h"
#include "relay/support/voicefakes.h"
#include "support/pulsedaemon.h"
#include "support/soundprobe.h"
#include "support/voicemember.h"
#include "support/room/relaymember.h"

using namespace voicetest;

namespace {

constexpr uint32_t kRoom = 100;
constexpr uint32_t kTalkerId = 1;
constexpr uint32_t kListenerId = 2;
constexpr uint8_t kStarted = 0;
constexpr uint8_t kStopped = 1;
constexpr int kWaitMs = VoiceMember::kWaitMs;

auto SpeakingStateOf(uint32_t user_id, uint8_t state) {
    return [=](const LinkMessage& m) { return IsSpeakingState(m, user_id, state); };
}

class VoiceRoom : public testing::Test {
protected:
    void SetUp() override {
        daemon_ = std::make_unique<PulseDaemon>(
            std::vector<std::string>{PulseDaemon::NullSink("a_mic"), PulseDaemon::NullSink("a_out"),
                                     PulseDaemon::NullSink("b_mic"), PulseDaemon::NullSink("b_out"),
                                     PulseDaemon::NullSink("probe")});
        if (!daemon_->ready()) GTEST_SKIP() << "no PulseAudio daemon could be started";
        if (SpeechClip().empty()) GTEST_SKIP() << "espeak-ng or sox missing";
        ASSERT_EQ(room_.Start(RoomConfig(2, kRoom)), "");
    }

    std::unique_ptr<PulseDaemon> daemon_;
    TestRoomServer room_;
    roomserver::RoomServerProcess& server_ = room_.process;
};

TEST_F(VoiceRoom, SpeechReachesTheOtherMembersPlayback) {
    const std::vector<int16_t>& clip = SpeechClip();
    VoiceMember a, b;
    ASSERT_EQ(a.Enter(*daemon_, server_.tcp_port(), kTalkerId, kRoom, "a_out", "a_mic.monitor"),
              "");
    ASSERT_EQ(b.Enter(*daemon_, server_.tcp_port(), kListenerId, kRoom, "b_out", "b_mic.monitor"),
              "");
    ASSERT_TRUE(a.link().WaitFor(proto::local_out::kUserEnter, nullptr, kWaitMs, [](const LinkMessage& m) {
        return U32At(m.body, 0) == kListenerId;
    }));

    // The test's mouth plays into A's microphone sink, its ear records B's loudspeaker sink.
    soundprobe::Collector heard;
    auto ear = soundprobe::OpenProbe(daemon_->server(), "probe", "b_out.monitor", &heard);
    auto mouth = soundprobe::OpenProbe(daemon_->server(), "a_mic", "probe.monitor", nullptr);
    ASSERT_TRUE(ear && mouth);
    ear->SetCaptureOff(false);

    ASSERT_TRUE(a.OpenMicrophone());
    // MicState on {1, 100, 4, 1} reaching the server: A's capture is on.
    ASSERT_TRUE(
        server_.WaitRecord({"in tcp", "user=1", "type=1024", "body=0100000064000000040000000100"}))
        << "A's microphone did not open";
    heard.Clear();
    ASSERT_TRUE(soundprobe::QueueClip(*mouth, clip));

    EXPECT_TRUE(b.link().WaitFor(proto::local_out::kSpeakingState, nullptr, kWaitMs,
                                 SpeakingStateOf(kTalkerId, kStarted)))
        << "B was not told that A speaks";
    // The clip and two seconds for the way through.
    const size_t want = clip.size() + 16000;
    ASSERT_TRUE(WaitUntil([&] { return heard.size() >= want; }));

    ASSERT_TRUE(a.CloseMicrophone());
    EXPECT_TRUE(b.link().WaitFor(proto::local_out::kSpeakingState, nullptr, kWaitMs,
                                 SpeakingStateOf(kTalkerId, kStopped)))
        << "B was not told that A stopped";
    ear.reset();
    mouth.reset();

    const std::vector<int16_t> out = heard.Take();
    EXPECT_GT(Energy(out.data(), out.size()), 0.0) << "nothing came out of B's loudspeaker";
    // Half-second chunks, each at its own lag within two seconds: the speech detector trims
    // the edges of words and a busy machine may slip a block here and there.
    const double match = MedianEnvelopeMatch(Envelope(clip, soundprobe::kSamples),
                                             Envelope(out, soundprobe::kSamples), 100, 25);
    RecordProperty("envelope_match", std::to_string(match));
    EXPECT_GT(match, 0.8);
    std::printf("envelope match through the room: %.3f\n", match);
}

}  // namespace
