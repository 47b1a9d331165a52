// Entering a meeting from the meeting tree: the password check on digests, the room client's
// launch text and its start from the program directory. No widgets: the window hands in the
// password prompt and shows the message this model names.
//
// The launch text and the start are also the way other callers (the end-to-end tests) put a room
// client into a meeting: BuildLaunchText, RoomClientArgv and RoomClientStarter.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dirclient/core/dirrecords.h"
#include "platform/process.h"

namespace dirclient {

// The room client's program file in the program directory.
inline constexpr char kRoomClientProgram[] = "katopc";
// The window title the room client is given.
inline constexpr char kRoomAppName[] = "Plovane Meeting";

// The values of one launch, in the order they are written.
struct MeetingLaunch {
    std::string keyid;      // 32 upper-case hexadecimal digits
    int64_t timestamp = 0;  // local wall-clock seconds since 1970-01-01 00:00
    uint32_t userid = 0;
    uint32_t roomid = 0;
    std::string subject;    // UTF-8, already passed through MeetingSubject
    int32_t langid = 0;
};

// The meeting name with every "&", "?" and double quote replaced by a blank, so that it can
// neither end its own value nor start another pair.
std::string MeetingSubject(std::string_view name);

// Seconds from 1970-01-01 00:00 to the local date and time of `now` (the local offset added).
int64_t LocalTimestamp(std::time_t now);

// The pairs of the launch joined by "&" and wrapped in one pair of double quotes:
// "keyid=..&timestamp=..&userid=..&roomid=..&subject=..&appname=..&statusbar=1&viewpage=0&
// apptype=1&langid=..".
std::string BuildLaunchText(const MeetingLaunch& launch);

// The launch text with the meeting key's value blanked out, for diagnostics: the key admits
// anyone to the room, so it never goes to a log.
std::string LaunchTextForLog(std::string_view launch_text);

// <program dir>/katopc.
std::string RoomClientPath(const std::string& program_dir);

// The whole argument vector of the start: the full path of the room client and the launch text
// as one argument. No shell ever sees it.
std::vector<std::string> RoomClientArgv(const std::string& program_dir,
                                        const std::string& launch_text);

// Starts room clients and never waits for them. Each start reaps the earlier children that have
// ended meanwhile, so none stays a zombie for long; running ones are left alone at the end.
class RoomClientStarter {
public:
    // argv as RoomClientArgv gives it; runs in the program directory. True when it started.
    bool Start(const std::vector<std::string>& argv, const std::string& workdir);

private:
    std::vector<ProcessHandle> started_;
};

// What entering a meeting came to; the window shows the message of each.
enum class MeetEntryResult {
    kNothing,        // no meeting under the node (the root, a gap): nothing shown
    kCancelled,      // the password window was closed without OK: nothing shown
    kWrongPassword,  // "msg_pwderrloginmeet"
    kStartFailed,    // "msg_openmeeterr"
    kStarted,
};
// The message key of a result, or null.
const char* MeetEntryMessage(MeetEntryResult result);

class MeetEntryModel {
public:
    // The meeting copied out of the list under its lock (false: none).
    using FindMeeting = std::function<bool(NodeId, MeetingRecord*)>;
    // Shows the meeting password window; the text entered with OK, or none when cancelled.
    using AskPassword = std::function<std::optional<std::string>()>;
    // A UTF-8 text in the wire code page (the digests are of those bytes).
    using ToWire = std::function<std::string(const std::string&)>;
    // Starts the argument vector in the program directory.
    using Start = std::function<bool(const std::vector<std::string>& argv)>;

    struct Inputs {
        FindMeeting find;
        AskPassword ask_password;
        ToWire to_wire;
        Start start;
        std::function<uint32_t()> user_id;
        std::function<int32_t()> language;
        std::function<std::time_t()> now = [] { return std::time(nullptr); };
        std::string program_dir;
    };
    explicit MeetEntryModel(Inputs inputs) : in_(std::move(inputs)) {}

    // Tree_MeetListDblClick for the node (and the name its node shows).
    MeetEntryResult Enter(NodeId node, const std::string& shown_name);

    // The launch text of the last start (tests and diagnostics).
    const std::string& last_launch_text() const { return last_text_; }

private:
    Inputs in_;
    std::string last_text_;
};

}  // namespace dirclient
