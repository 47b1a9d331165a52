// The sound device against a real PulseAudio daemon that the test starts with null sinks:
// what the device plays comes out of its sink's monitor, and what is played into the sink it
// records from reaches the engine side whole.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "common/sysutil.h"
#include "platform/process.h"
#include "relay/dsound.h"
#include "relay/support/voicefakes.h"
#include "support/pulsedaemon.h"
#include "support/soundprobe.h"

using namespace voicetest;

namespace {

using soundprobe::Collector;
using soundprobe::kSamples;

class PulseSound : public testing::Test {
protected:
    static void SetUpTestSuite() {
        daemon_ =
            new PulseDaemon({PulseDaemon::NullSink("kato_out"), PulseDaemon::NullSink("kato_in"),
                             PulseDaemon::NullSink("kato_spare")});
    }
    static void TearDownTestSuite() {
        delete daemon_;
        daemon_ = nullptr;
    }
    void SetUp() override {
        if (!daemon_->ready()) GTEST_SKIP() << "no PulseAudio daemon could be started";
        if (SpeechClip().empty()) GTEST_SKIP() << "espeak-ng or sox missing";
    }
    std::unique_ptr<CDSound> Open(const std::string& sink, const std::string& source,
                                  CAudioRecBufferCall* callback) {
        auto device = soundprobe::OpenProbe(daemon_->server(), sink, source, callback);
        EXPECT_NE(device, nullptr) << "cannot open " << sink << " and " << source;
        return device;
    }
    static void Play(CDSound& device, const std::vector<int16_t>& clip) {
        ASSERT_TRUE(soundprobe::QueueClip(device, clip));
    }
    static PulseDaemon* daemon_;
};

PulseDaemon* PulseSound::daemon_ = nullptr;

TEST_F(PulseSound, PlaysIntoItsSinkAndRecordsFromItsSource) {
    const std::vector<int16_t>& clip = SpeechClip();
    // The device plays other speech than it hears: its echo canceller would rightly take the
    // same clip, arriving in step with the playback, for echo and remove it.
    const std::vector<int16_t> reply(clip.rbegin(), clip.rend());
    Collector heard_by_device, heard_from_device;
    // The device under test plays into kato_out and records what is played into kato_in.
    auto device = Open("kato_out", "kato_in.monitor", &heard_by_device);
    auto listener = Open("kato_spare", "kato_out.monitor", &heard_from_device);
    auto talker = Open("kato_in", "kato_spare.monitor", nullptr);
    ASSERT_TRUE(device && listener && talker);
    device->SetCaptureOff(false);
    listener->SetCaptureOff(false);
    // A fresh null sink renders far ahead of time until its clients ask for less, and only then
    // runs in step with them: start once both sinks deliver steadily.
    ASSERT_TRUE(WaitUntil([&] {
        return heard_from_device.Take().size() >= 8000 && heard_by_device.Take().size() >= 8000;
    }));

    heard_by_device.Clear();
    heard_from_device.Clear();
    Play(*device, reply);
    Play(*talker, clip);
    const size_t want = clip.size() + 16000;  // the clip and two seconds for the way through
    ASSERT_TRUE(WaitUntil([&] {
        return heard_from_device.Take().size() >= want && heard_by_device.Take().size() >= want;
    }));
    talker.reset();
    listener.reset();
    device.reset();

    const auto clip_envelope = Envelope(clip, kSamples);
    const size_t max_lag = 100;  // two seconds
    const double played = ChunkedEnvelopeMatch(
        Envelope(reply, kSamples), Envelope(heard_from_device.Take(), kSamples), max_lag);
    const double recorded =
        ChunkedEnvelopeMatch(clip_envelope, Envelope(heard_by_device.Take(), kSamples), max_lag);
    std::printf("envelope match: played %.3f, recorded %.3f\n", played, recorded);
    EXPECT_GT(played, 0.8);
    EXPECT_GT(recorded, 0.8);
    EXPECT_TRUE(heard_by_device.with_reference);
}

TEST_F(PulseSound, UnknownDeviceNamesFallBackToTheDefaults) {
    auto device = Open("no_such_sink", "no_such_source", nullptr);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->opened());
    EXPECT_TRUE(device->running());
}

TEST_F(PulseSound, SilenceFlowsWhenNothingIsQueued) {
    Collector heard;
    auto device = Open("kato_out", "kato_in.monitor", nullptr);
    auto listener = Open("kato_spare", "kato_out.monitor", &heard);
    ASSERT_TRUE(device && listener);
    listener->SetCaptureOff(false);
    ASSERT_TRUE(WaitUntil([&] { return heard.Take().size() >= 8000; }));
    const auto samples = heard.Take();
    EXPECT_EQ(Energy(samples.data(), samples.size()), 0.0);
}

// What the server reports as the configured latency of each sink or source, in microseconds.
std::map<std::string, long> ConfiguredLatencies(const std::string& server, const char* what) {
    std::map<std::string, long> out;
    char name[] = "/tmp/kato_pactl_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return out;
    close(fd);
    const std::string file = name;
    ProcessHandle tool =
        StartProgram("/usr/bin/pactl", {"--server", server, "list", what}, "", {"LC_ALL=C"}, &file);
    if (tool.Wait(20000)) {
        std::ifstream in(file);
        std::string line, device;
        while (std::getline(in, line)) {
            const std::string text = TrimBlanks(line.data());
            if (text.rfind("Name: ", 0) == 0) device = text.substr(6);
            const size_t at = text.find("configured ");
            if (text.rfind("Latency: ", 0) == 0 && at != std::string::npos)
                out[device] = std::atol(text.c_str() + at + 11);
        }
    }
    std::remove(file.c_str());
    return out;
}

// The server runs a device at the smallest buffer its clients ask for; below 10 ms it would
// wake (and wake every client) thousands of times a second and break up under load.
TEST_F(PulseSound, TheServerKeepsAtLeastTenMillisecondsOfBuffer) {
    if (!FileExists("/usr/bin/pactl")) GTEST_SKIP() << "pactl missing";
    auto device = Open("kato_out", "kato_in.monitor", nullptr);
    ASSERT_NE(device, nullptr);
    const auto sinks = ConfiguredLatencies(daemon_->server(), "sinks");
    const auto sources = ConfiguredLatencies(daemon_->server(), "sources");
    ASSERT_TRUE(sinks.count("kato_out") && sources.count("kato_in.monitor"));
    EXPECT_GE(sinks.at("kato_out"), 10000);
    EXPECT_GE(sources.at("kato_in.monitor"), 10000);
}

}  // namespace
