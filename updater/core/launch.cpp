/*
 * Turns the updater's launch text and its settings file into decisions at both ends of a run.
 * ReadJobSettings supplies what the update job works with, and EndProcessFor then acts on the
 * job's outcome. Only if EndProcessFor returns is there a next program left to start, which
 * ChooseNextProgram picks and StartNextProgram runs. For the list address and the program name, a
 * value in the launch text wins over the settings file, which wins over the built-in default.
 */
#include "updater/core/launch.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/launchparams.h"
#include "platform/debuglog.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "updater/core/names.h"

namespace {

// A value of the command line, read with a buffer of chars + 1.
std::string CommandLineValue(const char* key, const std::string& command_line, size_t chars) {
    std::vector<char> buffer(chars + 1);
    int n = GetLaunchParam(key, buffer.data(), buffer.size(), command_line.c_str());
    return std::string(buffer.data(), static_cast<size_t>(n));
}

// Cuts the value to chars bytes, the limit CommandLineValue sets with its buffer, so both sources
// obey one length.
std::string SettingValue(const PrivateProfile& settings, const char* key, const char* fallback,
                         size_t chars) {
    std::string value = settings.GetString(kSettingsSection, key, fallback);
    if (value.size() > chars) value.resize(chars);
    return value;
}

PrivateProfile LoadSettings(const std::string& program_dir) {
    PrivateProfile settings;
    settings.Load(program_dir + kSettingsFile);
    return settings;
}

}  // namespace

std::string CommandLineFromArgs(const std::vector<std::string>& args) {
    std::string line;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) line.push_back(' ');
        line += args[i];
    }
    return line;
}

JobSettings ReadJobSettings(const std::string& program_dir, const std::string& command_line) {
    const PrivateProfile settings = LoadSettings(program_dir);
    JobSettings s;
    s.program_dir = program_dir;
    s.list_url = CommandLineValue("upurl", command_line, kListUrlChars);
    if (s.list_url.empty())
        s.list_url = SettingValue(settings, "upurl", kDefaultListUrl, kListUrlChars);
    // Read from the settings file alone: the launch text can name another list but not another
    // key. A missing or malformed key becomes nullopt, and then no program file passes
    // verification.
    s.publisher_key = ParsePublisherKey(settings.GetString(kSettingsSection, "publisher_key", ""));
    return s;
}

NextProgram ChooseNextProgram(const std::string& program_dir, const std::string& command_line) {
    NextProgram next;
    // Three forms: empty text takes the configured program without arguments, text with "=" is
    // passed on whole as a single argument, and other text is itself the file name.
    if (command_line.empty()) {
        next.name = SettingValue(LoadSettings(program_dir), "call", kDefaultCall, kCallChars);
    } else if (command_line.find('=') != std::string::npos) {
        next.name = CommandLineValue("call", command_line, kCallChars);
        if (next.name.empty())
            next.name = SettingValue(LoadSettings(program_dir), "call", kDefaultCall, kCallChars);
        next.args.push_back(command_line);
    } else {
        next.name = command_line;
    }
    // Nothing outside the program directory runs, whatever the command line says.
    if (!IsBareFileName(next.name)) {
        DebugLog("katoup: \"%s\" is no program of this folder", next.name.c_str());
        // Resetting everything also drops the arguments, and the empty name makes StartNextProgram
        // return 0 without starting anything.
        next = NextProgram();
    }
    return next;
}

int StartNextProgram(const std::string& program_dir, const NextProgram& next) {
    if (next.name.empty()) return 0;
    ProcessHandle child = StartProgram(program_dir + next.name, next.args, program_dir);
    return child.valid() ? 1 : 0;
}

// Passing the text as one argument lets CommandLineFromArgs rebuild it exactly: {"a", "b"} is
// joined to "a b", and the restarted process gets {"a b"}, which joins to "a b" again.
std::vector<std::string> RestartArguments(const std::string& command_line) {
    if (command_line.empty()) return {};
    return {command_line};
}

void EndProcessFor(const JobResult& result, const std::string& own_path,
                   const std::string& program_dir, const std::string& command_line) {
    switch (result.outcome) {
        case JobOutcome::kFinished:
            return;
        case JobOutcome::kInstallerReady:
            if (!StartProgram(result.installer, {}, program_dir).valid()) {
                DebugLog("katoup: the installer did not start");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kInstallerHandOverMs));
            // _exit skips static destructors, atexit handlers and the flushing of stdio buffers,
            // so anything that must reach the disk has to be written before this call.
            _exit(0);
        case JobOutcome::kSelfReplacedRestart:
            if (!StartProgram(own_path, RestartArguments(command_line), program_dir).valid())
                DebugLog("katoup: the new updater did not start");
            // Ends even when the start failed, because this process's own file has already been
            // replaced.
            _exit(0);
        case JobOutcome::kSelfReplaced:
            _exit(0);
    }
}
