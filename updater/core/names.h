// Names and folders from the update list, checked before anything is deleted or written: every
// target must lie inside the program directory and must not be one of the updater's own files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The updater's own name: a listed file whose local name contains it (any case) replaces the
// updater itself.
inline constexpr std::string_view kUpdaterName = "katoup";

// ASCII letters compared without case, as the list's and the state file's names are.
bool EqualsNoCase(std::string_view a, std::string_view b);

// A relative name whose components are separated by '/' or '\': no absolute start, no drive
// form or ':' at all, no double quote, no control character, no "." or ".." component and no
// empty component (a trailing separator is allowed only when allow_trailing is set).
bool IsSafeRelativePath(std::string_view text, bool allow_trailing);

// The part of a listed name after its last '/', else after its last '\'.
std::string_view LocalFileName(std::string_view name);

// True when the name contains the updater's own name, case ignored.
bool IsOwnFileName(std::string_view name);

// A file name directly in the program directory: no separator, not "." or "..", no control
// character, ':' or double quote, not empty.
bool IsBareFileName(std::string_view name);

// Where a listed file belongs: the program directory (with its trailing '/'), the entry's
// folder (empty: the program directory) and the local file name of its name. None when the
// name or the folder fails IsSafeRelativePath, the local name is empty, or the target is the
// updater's settings, state or list file.
struct EntryTarget {
    std::string folder;  // the target's folder, with a trailing '/'
    std::string file;    // the full target path
    std::string local;   // the local file name
};
std::optional<EntryTarget> ResolveEntryTarget(const std::string& program_dir, std::string_view name,
                                              std::string_view path);

// The address of a listed file: base, "/", name, with '\' turned into '/' and every byte that
// could change the address's meaning (blanks, '?', '#', '%', bytes above 127 …) percent-encoded.
std::string EntryAddress(std::string_view base, std::string_view name);
