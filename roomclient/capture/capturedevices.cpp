/*
 * Builds the numbered device list by scanning a directory for video nodes, sorting them by number
 * and keeping those the probe gives a name. The settings decide whether the test pattern takes
 * index 0 ahead of them. Nothing is cached, so each listing opens every matching node again.
 */
#include "roomclient/capture/capturedevices.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/profile.h"

namespace {

// The number of a node named video<digits>, or nothing.
std::optional<uint32_t> NodeNumber(std::string_view name) {
    constexpr std::string_view kPrefix = "video";
    // At least one digit and at most nine: 999999999 still fits in 32 bits, so the sum below
    // cannot overflow.
    if (name.size() <= kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix ||
        name.size() > kPrefix.size() + 9)
        return std::nullopt;
    uint32_t n = 0;
    for (char c : name.substr(kPrefix.size())) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + uint32_t(c - '0');
    }
    return n;
}

}  // namespace

CameraSource ParseCameraSource(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    constexpr std::string_view kPattern = "pattern";
    // Equal lengths are settled first, which keeps the index into kPattern in range.
    if (value.size() != kPattern.size()) return CameraSource::kDevices;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != kPattern[i]) return CameraSource::kDevices;
    }
    return CameraSource::kPattern;
}

CaptureSettings ReadCaptureSettings(const std::string& user_txt) {
    CaptureSettings settings;
    settings.source = ParseCameraSource(ProfileGetString("media", "camera_source", "", user_txt));
    return settings;
}

std::optional<std::string> ProbeV4l2Device(const std::string& path) {
    int fd;
    do {
        // O_NONBLOCK is for probing without waiting on the device, and O_CLOEXEC keeps the
        // descriptor out of programs started meanwhile.
        fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    v4l2_capability cap{};
    int r;
    do {
        r = ioctl(fd, VIDIOC_QUERYCAP, &cap);
    } while (r < 0 && errno == EINTR);
    // Closed before the result is looked at, so neither outcome leaks the descriptor.
    close(fd);
    if (r < 0) return std::nullopt;
    // capabilities covers the whole physical device, device_caps this node alone. A camera's
    // metadata node can show video capture in the first but not in the second, so the second is
    // used when present.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps
                                                                     : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) return std::nullopt;
    const char* card = reinterpret_cast<const char*>(cap.card);
    return std::string(card, strnlen(card, sizeof cap.card));
}

std::vector<CaptureDevice> ListCaptureDevices(const CaptureSettings& settings,
                                              const DeviceProbe& probe) {
    std::vector<CaptureDevice> devices;
    if (settings.source == CameraSource::kPattern)
        devices.push_back({CaptureDevice::Kind::kPattern, kPatternDeviceName, {}});

    std::vector<std::pair<uint32_t, std::string>> nodes;
    std::error_code error;
    // With an error code, a missing directory gives an empty scan instead of an exception, and an
    // error midway keeps the nodes found so far.
    for (std::filesystem::directory_iterator it(settings.device_dir, error), end;
         !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (auto n = NodeNumber(name)) nodes.emplace_back(*n, it->path().string());
    }
    // Directory order is unspecified. Sorting by number puts video2 before video10, which sorting
    // by path would reverse.
    std::sort(nodes.begin(), nodes.end());
    for (const auto& [number, path] : nodes) {
        // A refused node takes no index: if video0 and video2 capture and video1 does not, they
        // get 0 and 1, or 1 and 2 behind the pattern.
        if (auto name = probe(path))
            devices.push_back({CaptureDevice::Kind::kV4l2, std::move(*name), path});
    }
    return devices;
}
