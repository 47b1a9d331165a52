// The camera end to end without windows: devices in their one order, the test pattern captured
// at its pace, coded, wrapped for the link and decoded again; frames that arrive short; and a
// start that fails after opening the device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "proto/bytes.h"
#include "proto/locallink.h"
#include "proto/messages.h"
#include "roomclient/capture/camvideo.h"
#include "roomclient/capture/capturedevices.h"
#include "roomclient/capture/celldecoder.h"
#include "roomclient/capture/ownvideo.h"
#include "roomclient/capture/v4l2source.h"
#include "support/videocases.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr auto kPatience = 10s;

class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/kato_video_XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() {
        std::error_code e;
        fs::remove_all(path_, e);
    }
    const std::string& path() const { return path_; }
    void Touch(const std::string& name) const { std::ofstream(path_ + "/" + name) << ""; }

private:
    std::string path_;
};

// The pattern alone: real cameras on the machine running the tests must not count.
CaptureSettings PatternOnly(const TempDir& no_devices) {
    CaptureSettings s;
    s.source = CameraSource::kPattern;
    s.device_dir = no_devices.path();
    return s;
}

// The local link as the relay service would receive the own video.
class RecordingPort final : public VideoPort {
public:
    struct Message {
        uint16_t type;
        Bytes body;
    };
    bool SendVideo(uint16_t type, std::span<const uint8_t> body) override {
        std::lock_guard<std::mutex> g(lock_);
        messages_.push_back({type, Bytes(body.begin(), body.end())});
        changed_.notify_all();
        return true;
    }
    std::vector<Message> Messages() {
        std::lock_guard<std::mutex> g(lock_);
        return messages_;
    }
    size_t Count(uint16_t type) {
        std::lock_guard<std::mutex> g(lock_);
        return CountLocked(type);
    }
    bool WaitFor(uint16_t type, size_t count) {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, kPatience, [&] { return CountLocked(type) >= count; });
    }

private:
    size_t CountLocked(uint16_t type) const {
        size_t n = 0;
        for (const Message& m : messages_) n += m.type == type;
        return n;
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Message> messages_;
};

// Counts previews as the panel would be told of them.
struct PreviewCounter {
    std::mutex lock;
    std::condition_variable changed;
    int ready = 0;
    OwnVideo::Hooks Hooks() {
        return {[this] {
                    std::lock_guard<std::mutex> g(lock);
                    ++ready;
                    changed.notify_all();
                },
                {}};
    }
    int Ready() {
        std::lock_guard<std::mutex> g(lock);
        return ready;
    }
    bool WaitFor(int count) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, kPatience, [&] { return ready >= count; });
    }
};

bool Key(const proto::VideoFrame& frame) {
    return (frame.flags & proto::kVideoKeyFrame) != 0;
}

proto::VideoStreamInfo StreamInfo(const RecordingPort::Message& m) {
    proto::VideoStreamInfo info;
    EXPECT_EQ(m.type, proto::local_in::kVideoStreamInfo);
    EXPECT_TRUE(proto::Decode(m.body, info));
    EXPECT_EQ(m.body.size(), proto::kVideoStreamInfoSize);
    return info;
}

// A device that delivers a script of frames, then waits to be woken. It records how often it
// was opened and closed, so a test can tell whether the device was let go.
struct DeviceLog {
    std::mutex lock;
    int opened = 0;
    int closed = 0;
    int open_now() {
        std::lock_guard<std::mutex> g(lock);
        return opened - closed;
    }
};

class FakeSource final : public FrameSource {
public:
    FakeSource(DeviceLog& log, int32_t width, int32_t height, std::deque<Bytes> frames)
        : log_(log), width_(width), height_(height), frames_(std::move(frames)) {}
    bool Open(int32_t, int32_t, int32_t, int32_t* width, int32_t* height,
              size_t* stride) override {
        std::lock_guard<std::mutex> g(log_.lock);
        ++log_.opened;
        *width = width_;
        *height = height_;
        *stride = size_t(width_) * 3;
        return true;
    }
    bool Start() override { return true; }
    Result Next(Frame* frame) override {
        std::unique_lock<std::mutex> g(lock_);
        if (!frames_.empty()) {
            current_ = std::move(frames_.front());
            frames_.pop_front();
            frame->data = current_.data();
            frame->length = current_.size();
            frame->stride = size_t(width_) * 3;
            return Result::kFrame;
        }
        wake_.wait(g, [this] { return woken_; });
        woken_ = false;
        return Result::kWoken;
    }
    void Wake() override {
        std::lock_guard<std::mutex> g(lock_);
        woken_ = true;
        wake_.notify_all();
    }
    void Close() override {
        std::lock_guard<std::mutex> g(log_.lock);
        ++log_.closed;
    }

private:
    DeviceLog& log_;
    const int32_t width_, height_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool woken_ = false;
    std::deque<Bytes> frames_;
    Bytes current_;
};

