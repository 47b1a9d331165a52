// The device setup dialogs' numbering, without windows. One rule for sound devices everywhere
// (the dialog, user.txt and the mixer): index 0 is the system's default device and sits in the
// dialog's first entry; index n is the n-th device the sound server lists, in the dialog's entry
// n. So the index the dialog returns is the entry chosen, and it reads back the same after a
// restart (user.txt turns values below 0 into 0, the default). Cameras are numbered as capture
// counts them (the test pattern first when selected), with no default entry: -1 (the first
// camera) selects nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The sound dialog's entry for an index: a negative index gives the default entry; an index
// past the list (a device since unplugged) selects nothing (-1), so OK keeps it.
int SoundEntryForIndex(int32_t index, size_t devices);
// The camera dialog's entry for an index, or -1 when no entry has it.
int CameraEntryForIndex(int32_t index, size_t cameras);
// What OK returns: the chosen entry's index, or the old index when nothing is chosen.
int32_t IndexForEntry(int entry, int32_t old_index);

// The desktop's sound settings programs we know, in the order they are tried, with the
// arguments that open their recording (input) or playback (output) page.
struct SoundSettingsCommand {
    std::string program;
    std::vector<std::string> arguments;
};
std::vector<SoundSettingsCommand> SoundSettingsCommands(bool recording);
