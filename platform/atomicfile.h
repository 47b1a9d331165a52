// Whole-file replacement: readers see the old contents or the new, never a part.
#pragma once

#include <cstddef>
#include <string>

// Writes the bytes to a fresh file beside `path` and renames it over `path` once it is
// complete and flushed to the disk. `private_file` makes it readable by its owner only (0600);
// otherwise it gets 0666 less the umask. False (and nothing changed at `path`, no file left
// behind) when any step fails.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size,
                         bool private_file = false);

// A fresh, empty file beside `path` for a writer that produces its contents piece by piece:
// its descriptor (0600) and its name in *temp_path; -1 on failure.
int CreateTempBeside(const std::string& path, std::string* temp_path);
// Flushes and closes fd, gives it the mode and renames temp_path over path; on any failure the
// temporary file is removed. The descriptor is closed in every case.
bool CommitTempFile(int fd, const std::string& temp_path, const std::string& path,
                    bool private_file = false);