TEST(CaptureDevices, OneOrderEverywhere) {
    TempDir dev;
    for (const char* name : {"video0", "video1", "video10", "video2", "videoX", "vbi0", "video"})
        dev.Touch(name);
    const std::map<std::string, std::string> cards = {
        {"video0", "Front camera"}, {"video2", "Document camera"}, {"video10", "USB camera"}};
    // video1 stands for a camera's metadata node: no video capture, no index.
    auto probe = [&](const std::string& path) -> std::optional<std::string> {
        auto it = cards.find(fs::path(path).filename().string());
        if (it == cards.end()) return std::nullopt;
        return it->second;
    };

    CaptureSettings settings;
    settings.device_dir = dev.path();
    auto devices = ListCaptureDevices(settings, probe);
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].name, "Front camera");
    EXPECT_EQ(devices[1].name, "Document camera");
    EXPECT_EQ(devices[2].name, "USB camera");
    EXPECT_EQ(devices[2].path, dev.path() + "/video10");

    settings.source = CameraSource::kPattern;
    devices = ListCaptureDevices(settings, probe);
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0].kind, CaptureDevice::Kind::kPattern);
    EXPECT_EQ(devices[1].name, "Front camera");

    // Nodes that are no V4L2 devices at all are not counted by the real probe either.
    settings.source = CameraSource::kDevices;
    EXPECT_TRUE(ListCaptureDevices(settings).empty());
    Camvideo camera(settings);
    int32_t count = 7;
    EXPECT_FALSE(camera.CountCaptureDevices(&count));
    EXPECT_EQ(count, 7);
    EXPECT_FALSE(camera.SelectCaptureDevice(0));
}

TEST(CaptureDevices, WhatIsNoCameraDoesNotOpen) {
    TempDir dir;
    dir.Touch("video0");
    const std::string paths[] = {dir.path() + "/video0", dir.path() + "/video9", "/dev/null"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(ProbeV4l2Device(path));
        V4l2Source source(path);
        int32_t width = -1, height = -1;
        size_t stride = 0;
        EXPECT_FALSE(source.Open(320, 240, 20, &width, &height, &stride));
        EXPECT_FALSE(source.Start());
        FrameSource::Frame frame;
        EXPECT_EQ(source.Next(&frame), FrameSource::Result::kFailed);
        source.Wake();
        source.Close();
    }
}

TEST(CaptureDevices, CameraSourceSetting) {
    const struct {
        const char* value;
        CameraSource source;
    } rows[] = {{"pattern", CameraSource::kPattern},   {" Pattern\t", CameraSource::kPattern},
                {"PATTERN", CameraSource::kPattern},   {"", CameraSource::kDevices},
                {"v4l2", CameraSource::kDevices},      {"patterns", CameraSource::kDevices}};
    for (const auto& r : rows) EXPECT_EQ(ParseCameraSource(r.value), r.source) << r.value;

    TempDir dir;
    const std::string user_txt = dir.path() + "/user.txt";
    EXPECT_EQ(ReadCaptureSettings(user_txt).source, CameraSource::kDevices);
    std::ofstream(user_txt) << "[network]\r\nport=5288\r\n[MEDIA]\r\ncamera_source = pattern\r\n";
    EXPECT_EQ(ReadCaptureSettings(user_txt).source, CameraSource::kPattern);
}

