// Whole files: read at once within a size limit, and replaced so that readers see the old
// contents or the new, never a part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Writes the bytes to a fresh file beside `path` and renames it over `path` once it is
// complete and flushed to the disk. `private_file` makes it readable by its owner only (0600);
// otherwise it gets 0666 less the umask. False (and nothing changed at `path`, no file left
// behind) when any step fails.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size,
                         bool private_file = false);

// The contents of a regular file of at most `max_size` bytes; false for anything else
// (missing, a folder or device, larger, unreadable).
bool ReadWholeFile(const std::string& path, uint64_t max_size, std::vector<uint8_t>* out);
