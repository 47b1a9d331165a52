// The capture devices in the order every part of the room client counts them, so that one
// index names one device in the settings, the camera and the setup dialog: the test pattern
// first when user.txt selects it ([media] camera_source=pattern), then every V4L2 video
// capture node by its number (/dev/video0, /dev/video1, ...). A node that cannot be opened or
// that captures no video (metadata and output nodes) does not count.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class CameraSource { kDevices, kPattern };

struct CaptureSettings {
    CameraSource source = CameraSource::kDevices;
    std::string device_dir = "/dev";
};

// "pattern" (in any case, blanks around it ignored) selects the test pattern; anything else,
// the devices alone.
CameraSource ParseCameraSource(std::string_view value);
// The [media] camera_source key of user.txt (a private-profile file); a missing file or key
// gives the devices alone.
CaptureSettings ReadCaptureSettings(const std::string& user_txt);

inline constexpr const char* kPatternDeviceName = "Test pattern";

struct CaptureDevice {
    enum class Kind { kV4l2, kPattern };
    Kind kind = Kind::kV4l2;
    std::string name;  // the device's own name ("card"), or kPatternDeviceName
    std::string path;  // the device node; empty for the pattern
};

// The device's name when path is a V4L2 node that captures video, else nothing.
using DeviceProbe = std::function<std::optional<std::string>(const std::string& path)>;
std::optional<std::string> ProbeV4l2Device(const std::string& path);

std::vector<CaptureDevice> ListCaptureDevices(const CaptureSettings& settings,
                                              const DeviceProbe& probe = ProbeV4l2Device);