TEST(OwnVideo, PatternCapturedCodedAndDecoded) {
    TempDir no_devices;
    RecordingPort port;
    PreviewCounter previews;
    OwnVideo video(PatternOnly(no_devices), port, previews.Hooks());
    int32_t count = 0;
    ASSERT_TRUE(video.camera().CountCaptureDevices(&count));
    EXPECT_EQ(count, 1);

    ASSERT_EQ(video.StartOwnVideo(0, true, true), VideoStartResult::kDone);
    EXPECT_TRUE(video.running());
    ASSERT_TRUE(port.WaitFor(proto::local_in::kVideoFrame, 6));
    ASSERT_TRUE(previews.WaitFor(6));
    // Starting again while it runs changes nothing and announces nothing.
    EXPECT_EQ(video.StartOwnVideo(0, true, true), VideoStartResult::kDone);

    Picture preview;
    ASSERT_TRUE(video.TakePreview(preview));
    EXPECT_EQ(preview.width, 320);
    EXPECT_EQ(preview.height, 240);
    EXPECT_EQ(preview.bgr.size(), 230400u);

    ASSERT_EQ(video.StartOwnVideo(0, false, false), VideoStartResult::kDone);
    EXPECT_FALSE(video.running());
    const auto messages = port.Messages();
    std::this_thread::sleep_for(150ms);  // three frame periods: nothing may follow the stop
    EXPECT_EQ(port.Messages().size(), messages.size());

    // Announced once before the first frame, withdrawn at the end.
    ASSERT_GE(messages.size(), 8u);
    const auto on = StreamInfo(messages.front());
    EXPECT_EQ(on.fourcc, kFourccXvid);
    EXPECT_EQ(on.width, 320);
    EXPECT_EQ(on.height, 240);
    EXPECT_EQ(on.bits, 24);
    const auto off = StreamInfo(messages.back());
    EXPECT_EQ(off.fourcc, 0u);
    EXPECT_EQ(off.width, 0);
    EXPECT_EQ(off.height, 0);
    EXPECT_EQ(off.bits, 0);

    // Each frame decodes at a watcher set up from the announcement; the first is a key frame.
    CellDecoder watcher;
    ASSERT_TRUE(watcher.BeginCellDecoder(on.fourcc, on.width, on.height, on.bits));
    size_t frames = 0;
    for (size_t i = 1; i + 1 < messages.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(messages[i].type, proto::local_in::kVideoFrame);
        proto::VideoFrame frame;
        ASSERT_TRUE(proto::Decode(messages[i].body, frame));
        EXPECT_EQ(frame.sender, 0u);  // the relay service fills them in
        EXPECT_EQ(frame.room_id, 0u);
        EXPECT_EQ(frame.raw_size, 230400u);
        EXPECT_EQ(messages[i].body.size(), proto::kVideoFrameHeaderSize + frame.data.size());
        if (i == 1) {
            EXPECT_TRUE(Key(frame));
        }
        Picture picture;
        bool key = false;
        EXPECT_TRUE(watcher.Decode(messages[i].body, picture, &key));
        EXPECT_EQ(key, Key(frame));
        EXPECT_EQ(picture.width, 320);
        ++frames;
    }
    EXPECT_GE(frames, 6u);
}

TEST(OwnVideo, SendingTurnedOnStartsWithAKeyFrame) {
    TempDir no_devices;
    RecordingPort port;
    PreviewCounter previews;
    OwnVideo video(PatternOnly(no_devices), port, previews.Hooks());
    ASSERT_EQ(video.StartOwnVideo(0, true, false), VideoStartResult::kDone);
    // Previewed only: a watcher has not come yet.
    ASSERT_TRUE(previews.WaitFor(4));
    EXPECT_EQ(port.Count(proto::local_in::kVideoFrame), 0u);
    EXPECT_EQ(port.Count(proto::local_in::kVideoStreamInfo), 1u);

    video.camera().SetSendFlag(true);  // from the link's thread in the room, as here
    ASSERT_TRUE(port.WaitFor(proto::local_in::kVideoFrame, 3));
    video.camera().SetSendFlag(false);
    // A frame is shown before it is coded: two previews on, any frame coded with sending
    // still on has gone out.
    ASSERT_TRUE(previews.WaitFor(previews.Ready() + 2));
    const size_t first_spell = port.Count(proto::local_in::kVideoFrame);
    ASSERT_TRUE(previews.WaitFor(previews.Ready() + 3));
    EXPECT_EQ(port.Count(proto::local_in::kVideoFrame), first_spell);

    video.camera().SetSendFlag(true);  // a watcher again, mid-stream
    ASSERT_TRUE(port.WaitFor(proto::local_in::kVideoFrame, first_spell + 3));
    video.StartOwnVideo(0, false, false);

    std::vector<proto::VideoFrame> frames;
    const auto messages = port.Messages();
    for (const auto& m : messages) {
        if (m.type != proto::local_in::kVideoFrame) continue;
        ASSERT_TRUE(proto::Decode(m.body, frames.emplace_back()));
    }
    ASSERT_GT(frames.size(), first_spell);
    EXPECT_TRUE(Key(frames[0]));
    EXPECT_TRUE(Key(frames[first_spell])) << "frame " << first_spell;
}

