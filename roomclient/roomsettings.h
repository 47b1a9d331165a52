// The room client's settings: the colours of ui/cfg.txt and the device, port and conversion
// settings of user.txt.
#pragma once

#include <cstdint>
#include <string>

#include "roomclient/skin/colortext.h"

// Process-wide colours. Every field starts at the built-in value, so a missing file or key
// gives the same colour as its default.
struct ColourSettings {
    ColorRef toolcolor = ParseColor("d6d6d6");           // whiteboard and document control bars
    ColorRef listcolor = ParseColor("6894b9");           // kept; nothing paints with it
    ColorRef boardcolor = ParseColor("ebebeb");          // whiteboard, its text box
    ColorRef chatcolor1 = ParseColor("ebebeb");          // chat panel
    ColorRef chatcolor2 = ParseColor("ebebeb");          // chat panel
    ColorRef chatinput = ParseColor("ebebeb");           // chat panel
    ColorRef vtext_color = ParseColor("ffffff");         // media panel, video cells, zoom
    ColorRef vback_color = ParseColor("104,148,185");    // video wall
    ColorRef chattips_color = ParseColor("61,113,137");  // chat panel
    ColorRef chatmy_color = ParseColor("255,255,255");   // chat panel
    ColorRef chatchk_color = ParseColor("255,255,255");  // chat panel
    ColorRef chatback_color = ParseColor("71,117,166");  // chat panel, room window background
    ColorRef leftbk_color = ParseColor("104,148,185");   // member list background
    ColorRef lefttxt_color = ParseColor("255,255,255");  // member list text
};

// Reads the fourteen colour keys of a key-value file; a key that is missing gives its default.
// False (and colours unchanged) when the file cannot be read.
bool LoadColourSettings(const std::string& path, ColourSettings& colours);

// The colours every panel paints with: filled by the room window before its panels exist and
// only read afterwards.
ColourSettings& ProcessColours();

inline constexpr int32_t kDefaultRelayPort = 5288;
inline constexpr int32_t kMaxRelayPort = 65500;

struct UserSettings {
    int32_t record_device = 0;   // [media] record_deviceid, below 0 gives 0
    int32_t play_device = 0;     // [media] play_deviceid, below 0 gives 0
    int32_t camera_device = -1;  // [media] camera_deviceid, below -1 gives -1 (the first camera)
    bool camera_trans = false;   // [media] camera_trans, any non-zero value
    int32_t RelayPort = kDefaultRelayPort;  // [network] port, 1 to 65500
    bool cc_inback = true;                  // [set] cc_inback, true only for exactly 1
    std::string help_url;  // [set] help_url, set by the deployment; empty: no help page
};

// Reads user.txt (a private-profile file) with the defaults and ranges above; a missing file
// gives the defaults.
UserSettings LoadUserSettings(const std::string& path);

// Whether the document converter runs its office program in the background (cc_inback); set
// by the room window, read by the converter's thread.
bool ConvertInBackground();
void SetConvertInBackground(bool on);
