// The room client's mixer against a real PulseAudio daemon that the test starts with null sinks
// and null sources: the device lists and their numbering, and volume and mute of the chosen
// sink or source as the server itself sees them (through pactl).
#include <gtest/gtest.h>
#include <pulse/volume.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "relay/support/voicefakes.h"
#include "roomclient/room/pulsemixer.h"
#include "support/pulsedaemon.h"

namespace {

constexpr int kPlayback = RoomMixer::kPlaybackLine;
constexpr int kRecord = RoomMixer::kRecordLine;

// Standard output of pactl against `server`; empty when it fails.
std::string Pactl(const std::string& server, const std::vector<std::string>& args) {
    char name[] = "/tmp/kato_pactl_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return {};
    close(fd);
    const std::string file = name;
    std::vector<std::string> all = {"--server", server};
    all.insert(all.end(), args.begin(), args.end());
    ProcessHandle tool =
        StartProgram("/usr/bin/pactl", all, "", {"LC_ALL=C", "PULSE_CLIENTCONFIG=/dev/null"}, &file);
    int code = -1;
    std::string out;
    if (tool.Wait(20000, &code) && code == 0) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        out = text.str();
    }
    std::remove(file.c_str());
    return out;
}

// Every channel's raw volume as the server reports it ("front-left: 24248 /  37% / ...").
std::vector<long> ServerVolumes(const std::string& server, bool capture, const std::string& name) {
    const std::string text =
        Pactl(server, {capture ? "get-source-volume" : "get-sink-volume", name});
    std::vector<long> out;
    const std::regex channel(R"(: (\d+) / )");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), channel);
         it != std::sregex_iterator(); ++it)
        out.push_back(std::stol((*it)[1]));
    return out;
}

std::string ServerMute(const std::string& server, bool capture, const std::string& name) {
    const std::string text = Pactl(server, {capture ? "get-source-mute" : "get-sink-mute", name});
    if (text.find("Mute: yes") != std::string::npos) return "yes";
    if (text.find("Mute: no") != std::string::npos) return "no";
    return "unknown";
}

std::vector<std::string> Names(const std::vector<SoundDeviceEntry>& devices) {
    std::vector<std::string> out;
    for (const SoundDeviceEntry& d : devices) out.push_back(d.name);
    return out;
}

std::vector<std::string> Descriptions(const std::vector<SoundDeviceEntry>& devices) {
    std::vector<std::string> out;
    for (const SoundDeviceEntry& d : devices) out.push_back(d.description);
    return out;
}

class PulseMixerTest : public testing::Test {
protected:
    // Sinks and sources interleaved so that a monitor source sits between the real ones, and
    // named against alphabetical order: the lists must follow the server's order.
    static void SetUpTestSuite() {
        daemon_ = new PulseDaemon({
            "module-null-sink sink_name=out_z sink_properties=device.description=Speakers",
            "module-null-source source_name=mic_z description=Headset",
            // Stereo: a volume set through the mixer reaches every channel.
            "module-null-sink sink_name=out_a channels=2 "
            "sink_properties=device.description=Headphones",
            "module-null-source source_name=mic_a"});
    }
    static void TearDownTestSuite() {
        delete daemon_;
        daemon_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(daemon_->ready()) << "no PulseAudio daemon could be started";
        // The last of each kind is the default, so that entry 0 and entry 1 differ.
        Pactl(server(), {"set-default-sink", "out_a"});
        Pactl(server(), {"set-default-source", "mic_a"});
        ASSERT_NE(Pactl(server(), {"info"}).find("Default Sink: out_a"), std::string::npos);
        ASSERT_NE(Pactl(server(), {"info"}).find("Default Source: mic_a"), std::string::npos);
        for (const char* sink : {"out_z", "out_a"}) {
            Pactl(server(), {"set-sink-volume", sink, "100%"});
            Pactl(server(), {"set-sink-mute", sink, "0"});
        }
        for (const char* source : {"mic_z", "mic_a", "out_z.monitor", "out_a.monitor"}) {
            Pactl(server(), {"set-source-volume", source, "100%"});
            Pactl(server(), {"set-source-mute", source, "0"});
        }
    }
    static std::string server() { return daemon_->server(); }
    static PulseDaemon* daemon_;
};