// Top-down rows as a device gives them: the first row red, the last row blue.
Bytes MarkedFrame(size_t bytes = 230400) {
    Bytes frame(bytes, 0x40);
    for (size_t x = 0; x < 320 && 3 * x + 2 < bytes; ++x) frame[3 * x + 2] = 0xFF;
    for (size_t x = 0; x < 320; ++x) {
        const size_t at = 239 * 960 + 3 * x;
        if (at < bytes) frame[at] = 0xFF;
    }
    return frame;
}

// Sees frames as the media panel does, checking each is whole and upright in memory.
class CheckingSink final : public videocall {
public:
    void SendFrame(const uint8_t*, uint32_t, uint32_t, bool) override {}
    void ShowLocalFrame(const uint8_t* pixels, const FrameFormat& format) override {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(format.image_size, 230400u);
        EXPECT_GT(format.height, 0);  // bottom-up
        // Bottom-up: the device's first (red) row is the last in memory, its blue row first.
        bottom_row_blue = pixels[0] == 0xFF && pixels[2] == 0x40;
        top_row_red = pixels[239 * 960 + 2] == 0xFF && pixels[239 * 960] == 0x40;
        ++shown;
        changed.notify_all();
    }
    std::mutex lock;
    std::condition_variable changed;
    int shown = 0;
    bool top_row_red = false;
    bool bottom_row_blue = false;
};

TEST(Camvideo, ShortFramesAreDroppedAndRowsTurnedUpright) {
    DeviceLog log;
    std::deque<Bytes> script = {MarkedFrame(), MarkedFrame(230399), MarkedFrame(0),
                                MarkedFrame(), MarkedFrame(1000),   MarkedFrame()};
    TempDir no_devices;
    Camvideo camera(PatternOnly(no_devices), [&](const CaptureDevice&) {
        return std::make_unique<FakeSource>(log, 320, 240, script);
    });
    CheckingSink sink;
    camera.SetFrameSink(&sink);
    ASSERT_TRUE(camera.SelectCaptureDevice(0));
    ASSERT_TRUE(camera.BuildCaptureGraph());
    ASSERT_TRUE(camera.StartEncoder());
    ASSERT_TRUE(camera.Run());
    {
        std::unique_lock<std::mutex> g(sink.lock);
        ASSERT_TRUE(sink.changed.wait_for(g, kPatience, [&] { return sink.shown >= 3; }));
    }
    // The last frame of the script has been handed on, so the short ones were passed by.
    EXPECT_EQ(camera.short_frames(), 3u);
    camera.StopCaptureGraph();
    EXPECT_EQ(log.open_now(), 0);
    std::lock_guard<std::mutex> g(sink.lock);
    EXPECT_EQ(sink.shown, 3);
    EXPECT_TRUE(sink.top_row_red);
    EXPECT_TRUE(sink.bottom_row_blue);

    // Handed in directly, a short frame is dropped the same way.
    camera.SelectCaptureDevice(0);
    ASSERT_TRUE(camera.BuildCaptureGraph());
    ASSERT_TRUE(camera.StartEncoder());
    const Bytes frame = videotest::PatternFrame(0);
    camera.OnCapturedFrame(frame.data(), frame.size() - 1);
    EXPECT_EQ(sink.shown, 3);
    camera.StopCaptureGraph();
}

TEST(OwnVideo, FailedStartReleasesTheDevice) {
    TempDir no_devices;
    DeviceLog log;
    RecordingPort port;
    int32_t width = 0, height = 0;  // a device that will not give 320 x 240
    OwnVideo video(PatternOnly(no_devices), port, {}, [&](const CaptureDevice&) {
        return std::make_unique<FakeSource>(log, width, height, std::deque<Bytes>{});
    });

    EXPECT_EQ(video.StartOwnVideo(0, true, true), VideoStartResult::kEncoderFailed);
    EXPECT_FALSE(video.running());
    EXPECT_EQ(log.opened, 1);
    EXPECT_EQ(log.open_now(), 0);
    EXPECT_TRUE(port.Messages().empty());  // nothing announced

    EXPECT_EQ(video.StartOwnVideo(1, true, true), VideoStartResult::kNoDevice);  // no such index
    EXPECT_EQ(log.opened, 1);

    // The device is free for the next start, which works once it gives the size.
    width = 320;
    height = 240;
    EXPECT_EQ(video.StartOwnVideo(0, true, true), VideoStartResult::kDone);
    EXPECT_EQ(log.open_now(), 1);
    EXPECT_EQ(video.StartOwnVideo(0, false, false), VideoStartResult::kDone);
    EXPECT_EQ(log.open_now(), 0);
    EXPECT_EQ(port.Count(proto::local_in::kVideoStreamInfo), 2u);
}

}  // namespace
