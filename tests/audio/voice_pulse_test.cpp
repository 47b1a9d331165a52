// The sound device against a real PulseAudio daemon that the test starts with null sinks:
// what the device plays comes out of its sink's monitor, and what is played into the sink it
// records from reaches the engine side whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <mutex>

#include "relay/dsound.h"
#include "relay/support/voicefakes.h"

using namespace voicetest;

namespace {

constexpr uint32_t kBlock = 320;
constexpr size_t kSamples = kBlock / 2;

class PulseDaemon {
public:
    PulseDaemon() {
        char dir[] = "/tmp/kato_pulse_XXXXXX";
        if (!mkdtemp(dir)) return;
        dir_ = dir;
        socket_ = dir_ + "/native";
        std::vector<std::string> args = {
            "pulseaudio",
            "--daemonize=no",
            "--exit-idle-time=-1",
            "-n",
            "--use-pid-file=no",
            "--system=false",
            "--disable-shm=yes",
            "--log-target=stderr",
            "--load=module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1"};
        for (const char* sink : {"kato_out", "kato_in", "kato_spare"})
            args.push_back(std::string("--load=module-null-sink sink_name=") + sink +
                           " rate=8000 channels=1 format=s16le");
        std::vector<std::string> env = {"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_,
                                        "PULSE_RUNTIME_PATH=" + dir_ + "/pulse",
                                        "PATH=/usr/bin:/bin"};
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const std::string log = dir_ + "/log";
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT, 0600);
        if (posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        if (!pid_) return;
        struct stat st;
        ready_ = WaitUntil([&] { return stat(socket_.c_str(), &st) == 0; });
    }
    ~PulseDaemon() {
        if (pid_) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) RunTool({"rm", "-rf", dir_});
    }
    bool ready() const { return ready_; }
    std::string server() const { return "unix:" + socket_; }

private:
    std::string dir_;
    std::string socket_;
    pid_t pid_ = 0;
    bool ready_ = false;
};

class Collector final : public CAudioRecBufferCall {
public:
    void OnCapturedAudio(const uint8_t* pcm, uint32_t length, const int16_t* played) override {
        std::lock_guard<std::mutex> g(mutex);
        const int16_t* s = reinterpret_cast<const int16_t*>(pcm);
        samples.insert(samples.end(), s, s + length / 2);
        with_reference = with_reference && played != nullptr;
    }
    std::vector<int16_t> Take() {
        std::lock_guard<std::mutex> g(mutex);
        return samples;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(mutex);
        samples.clear();
    }
    std::mutex mutex;
    std::vector<int16_t> samples;
    bool with_reference = true;
};

class PulseSound : public testing::Test {
protected:
    static void SetUpTestSuite() { daemon_ = new PulseDaemon(); }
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
        auto device = std::make_unique<CDSound>();
        device->SetDeviceChoice({daemon_->server(), sink, source});
        device->SetFormat(8000, 16, 1);
        device->SetPlaybackBuffer(kBlock, 8);
        device->SetCaptureBuffer(kBlock, 8);
        device->SetCallback(callback);
        EXPECT_TRUE(device->OpenSoundDevice());
        EXPECT_TRUE(device->Start());
        return device;
    }
    static void Play(CDSound& device, const std::vector<int16_t>& clip) {
        for (size_t i = 0; i + kSamples <= clip.size(); i += kSamples) {
            PcmItem* item = device.GetPlaybackItem();
            ASSERT_NE(item, nullptr);
            std::memcpy(item->bytes(), &clip[i], kBlock);
            item->length = kBlock;
            ASSERT_TRUE(device.QueuePlayback(item));
        }
    }
    static PulseDaemon* daemon_;
};

PulseDaemon* PulseSound::daemon_ = nullptr;

TEST_F(PulseSound, PlaysIntoItsSinkAndRecordsFromItsSource) {
    const std::vector<int16_t>& clip = SpeechClip();
    Collector heard_by_device, heard_from_device;
    // The device under test plays into kato_out and records what is played into kato_in.
    auto device = Open("kato_out", "kato_in.monitor", &heard_by_device);
    auto listener = Open("kato_spare", "kato_out.monitor", &heard_from_device);
    auto talker = Open("kato_in", "kato_spare.monitor", nullptr);
    ASSERT_TRUE(device->opened() && listener->opened() && talker->opened());
    device->SetCaptureOff(false);
    listener->SetCaptureOff(false);

    heard_by_device.Clear();
    heard_from_device.Clear();
    Play(*device, clip);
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
    EXPECT_GT(
        ChunkedEnvelopeMatch(clip_envelope, Envelope(heard_from_device.Take(), kSamples), max_lag),
        0.8);
    EXPECT_GT(
        ChunkedEnvelopeMatch(clip_envelope, Envelope(heard_by_device.Take(), kSamples), max_lag),
        0.8);
    EXPECT_TRUE(heard_by_device.with_reference);
}

TEST_F(PulseSound, UnknownDeviceNamesFallBackToTheDefaults) {
    auto device = Open("no_such_sink", "no_such_source", nullptr);
    EXPECT_TRUE(device->opened());
    EXPECT_TRUE(device->running());
}

TEST_F(PulseSound, SilenceFlowsWhenNothingIsQueued) {
    Collector heard;
    auto device = Open("kato_out", "kato_in.monitor", nullptr);
    auto listener = Open("kato_spare", "kato_out.monitor", &heard);
    listener->SetCaptureOff(false);
    ASSERT_TRUE(WaitUntil([&] { return heard.Take().size() >= 8000; }));
    const auto samples = heard.Take();
    EXPECT_EQ(Energy(samples.data(), samples.size()), 0.0);
}

}  // namespace
