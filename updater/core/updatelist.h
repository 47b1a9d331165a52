// The update list (newupdate.txt, as the server publishes it) and the installed state
// (update.txt, written by the updater), both private-profile files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile.h"

// Longest values read, as the readers' fixed buffers hold them.
inline constexpr size_t kListUrlChars = 511;   // upurl, base
inline constexpr size_t kInstallerUrlChars = 259;
inline constexpr size_t kEntryNameChars = 35;  // name, path
inline constexpr size_t kCallChars = 259;

inline constexpr std::string_view kListSection = "update";
inline constexpr std::string_view kFilePrefix = "file";
inline constexpr std::string_view kExecPrefix = "exec";

// True when one of the lines, without its line end (LF or CR LF), is "[update]" in any case.
bool IsUpdateList(std::string_view text);

struct UpdateEntry {
    std::string section;  // "file3", "exec1"
    std::string name;     // on the server, relative to base; may hold '/'
    int32_t ver = 0;
    std::string path;     // folder under the program directory; empty: the program directory
    int32_t size = 0;     // exact size in bytes
};

struct UpdateList {
    int32_t down = 0;
    std::string downurl;
    int32_t downsize = 0;
    int32_t stamp = 0;
    std::string base;
    std::vector<UpdateEntry> files;  // sections file1 … fileN that exist, in order
    std::vector<UpdateEntry> execs;
};

// Reads the [update] section and the numbered sections it counts that exist, in order of
// their numbers (a missing one has nothing to do).
UpdateList ReadUpdateList(const PrivateProfile& list);

// update.txt: [update] down (read only) and stamp, and one section per listed name with ver.
class InstalledUpdates {
public:
    explicit InstalledUpdates(std::string path);
    // Reads the file again (a missing file reads as all zero).
    void Reload();
    int32_t Down() const;
    int32_t Stamp() const;
    int32_t Ver(std::string_view name) const;
    // Each write replaces the file whole; false when it could not be written.
    bool RecordVer(std::string_view name, int32_t ver);
    bool RecordStamp(int32_t stamp);
    const std::string& path() const { return path_; }

private:
    std::string path_;
    PrivateProfile profile_;
};
