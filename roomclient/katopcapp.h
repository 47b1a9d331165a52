// Start-up of the room client: the process-wide values, one room window per kind of launch,
// the conflicting-program check, and the room window as the main loop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct LanguageFile;

// Names of the single-instance lock: launches with an apptype other than 0 and the others run
// side by side, but never two of one kind.
inline constexpr char kMeetingInstanceName[] = "PVMEET2011SAS";
inline constexpr char kClassroomInstanceName[] = "PVKATO2010SAS";
// How long a later start waits for the running one to answer its raise request.
inline constexpr int kRaiseRequestTimeoutMs = 3000;

const char* InstanceNameForAppType(int32_t apptype);

// The language index for a locale name ("zh_CN.UTF-8", "zh_Hant_TW", "en_US"): 0 for
// Simplified Chinese (China, or the Hans script), 1 for Traditional Chinese (Taiwan, Hong Kong,
// Singapore, Macau, or the Hant script), 2 for everything else.
int LanguageIndexFromLocale(std::string_view locale);

// Process-wide values, set once at start-up and read by every part of the room client.
// The program directory with a trailing '/'; every file of the client is found beside it.
const std::string& RoomProgramDir();
void SetRoomProgramDir(const std::string& dir);
// The language texts (katopc.txt); null until loaded (get_lang then answers with keys).
LanguageFile* RoomLanguage();
void SetRoomLanguage(LanguageFile* texts);

// The application: InitInstance runs the whole life of the process and always returns false,
// as the process ends when it returns.
class CkatopcApp {
public:
    // command_line: the text after the program name (the launch parameters).
    bool InitInstance(const std::string& command_line);
};
