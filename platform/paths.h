// The program directory and path helpers.
#pragma once

#include <string>

// The folder of the running executable, with a trailing '/'; empty when it cannot be read.
std::string ProgramDir();

// Joins a folder and a relative path written with either separator.
std::string JoinPath(const std::string& dir, const std::string& relative);

// Turns '\\' into '/' so paths written for either platform work.
std::string NormalizeSeparators(std::string path);
