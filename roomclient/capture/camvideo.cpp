/*
 * Takes one capture device from selection to coded frames. The calls build on each other:
 * SelectCaptureDevice keeps a device, BuildCaptureGraph opens it and fills input_, StartEncoder
 * sizes the codec from input_, and Run starts the thread. That thread flips each frame into frame_
 * and passes it to OnCapturedFrame, which shows it and, while sending is on, codes it. The buffers
 * and codec_ have no lock, so they may change only while no capture thread runs; the atomics carry
 * what other threads set meanwhile.
 */
#include "roomclient/capture/camvideo.h"

#include <cstring>
#include <utility>

#include "roomclient/capture/patternsource.h"
#include "roomclient/capture/v4l2source.h"

std::unique_ptr<FrameSource> Camvideo::MakeSource(const CaptureDevice& device) {
    if (device.kind == CaptureDevice::Kind::kPattern) return std::make_unique<PatternSource>();
    return std::make_unique<V4l2Source>(device.path);
}

Camvideo::Camvideo(CaptureSettings settings, SourceMaker maker)
    : settings_(std::move(settings)), maker_(std::move(maker)) {}

Camvideo::~Camvideo() {
    StopCaptureGraph();
}

bool Camvideo::CountCaptureDevices(int32_t* count) const {
    const auto devices = ListCaptureDevices(settings_);
    if (devices.empty()) return false;
    if (count) *count = int32_t(devices.size());
    return true;
}

bool Camvideo::SelectCaptureDevice(int32_t index) {
    const auto devices = ListCaptureDevices(settings_);
    if (index < 0 || size_t(index) >= devices.size()) return false;
    // The entry is copied, because devices are listed anew on each call and the same index could
    // later name another one.
    device_ = devices[size_t(index)];
    selected_ = true;
    return true;
}

bool Camvideo::BuildCaptureGraph() {
    StopCaptureGraph();
    if (!selected_) return false;
    source_ = maker_(device_);
    if (!source_) return false;
    int32_t width = 0, height = 0;
    size_t stride = 0;
    if (!source_->Open(kCaptureWidth, kCaptureHeight, kCaptureRate, &width, &height, &stride)) {
        source_.reset();
        return false;
    }
    // Another size still counts as built: the source stays open with width_ and height_ at 0, and
    // StartEncoder is where the start fails.
    const bool accepted = width == kCaptureWidth && height == kCaptureHeight;
    width_ = accepted ? width : 0;
    height_ = accepted ? height : 0;
    source_stride_ = accepted ? stride : 0;
    input_ = FrameFormat{};
    input_.width = width_;
    input_.height = height_;
    input_.planes = 1;
    input_.bits = uint16_t(bits_);
    input_.compression = 0;
    input_.image_size = uint32_t(FrameImageSize(width_, height_, bits_));
    return true;
}

bool Camvideo::StartEncoder() {
    fourcc_ = kFourccXvid;
    compress_end(codec_);
    codec_.quality = kCameraQuality;
    codec_.key_interval = kCameraKeyInterval;
    output_format_ = FrameFormat{};
    if (compress_get_format(codec_, input_, &output_format_) != 0) return false;
    output_.assign(compress_get_size(codec_, input_), 0);
    return compress_begin(codec_, input_, output_format_) == 0;
}

bool Camvideo::Run() {
    // A thread that ended by itself after kFailed is still joinable, so Run refuses until
    // StopCaptureGraph has joined it. The size checks also keep CaptureLoop from dividing by zero
    // rows.
    if (!source_ || thread_.joinable() || input_.image_size == 0 || height_ <= 0) return false;
    frame_.assign(input_.image_size, 0);
    if (!source_->Start()) return false;
    // BuildCaptureGraph goes through StopCaptureGraph, which leaves this true; unless cleared
    // before the thread starts, the loop would end at once.
    stopping_.store(false);
    thread_ = std::thread(&Camvideo::CaptureLoop, this);
    return true;
}

bool Camvideo::StopCaptureGraph() {
    // The flag is set before Wake, so a Next that returns finds it set and the loop ends. The join
    // must come before the rest, since the thread uses source_, codec_ and both buffers.
    stopping_.store(true);
    if (source_) source_->Wake();
    if (thread_.joinable()) thread_.join();
    ReleaseSource();
    compress_end(codec_);
    output_.clear();
    output_.shrink_to_fit();
    frame_.clear();
    frame_.shrink_to_fit();
    input_ = FrameFormat{};
    return true;
}

void Camvideo::ReleaseSource() {
    if (!source_) return;
    source_->Close();
    source_.reset();
}

// Only a change from off to on asks for a key frame; setting an already set flag asks for none.
void Camvideo::SetSendFlag(bool on) {
    // The key request is in place before the capture thread can see the flag on.
    if (on && !send_flag_.load()) key_wanted_.store(true);
    send_flag_.store(on);
}

void Camvideo::CaptureLoop() {
    const size_t rows = size_t(height_);
    // With an image of 230400 bytes and 240 rows, row is 960.
    const size_t row = frame_.size() / rows;
    while (!stopping_.load()) {
        FrameSource::Frame frame;
        const FrameSource::Result r = source_->Next(&frame);
        if (r == FrameSource::Result::kFailed) break;  // the device is gone
        if (r != FrameSource::Result::kFrame || stopping_.load()) continue;
        // The device's rows come top-down, stride bytes apart; a frame that holds fewer than
        // all of them is dropped rather than coded with stale or foreign bytes.
        if (frame.stride < row || frame.length / frame.stride < rows) {
            // The stride test runs first, so a stride of 0 is dropped before it can divide. At a
            // stride of 1024, 240 rows need 245760 bytes.
            short_frames_.fetch_add(1);
            continue;
        }
        for (size_t y = 0; y < rows; ++y)
            std::memcpy(frame_.data() + (rows - 1 - y) * row, frame.data + y * frame.stride, row);
        OnCapturedFrame(frame_.data(), frame_.size());
    }
}

void Camvideo::OnCapturedFrame(const uint8_t* pixels, size_t length) {
    if (!pixels || input_.image_size == 0 || length < input_.image_size) {
        short_frames_.fetch_add(1);
        return;
    }
    videocall* sink = sink_.load();
    if (sink) sink->ShowLocalFrame(pixels, input_);
    // Without a running encoder, frames are still shown, and a pending key request waits because
    // it is taken only below.
    if (!send_flag_.load() || !codec_.coder) return;

    // Taken before coding, so a request that arrives during compress stays set for the next frame.
    const bool want_key = key_wanted_.exchange(false);
    FrameCodecRequest request;
    request.flags = want_key ? kFrameKeyFlag : 0;
    request.output_format = &output_format_;
    request.output = output_;
    request.input_format = &input_;
    request.input = {pixels, input_.image_size};
    if (compress(codec_, request) != 0) {
        if (want_key) key_wanted_.store(true);  // the next frame tries again
        return;
    }
    // output_ keeps its full buffer size; the coded length is the image_size of output_format_.
    // The key mark is read from the request after coding, not from want_key.
    if (sink)
        sink->SendFrame(output_.data(), output_format_.image_size, input_.image_size,
                        (request.flags & kFrameKeyFlag) != 0);
}
