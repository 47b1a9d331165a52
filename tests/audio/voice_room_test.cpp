// Voice from one member to another through two relay services and the testbed room server, on a
// private PulseAudio daemon: speech played into the sink that member A's relay records from
// comes out of the sink that member B's relay plays into, and B's room client hears who speaks.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>

#include "relay/messages.h"
#include "relay/support/voicefakes.h"
#include "support/linkdriver.h"
#include "support/progdir.h"
#include "support/pulsedaemon.h"
#include "support/soundprobe.h"
#include "testbed/roomserver/launcher.h"

using namespace voicetest;

namespace {

constexpr uint32_t kRoom = 100;
constexpr uint32_t kTalkerId = 1;
constexpr uint32_t kListenerId = 2;
constexpr size_t kMicOpenSize = 20;
constexpr size_t kLoginVolumeOffset = 28;
constexpr size_t kSpeakingStateSize = 6;
constexpr uint8_t kStarted = 0;
constexpr uint8_t kStopped = 1;
constexpr int kWaitMs = 20000;

struct Member {
    std::unique_ptr<TempProgramDir> dir;
    ProcessHandle relay;
    LinkDriver link;

    // A relay whose room client went away ends by itself; one that does not is ended.
    ~Member() {
        link.Close();
        if (relay.valid() && !relay.Wait(kWaitMs)) relay.Terminate();
    }
};

std::vector<uint8_t> MicOpenBody() {
    // Device index, then the values the room client always writes; the relay does not read them.
    std::vector<uint8_t> body(kMicOpenSize, 0);
    const uint32_t words[] = {0, 30, 8, 8000};
    for (size_t i = 0; i < 4; ++i)
        for (size_t b = 0; b < 4; ++b) body[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
    body[16] = 16;
    body[18] = 2;
    return body;
}

auto SpeakingStateOf(uint32_t user_id, uint8_t state) {
    return [=](const LinkMessage& m) {
        return m.body.size() == kSpeakingStateSize && U32At(m.body, 0) == user_id &&
               m.body[4] == 1 && m.body[5] == state;
    };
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
        std::string error;
        ASSERT_TRUE(server_.Start(std::string(KATO_PROG_DIR) + "/roomserver", serverdir_.path(),
                                  "room 100\n"
                                  "user 1 rights=95 room=100 name=Teacher One\n"
                                  "user 2 rights=94 room=100 name=Student Two\n",
                                  error))
            << error;
    }

    // Starts a relay on the member's own sink and source, connects its link and logs in; the
    // login result must show a running voice engine (a playback volume above 0).
    void Enter(Member& m, uint32_t user_id, const std::string& sink, const std::string& source) {
        m.dir = std::make_unique<TempProgramDir>();
        m.dir->AddProgram("katops");
        const uint16_t tcp = FreePort(SOCK_STREAM), udp = FreePort(SOCK_DGRAM);
        m.dir->WriteFile("katops.txt", "katops_tcp_port " + std::to_string(tcp) +
                                           "\nkatops_udp_port " + std::to_string(udp) +
                                           "\nmeridan_server 127.0.0.1\nmeridan_port " +
                                           std::to_string(server_.tcp_port()) + "\n");
        m.relay = m.dir->StartWithEnv("katops", daemon_->ClientEnvironment(sink, source));
        ASSERT_TRUE(m.link.Connect(tcp));
        ASSERT_TRUE(m.link.Login(user_id, kRoom));
        LinkMessage result;
        ASSERT_TRUE(m.link.WaitFor(local_out::kLoginResult, &result, kWaitMs))
            << "no login result for " << user_id;
        ASSERT_GE(result.body.size(), kLoginVolumeOffset + 4);
        ASSERT_EQ(U32At(result.body, 0), 0u);
        ASSERT_GT(U32At(result.body, kLoginVolumeOffset), 0u)
            << "the voice engine of " << user_id << " did not start";
        ASSERT_TRUE(m.link.WaitFor(local_out::kRoomInfo, nullptr, kWaitMs));
    }

    std::unique_ptr<PulseDaemon> daemon_;
    TempProgramDir serverdir_;
    roomserver::RoomServerProcess server_;
};

TEST_F(VoiceRoom, SpeechReachesTheOtherMembersPlayback) {
    const std::vector<int16_t>& clip = SpeechClip();
    Member a, b;
    Enter(a, kTalkerId, "a_out", "a_mic.monitor");
    Enter(b, kListenerId, "b_out", "b_mic.monitor");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(a.link.WaitFor(local_out::kUserEnter, nullptr, kWaitMs, [](const LinkMessage& m) {
        return U32At(m.body, 0) == kListenerId;
    }));

    // The test's mouth plays into A's microphone sink, its ear records B's loudspeaker sink.
    soundprobe::Collector heard;
    auto ear = soundprobe::OpenProbe(daemon_->server(), "probe", "b_out.monitor", &heard);
    auto mouth = soundprobe::OpenProbe(daemon_->server(), "a_mic", "probe.monitor", nullptr);
    ASSERT_TRUE(ear && mouth);
    ear->SetCaptureOff(false);

    ASSERT_TRUE(a.link.Send(local_in::kMicOpenRequest, MicOpenBody()));
    ASSERT_TRUE(
        server_.WaitRecord({"in tcp", "user=1", "type=1024", "body=01000000640000000400000001"}))
        << "A's microphone did not open";
    heard.Clear();
    ASSERT_TRUE(soundprobe::QueueClip(*mouth, clip));

    EXPECT_TRUE(b.link.WaitFor(local_out::kSpeakingState, nullptr, kWaitMs,
                               SpeakingStateOf(kTalkerId, kStarted)))
        << "B was not told that A speaks";
    // The clip and two seconds for the way through.
    const size_t want = clip.size() + 16000;
    ASSERT_TRUE(WaitUntil([&] { return heard.size() >= want; }));

    ASSERT_TRUE(a.link.Send(local_in::kMicCloseRequest, {}));
    EXPECT_TRUE(b.link.WaitFor(local_out::kSpeakingState, nullptr, kWaitMs,
                               SpeakingStateOf(kTalkerId, kStopped)))
        << "B was not told that A stopped";
    ear.reset();
    mouth.reset();

    const std::vector<int16_t> out = heard.Take();
    const auto clip_envelope = Envelope(clip, soundprobe::kSamples);
    const auto out_envelope = Envelope(out, soundprobe::kSamples);
    EXPECT_GT(Energy(out.data(), out.size()), 0.0) << "nothing came out of B's loudspeaker";
    // Half-second chunks, each at its own lag within two seconds.
    const double match = MedianEnvelopeMatch(clip_envelope, out_envelope, 100, 25);
    RecordProperty("envelope_match", std::to_string(match));
    EXPECT_GT(match, 0.8);
    std::printf("envelope match through the room: %.3f\n", match);
}

}  // namespace