PulseDaemon* PulseMixerTest::daemon_ = nullptr;

TEST_F(PulseMixerTest, ListsDevicesInTheServersOrderWithoutMonitors) {
    const PulseMixer mixer(server());
    const auto sinks = mixer.ListDevices(false);
    EXPECT_EQ(Names(sinks), (std::vector<std::string>{"out_z", "out_a"}));
    EXPECT_EQ(Descriptions(sinks), (std::vector<std::string>{"Speakers", "Headphones"}));
    // The sinks' monitors are sources too, but nobody speaks into them.
    const auto sources = mixer.ListDevices(true);
    EXPECT_EQ(Names(sources), (std::vector<std::string>{"mic_z", "mic_a"}));
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].description, "Headset");
    EXPECT_FALSE(sources[1].description.empty());  // the server's own description
}

// Each index names one device: 0 the server's default, n the n-th listed device, and one past
// the list or below zero the default again. Setting a volume and a mute through the mixer must
// reach that device and no other, and the mixer must read back what the server holds.
TEST_F(PulseMixerTest, VolumeAndMuteReachTheChosenDevice) {
    struct Case {
        int line;
        int32_t index;
        const char* device;
        const char* other;
    };
    const Case cases[] = {
        {kPlayback, 0, "out_a", "out_z"}, {kPlayback, 1, "out_z", "out_a"},
        {kPlayback, 2, "out_a", "out_z"}, {kPlayback, 3, "out_a", "out_z"},
        {kRecord, 0, "mic_a", "mic_z"},   {kRecord, 1, "mic_z", "mic_a"},
        {kRecord, 2, "mic_a", "mic_z"},   {kRecord, 7, "mic_a", "mic_z"},
        {kRecord, -1, "mic_a", "mic_z"},
    };
    const std::pair<int, int> volumes[] = {{37, 37}, {0, 0}, {1, 1}, {99, 99}, {100, 100},
                                           {150, 100}, {-5, 0}, {64, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << " index " << c.index);
        const bool capture = c.line == kRecord;
        PulseMixer mixer(server());
        if (capture)
            mixer.SetInputIndex(c.index);
        else
            mixer.SetOutputIndex(c.index);
        const std::vector<long> other_before = ServerVolumes(server(), capture, c.other);
        ASSERT_FALSE(other_before.empty());

        for (const auto& [set, want] : volumes) {
            SCOPED_TRACE(testing::Message() << "volume " << set);
            ASSERT_TRUE(mixer.SetVolume(c.line, set));
            EXPECT_EQ(mixer.GetVolume(c.line), want);
            const std::vector<long> raw = ServerVolumes(server(), capture, c.device);
            ASSERT_FALSE(raw.empty());
            for (long v : raw) EXPECT_EQ(v, static_cast<long>(PA_VOLUME_NORM) * want / 100);
        }
        EXPECT_EQ(ServerVolumes(server(), capture, c.other), other_before);

        for (bool mute : {true, false}) {
            ASSERT_TRUE(mixer.SetMute(c.line, mute));
            EXPECT_EQ(mixer.GetMute(c.line), mute);
            EXPECT_EQ(ServerMute(server(), capture, c.device), mute ? "yes" : "no");
            EXPECT_EQ(ServerMute(server(), capture, c.other), "no");
        }
    }
}

