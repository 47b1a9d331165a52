/*
 * Reads the two settings files: colours go through a key table into the caller's ColourSettings,
 * and device, network and conversion values come back as a UserSettings with bad values replaced.
 * The process-wide colours and the background-conversion flag live here too, but neither loader
 * touches them by itself; the caller passes in or carries over the values.
 */
#include "roomclient/roomsettings.h"

#include <atomic>

#include "common/kvfile.h"
#include "platform/profile.h"

namespace {

// The file's keys in the order they are read, with their defaults.
struct ColourKey {
    const char* key;
    const char* default_text;
    // A pointer to member lets one loop fill every field. A new colour needs a row in the table
    // below as well as its field.
    ColorRef ColourSettings::*field;
};

constexpr ColourKey kColourKeys[] = {
    {"toolcolor", "d6d6d6", &ColourSettings::toolcolor},
    {"listcolor", "6894b9", &ColourSettings::listcolor},
    {"boardcolor", "ebebeb", &ColourSettings::boardcolor},
    {"chatcolor1", "ebebeb", &ColourSettings::chatcolor1},
    {"chatcolor2", "ebebeb", &ColourSettings::chatcolor2},
    {"chatinput", "ebebeb", &ColourSettings::chatinput},
    {"vtext_color", "ffffff", &ColourSettings::vtext_color},
    {"vback_color", "104,148,185", &ColourSettings::vback_color},
    {"chattips_color", "61,113,137", &ColourSettings::chattips_color},
    {"chatmy_color", "255,255,255", &ColourSettings::chatmy_color},
    {"chatchk_color", "255,255,255", &ColourSettings::chatchk_color},
    {"chatback_color", "71,117,166", &ColourSettings::chatback_color},
    {"leftbk_color", "104,148,185", &ColourSettings::leftbk_color},
    {"lefttxt_color", "255,255,255", &ColourSettings::lefttxt_color},
};

constexpr uint32_t kColourFileKeys = 32;

// Atomic because one thread sets it and another reads it. It publishes no other data, so relaxed
// ordering is enough.
std::atomic<bool> g_convert_in_background{true};

}  // namespace

bool LoadColourSettings(const std::string& path, ColourSettings& colours) {
    KeyValueFile file(kColourFileKeys);
    if (!file.Load(path)) return false;
    for (const ColourKey& k : kColourKeys) {
        std::string text;
        file.GetString(k.key, text, k.default_text);
        // A malformed text becomes black, not the key's default: "red" has no comma and is not six
        // characters long, so ParseColor returns 0.
        colours.*k.field = ParseColor(text);
    }
    return true;
}

ColourSettings& ProcessColours() {
    // Built at the first call. The reference is handed out without a lock, so writing must be over
    // before other threads read.
    static ColourSettings colours;
    return colours;
}

UserSettings LoadUserSettings(const std::string& path) {
    PrivateProfile profile;
    profile.Load(path);  // a missing file reads as empty: every value its default
    UserSettings s;
    s.record_device = profile.GetInt("media", "record_deviceid", 0);
    if (s.record_device < 0) s.record_device = 0;
    s.play_device = profile.GetInt("media", "play_deviceid", 0);
    if (s.play_device < 0) s.play_device = 0;
    s.camera_device = profile.GetInt("media", "camera_deviceid", -1);
    if (s.camera_device < -1) s.camera_device = -1;
    s.camera_trans = profile.GetInt("media", "camera_trans", 0) != 0;
    s.RelayPort = profile.GetInt("network", "port", kDefaultRelayPort);
    // An out-of-range port falls back to the default and is not clamped to the nearer bound: 70000
    // gives 5288, not 65500.
    if (s.RelayPort < 1 || s.RelayPort > kMaxRelayPort) s.RelayPort = kDefaultRelayPort;
    s.cc_inback = profile.GetInt("set", "cc_inback", 1) == 1;
    s.help_url = profile.GetString("set", "help_url", "");
    return s;
}

bool ConvertInBackground() {
    return g_convert_in_background.load(std::memory_order_relaxed);
}

void SetConvertInBackground(bool on) {
    g_convert_in_background.store(on, std::memory_order_relaxed);
}
