// What the updater's command line and katoup.txt decide: the list address, the publisher key,
// the program started at the end, and how the process ends after a hand-over.
#pragma once

#include <string>
#include <vector>

#include "updater/core/updatejob.h"

// Used when neither the command line nor katoup.txt names a list; a deployment sets upurl.
inline constexpr char kDefaultListUrl[] = "http://update.invalid/soft/update/update.txt";
inline constexpr char kDefaultCall[] = "katopc";
inline constexpr char kSettingsSection[] = "set";
// How long the installer gets to start before the updater ends.
inline constexpr int kInstallerHandOverMs = 2000;

// The updater's command line: its arguments joined by blanks (usually one, the launch text).
std::string CommandLineFromArgs(const std::vector<std::string>& args);

// upurl from the command line, else from katoup.txt [set], else the built-in address; the
// publisher key from katoup.txt [set] publisher_key.
JobSettings ReadJobSettings(const std::string& program_dir, const std::string& command_line);

struct NextProgram {
    std::string name;               // a file directly in the program directory; empty: none
    std::vector<std::string> args;  // the launch text unchanged, or nothing
};

// With an "=" in the command line: `call` from it, else from katoup.txt, else the room client,
// given the command line as its one argument. A command line without "=" names the program
// itself; an empty one runs katoup.txt's `call` (or the room client) without arguments. A name
// that is not a bare file name is refused.
NextProgram ChooseNextProgram(const std::string& program_dir, const std::string& command_line);

// Starts the program in the program directory, without a shell; the updater's exit code: 1
// when it started, 0 when not.
int StartNextProgram(const std::string& program_dir, const NextProgram& next);

// The restarted updater's arguments: the original command line as one, none when it is empty.
std::vector<std::string> RestartArguments(const std::string& command_line);

// For the outcomes that end the process: starts the installer and ends after the hand-over
// time, or ends at once after a self-replacement (starting the new updater for an exec
// entry). Returns only when the run goes on to its normal end.
void EndProcessFor(const JobResult& result, const std::string& own_path,
                   const std::string& program_dir, const std::string& command_line);