// What another program sets on the server is what the mixer reads.
TEST_F(PulseMixerTest, ReadsWhatTheServerHolds) {
    PulseMixer mixer(server());
    mixer.SetOutputIndex(1);  // out_z
    mixer.SetInputIndex(1);   // mic_z
    Pactl(server(), {"set-sink-volume", "out_z", "42%"});
    Pactl(server(), {"set-source-volume", "mic_z", "7%"});
    Pactl(server(), {"set-source-mute", "mic_z", "1"});
    EXPECT_EQ(mixer.GetVolume(kPlayback), 42);
    EXPECT_EQ(mixer.GetMute(kPlayback), false);
    EXPECT_EQ(mixer.GetVolume(kRecord), 7);
    EXPECT_EQ(mixer.GetMute(kRecord), true);
    // Channels apart read as their average; amplification above the normal volume as 100.
    Pactl(server(), {"set-sink-volume", "out_a", "20%", "40%"});
    Pactl(server(), {"set-sink-volume", "out_z", "150%"});
    mixer.SetOutputIndex(0);
    EXPECT_EQ(mixer.GetVolume(kPlayback), 30);
    mixer.SetOutputIndex(1);
    EXPECT_EQ(mixer.GetVolume(kPlayback), 100);
    // Other lines have no volume.
    EXPECT_EQ(mixer.GetVolume(RoomMixer::kMonitorLine), std::nullopt);
    EXPECT_FALSE(mixer.SetVolume(RoomMixer::kMonitorLine, 50));
}

