// A throw-away program directory with its own copy of the programs, for process tests (which
// also take their free ports and connections from rawsocket.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/process.h"
#include "support/links/rawsocket.h"

class TempProgramDir {
public:
    TempProgramDir();
    ~TempProgramDir();
    const std::string& path() const { return path_; }
    // Copies a program of the built program directory into this one.
    std::string AddProgram(const std::string& name);
    void WriteFile(const std::string& relative, const std::string& text);
    ProcessHandle Start(const std::string& name, const std::vector<std::string>& args = {});
    // With extra environment entries ("NAME=value").
    ProcessHandle StartWithEnv(const std::string& name, const std::vector<std::string>& env,
                               const std::vector<std::string>& args = {});

private:
    std::string path_;
};
