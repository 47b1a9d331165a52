// A camera through V4L2. libv4l2 converts whatever the device delivers into the 24-bit BGR
// the room client codes.
#pragma once

#include <string>
#include <vector>

#include "roomclient/capture/framesource.h"

class V4l2Source final : public FrameSource {
public:
    explicit V4l2Source(std::string path);
    ~V4l2Source() override;

    bool Open(int32_t want_width, int32_t want_height, int32_t fps, int32_t* width,
              int32_t* height, size_t* stride) override;
    bool Start() override;
    Result Next(Frame* frame) override;
    void Wake() override;
    void Close() override;

private:
    struct Buffer {
        void* start = nullptr;
        size_t length = 0;
    };
    bool Requeue();

    std::string path_;
    int fd_ = -1;
    int wake_fd_ = -1;  // an eventfd that Wake makes readable
    bool streaming_ = false;
    std::vector<Buffer> buffers_;
    int held_ = -1;  // the buffer handed out by the last Next, queued again by the next one
    size_t stride_ = 0;
};