// A device that vanished after the choice was made: the index now falls back to the default.
TEST_F(PulseMixerTest, AChosenDeviceThatLeftFallsBackToTheDefault) {
    PulseDaemon own({PulseDaemon::NullSink("keep"), PulseDaemon::NullSink("gone")});
    ASSERT_TRUE(own.ready());
    const std::string addr = own.server();
    Pactl(addr, {"set-default-sink", "keep"});
    PulseMixer mixer(addr);
    mixer.SetOutputIndex(2);
    ASSERT_TRUE(mixer.SetVolume(kPlayback, 20));
    EXPECT_EQ(ServerVolumes(addr, false, "gone"), std::vector<long>{PA_VOLUME_NORM / 5});
    const std::string modules = Pactl(addr, {"list", "short", "modules"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(modules, m, std::regex(R"((\d+)\s+module-null-sink\s+sink_name=gone\b)")));
    Pactl(addr, {"unload-module", m[1]});
    ASSERT_EQ(Names(mixer.ListDevices(false)), std::vector<std::string>{"keep"});
    ASSERT_TRUE(mixer.SetVolume(kPlayback, 60));
    EXPECT_EQ(ServerVolumes(addr, false, "keep"),
              std::vector<long>{static_cast<long>(PA_VOLUME_NORM) * 60 / 100});
}

// A monitor as the default source is no microphone: the first real source takes its place, and
// a real default stays as it is.
TEST_F(PulseMixerTest, SelectMicReplacesAMonitorDefault) {
    PulseMixer mixer(server());
    ASSERT_TRUE(mixer.SelectMic());
    EXPECT_NE(Pactl(server(), {"info"}).find("Default Source: mic_a"), std::string::npos);
    Pactl(server(), {"set-default-source", "out_a.monitor"});
    ASSERT_TRUE(mixer.SelectMic());
    EXPECT_NE(Pactl(server(), {"info"}).find("Default Source: mic_z"), std::string::npos);
}

// Line 3 mutes the loop-backs that play a source back into a sink; with none there is nothing to
// mute, and that is a failure.
TEST(PulseMixerLoopBack, MutesEveryLoopBack) {
    PulseDaemon own({PulseDaemon::NullSink("out"), "module-null-source source_name=mic",
                     "module-loopback source=mic sink=out"});
    ASSERT_TRUE(own.ready());
    PulseMixer mixer(own.server());
    auto muted = [&] {
        const std::string text = Pactl(own.server(), {"list", "sink-inputs"});
        if (text.find("Mute: yes") != std::string::npos) return std::string("yes");
        if (text.find("Mute: no") != std::string::npos) return std::string("no");
        return std::string("none");
    };
    // The loop-back's sink input appears once its source and sink run.
    ASSERT_TRUE(voicetest::WaitUntil([&] { return muted() != "none"; }));
    ASSERT_TRUE(mixer.SetMute(RoomMixer::kMonitorLine, true));
    EXPECT_EQ(muted(), "yes");
    ASSERT_TRUE(mixer.SetMute(RoomMixer::kMonitorLine, false));
    EXPECT_EQ(muted(), "no");

    PulseDaemon bare({PulseDaemon::NullSink("out")});
    ASSERT_TRUE(bare.ready());
    EXPECT_FALSE(PulseMixer(bare.server()).SetMute(RoomMixer::kMonitorLine, true));
    // No real source at all: nothing to select.
    EXPECT_FALSE(PulseMixer(bare.server()).SelectMic());
}

// A unix socket that accepts connections and never answers, as a hung server would.
class SilentServer {
public:
    SilentServer() {
        char dir[] = "/tmp/kato_silent_XXXXXX";
        if (!mkdtemp(dir)) return;
        dir_ = dir;
        path_ = dir_ + "/native";
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(fd_, 16) != 0) {
            path_.clear();
        }
    }
    ~SilentServer() {
        if (fd_ >= 0) close(fd_);
        if (!path_.empty()) unlink(path_.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    std::string server() const { return path_.empty() ? std::string() : "unix:" + path_; }

private:
    std::string dir_, path_;
    int fd_ = -1;
};

// Without a server every call fails plainly: empty lists, no values, false; none of them waits
// for ever (the test's own time limit would end a hang) or crashes.
TEST(PulseMixerWithoutServer, EveryCallFailsPlainly) {
    SilentServer silent;
    ASSERT_FALSE(silent.server().empty());
    for (const std::string& addr : {std::string("unix:/nonexistent/kato/native"), silent.server(),
                                   std::string("tcp:127.0.0.1:1")}) {
        SCOPED_TRACE(addr);
        PulseMixer mixer(addr);
        mixer.SetInputIndex(1);
        EXPECT_TRUE(mixer.ListDevices(true).empty());
        EXPECT_TRUE(mixer.ListDevices(false).empty());
        EXPECT_EQ(mixer.GetVolume(kPlayback), std::nullopt);
        EXPECT_EQ(mixer.GetVolume(kRecord), std::nullopt);
        EXPECT_EQ(mixer.GetMute(kPlayback), std::nullopt);
        EXPECT_EQ(mixer.GetMute(kRecord), std::nullopt);
        EXPECT_FALSE(mixer.SetVolume(kPlayback, 50));
        EXPECT_FALSE(mixer.SetVolume(kRecord, 50));
        EXPECT_FALSE(mixer.SetMute(kPlayback, true));
        EXPECT_FALSE(mixer.SetMute(kRecord, true));
        EXPECT_FALSE(mixer.SetMute(RoomMixer::kMonitorLine, true));
        EXPECT_FALSE(mixer.SelectMic());
    }
}

// A server that goes away between calls: the next call fails plainly as well.
TEST(PulseMixerWithoutServer, AServerThatLeftFailsPlainly) {
    auto own = std::make_unique<PulseDaemon>(
        std::vector<std::string>{PulseDaemon::NullSink("only")});
    ASSERT_TRUE(own->ready());
    PulseMixer mixer(own->server());
    ASSERT_EQ(Names(mixer.ListDevices(false)), std::vector<std::string>{"only"});
    ASSERT_TRUE(mixer.SetVolume(kPlayback, 50));
    own.reset();
    EXPECT_TRUE(mixer.ListDevices(false).empty());
    EXPECT_EQ(mixer.GetVolume(kPlayback), std::nullopt);
    EXPECT_FALSE(mixer.SetVolume(kPlayback, 50));
    EXPECT_FALSE(mixer.SetMute(kPlayback, true));
}

}  // namespace
