// Puts a downloaded file in place: written beside its target under a temporary name and renamed
// over it, so that the installed file is never lost and a running program can be replaced.
#pragma once

#include <string>

// Copies source to target's folder and renames the copy over target. The new file keeps the
// installed file's mode; a new file gets 0644, or 0755 when program is set, and a program
// keeps execute rights wherever it may be read. False (target untouched, no temporary left)
// when the source cannot be read, the target is not a regular file, or a write fails.
bool ReplaceFile(const std::string& source, const std::string& target, bool program);
