/*
 * Converts between stored device indexes and dialog entries, and lists the sound settings programs
 * to try.
 */
#include "roomclient/panels/status/setupmodel.h"

int SoundEntryForIndex(int32_t index, size_t devices) {
    if (index < 0) return 0;
    // The default entry makes one entry more than there are devices: with three devices index 3 is
    // valid and 4 gives -1.
    if (static_cast<size_t>(index) > devices) return -1;
    return static_cast<int>(index);
}

int CameraEntryForIndex(int32_t index, size_t cameras) {
    if (index < 0 || static_cast<size_t>(index) >= cameras) return -1;
    return static_cast<int>(index);
}

int32_t IndexForEntry(int entry, int32_t old_index) {
    return entry >= 0 ? entry : old_index;
}

std::vector<SoundSettingsCommand> SoundSettingsCommands(bool recording) {
    // pavucontrol's tabs: 3 output devices, 4 input devices.
    return {
        {"pavucontrol", {recording ? "--tab=4" : "--tab=3"}},
        {"gnome-control-center", {"sound"}},
        {"systemsettings", {"kcm_pulseaudio"}},
    };
}
