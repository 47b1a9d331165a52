/*
 * Captures camera frames through buffers shared with the driver. Open settles the format and maps
 * the buffers, Start queues them all and turns the stream on, and each Next gives back the buffer
 * it lent last, then waits for a filled one or for a wake-up. The caller reads straight from the
 * mapped memory, so a frame's bytes hold only until the following Next or Close. Close undoes
 * however much of the setup was reached, which is why the failure paths in Open simply call it.
 */
#include "roomclient/capture/v4l2source.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/debuglog.h"

namespace {

// Only a request: the driver may grant another number, and the code goes by the count it returns.
constexpr uint32_t kBufferCount = 4;

// Repeats a call that a signal interrupted, so that a signal is not taken for a device failure.
// Other errors come back with errno intact.
int Ioctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = v4l2_ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace

V4l2Source::V4l2Source(std::string path) : path_(std::move(path)) {}

V4l2Source::~V4l2Source() {
    Close();
}

bool V4l2Source::Open(int32_t want_width, int32_t want_height, int32_t fps, int32_t* width,
                      int32_t* height, size_t* stride) {
    Close();
    // Non-blocking, so that neither the write in Wake nor the read in Next can stall.
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    fd_ = v4l2_open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0 || wake_fd_ < 0) {
        DebugLog("camera %s: cannot open: %s\n", path_.c_str(), std::strerror(errno));
        Close();
        return false;
    }
    v4l2_capability cap{};
    if (Ioctl(fd_, VIDIOC_QUERYCAP, &cap) < 0) {
        Close();
        return false;
    }
    // device_caps describes this device node alone, while capabilities covers the whole device and
    // may list what only another node can do.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps
                                                                     : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
        DebugLog("camera %s: no streaming capture\n", path_.c_str());
        Close();
        return false;
    }

    // libv4l2 converts to BGR24 from the device's own formats when the device lacks it.
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = uint32_t(want_width);
    format.fmt.pix.height = uint32_t(want_height);
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    // The driver may report success and still change the values, so each one is compared. Rows may
    // be padded: at width 640 anything from 1920 bytes up will do.
    const bool accepted = Ioctl(fd_, VIDIOC_S_FMT, &format) == 0 &&
                          format.fmt.pix.pixelformat == V4L2_PIX_FMT_BGR24 &&
                          format.fmt.pix.width == uint32_t(want_width) &&
                          format.fmt.pix.height == uint32_t(want_height) &&
                          format.fmt.pix.bytesperline >= format.fmt.pix.width * 3;
    // A device that will not give this size still streams, in a size nobody codes: the
    // caller sees 0 x 0 and gives up.
    *width = accepted ? want_width : 0;
    *height = accepted ? want_height : 0;
    stride_ = accepted ? format.fmt.pix.bytesperline : 0;
    *stride = stride_;

    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe.numerator = 1;
    parm.parm.capture.timeperframe.denominator = uint32_t(fps);
    Ioctl(fd_, VIDIOC_S_PARM, &parm);  // a device with a fixed rate keeps it

    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (Ioctl(fd_, VIDIOC_REQBUFS, &request) < 0 || request.count == 0) {
        Close();
        return false;
    }
    for (uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = i;
        if (Ioctl(fd_, VIDIOC_QUERYBUF, &buf) < 0) {
            Close();
            return false;
        }
        void* start = v4l2_mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                                buf.m.offset);
        if (start == MAP_FAILED) {
            Close();
            return false;
        }
        // A buffer's place in the vector equals its driver index, which Start and Next rely on.
        // Stored at once, so that Close unmaps it if a later one fails.
        buffers_.push_back({start, buf.length});
    }
    return true;
}

// If this fails halfway, streaming_ stays false and Next reports kFailed; Close releases the
// buffers already queued.
bool V4l2Source::Start() {
    if (fd_ < 0) return false;
    for (uint32_t i = 0; i < buffers_.size(); ++i) {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = i;
        if (Ioctl(fd_, VIDIOC_QBUF, &buf) < 0) return false;
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Ioctl(fd_, VIDIOC_STREAMON, &type) < 0) return false;
    streaming_ = true;
    return true;
}

// Gives the lent buffer back to the driver; with none lent there is nothing to do and that counts
// as success. held_ is cleared before the call, so a buffer is not queued twice.
bool V4l2Source::Requeue() {
    if (held_ < 0) return true;
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    buf.index = uint32_t(held_);
    held_ = -1;
    return Ioctl(fd_, VIDIOC_QBUF, &buf) == 0;
}

FrameSource::Result V4l2Source::Next(Frame* frame) {
    // Queued again before the wait, because the driver fills only queued buffers. The previous
    // frame is therefore gone even when this call ends in kWoken or kNothing.
    if (!streaming_ || !Requeue()) return Result::kFailed;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) return errno == EINTR ? Result::kNothing : Result::kFailed;
    // Looked at before the camera, so a wake-up wins when both are ready; the filled buffer stays
    // with the driver for a later call.
    if (fds[1].revents & POLLIN) {
        uint64_t count;
        // One read sets the counter back to zero, so several Wakes end only one wait.
        if (read(wake_fd_, &count, sizeof count) < 0) {
            // Nothing to do: the eventfd is only a doorbell.
        }
        return Result::kWoken;
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return Result::kFailed;
    if (!(fds[0].revents & POLLIN)) return Result::kNothing;

    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    // The device is open in non-blocking mode: if no buffer is ready after all, this gives EAGAIN
    // and the caller just tries again.
    if (Ioctl(fd_, VIDIOC_DQBUF, &buf) < 0)
        return errno == EAGAIN ? Result::kNothing : Result::kFailed;
    if (buf.index >= buffers_.size()) return Result::kFailed;
    held_ = int(buf.index);
    frame->data = static_cast<const uint8_t*>(buffers_[buf.index].start);
    // A driver that reports more than its buffer holds is taken at its buffer's size.
    frame->length = std::min<size_t>(buf.bytesused, buffers_[buf.index].length);
    frame->stride = stride_;
    return Result::kFrame;
}

// Reads the descriptor without a lock, so it may run beside Next but must not overlap Open or
// Close.
void V4l2Source::Wake() {
    if (wake_fd_ < 0) return;
    uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof one) < 0) {
        // Already rung: the counter is past zero.
    }
}

// May be called in any state, and a second call finds nothing left to do. The stream stops first
// and the mappings go before the buffers are freed, since a driver may refuse to free buffers that
// are still mapped.
void V4l2Source::Close() {
    if (fd_ >= 0) {
        if (streaming_) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            Ioctl(fd_, VIDIOC_STREAMOFF, &type);
        }
        for (const Buffer& b : buffers_) v4l2_munmap(b.start, b.length);
        v4l2_requestbuffers request{};
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        Ioctl(fd_, VIDIOC_REQBUFS, &request);  // count 0 frees the driver's buffers
        v4l2_close(fd_);
    }
    if (wake_fd_ >= 0) close(wake_fd_);
    fd_ = -1;
    wake_fd_ = -1;
    streaming_ = false;
    buffers_.clear();
    held_ = -1;
    stride_ = 0;
}
