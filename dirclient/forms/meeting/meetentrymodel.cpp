/*
 * Takes a user from a chosen meeting node to a started room client. Enter copies the meeting
 * record, checks a typed password by digest where the meeting has one, fills a MeetingLaunch and
 * hands the finished argument vector to the injected start callback. The digest that passed the
 * check is also the keyid in the launch text, so the typed password itself is not passed on. The
 * text helpers keep no state; RoomClientStarter holds the handles of the children it started.
 */
#include "dirclient/forms/meeting/meetentrymodel.h"

#include <cinttypes>
#include <cstdio>

#include "common/md5.h"
#include "platform/paths.h"

namespace dirclient {

std::string MeetingSubject(std::string_view name) {
    std::string out(name);
    // Working byte by byte is sound for UTF-8, because every byte of a multi-byte character is
    // 0x80 or above and cannot equal one of these ASCII signs.
    for (char& c : out)
        if (c == '&' || c == '?' || c == '"') c = ' ';
    return out;
}

int64_t LocalTimestamp(std::time_t now) {
    std::tm local{};
    if (!localtime_r(&now, &local)) return int64_t(now);
    // At an offset of +8 hours tm_gmtoff is 28800, so a `now` of 0 gives 28800. When the
    // conversion fails, the UTC value is used as it is.
    return int64_t(now) + int64_t(local.tm_gmtoff);
}

std::string BuildLaunchText(const MeetingLaunch& l) {
    // Texts are appended as they stand, never through a format.
    std::string text = "\"keyid=";
    text += l.keyid;
    text += "&timestamp=" + std::to_string(l.timestamp);
    text += "&userid=" + std::to_string(l.userid);
    text += "&roomid=" + std::to_string(l.roomid);
    text += "&subject=";
    text += l.subject;
    text += "&appname=";
    text += kRoomAppName;
    text += "&statusbar=1&viewpage=0&apptype=1&langid=" + std::to_string(l.langid);
    text += '"';
    return text;
}

std::string LaunchTextForLog(std::string_view text) {
    std::string shown(text);
    const std::string_view name = "keyid=";
    // Every occurrence is masked, also one inside the subject. The search resumes at `at + 1`, or
    // it would find the same name forever.
    for (size_t at = shown.find(name); at != std::string::npos; at = shown.find(name, at + 1)) {
        const size_t from = at + name.size();
        size_t end = shown.find('&', from);
        if (end == std::string::npos) end = shown.size();
        // A value that runs to the end of the text must not swallow the closing quote: "keyid=AB"
        // becomes "keyid=*" with both quotes kept.
        if (end > from && shown[end - 1] == '"' && end == shown.size()) --end;
        shown.replace(from, end - from, "*");
    }
    return shown;
}

std::string RoomClientPath(const std::string& program_dir) {
    return JoinPath(program_dir, kRoomClientProgram);
}

std::vector<std::string> RoomClientArgv(const std::string& program_dir,
                                        const std::string& launch_text) {
    return {RoomClientPath(program_dir), launch_text};
}

bool RoomClientStarter::Start(const std::vector<std::string>& argv, const std::string& workdir) {
    // erase returns the element after the removed one, so the iterator advances only when the
    // child is kept.
    for (auto it = started_.begin(); it != started_.end();)
        it = it->Running() ? it + 1 : started_.erase(it);
    // Must come before `argv.begin() + 1`, which is invalid on an empty vector.
    if (argv.empty()) return false;
    std::vector<std::string> args(argv.begin() + 1, argv.end());
    ProcessHandle child = StartProgram(argv[0], args, workdir);
    if (!child.valid()) return false;
    started_.push_back(std::move(child));
    return true;
}

const char* MeetEntryMessage(MeetEntryResult result) {
    switch (result) {
        case MeetEntryResult::kWrongPassword: return "msg_pwderrloginmeet";
        case MeetEntryResult::kStartFailed: return "msg_openmeeterr";
        default: return nullptr;
    }
}

MeetEntryResult MeetEntryModel::Enter(NodeId node, const std::string& shown_name) {
    // Copies only: the link's thread may replace the record while the password window is open.
    MeetingRecord meeting;
    if (!in_.find || !in_.find(node, &meeting)) return MeetEntryResult::kNothing;
    const uint32_t meeting_id = meeting.id;
    const uint32_t flags = meeting.flags;
    const proto::DirDigest digest = meeting.digest;

    uint8_t key[kMd5DigestSize];
    if (flags & proto::kMeetingHasPassword) {
        std::optional<std::string> typed = in_.ask_password ? in_.ask_password() : std::nullopt;
        if (!typed) return MeetEntryResult::kCancelled;
        // The stored digest covers wire bytes, so hashing the UTF-8 form would refuse a correct
        // non-ASCII password.
        const std::string wire = in_.to_wire ? in_.to_wire(*typed) : *typed;
        Md5Digest(wire.data(), wire.size(), key);
        if (!DigestEqual(key, digest.data())) return MeetEntryResult::kWrongPassword;
    } else {
        Md5Digest("", 0, key);
    }

    MeetingLaunch launch;
    launch.keyid = DigestToHex(key);
    launch.timestamp = LocalTimestamp(in_.now ? in_.now() : std::time(nullptr));
    launch.userid = in_.user_id ? in_.user_id() : 0;
    launch.roomid = meeting_id;
    launch.subject = MeetingSubject(shown_name);
    launch.langid = in_.language ? in_.language() : 0;
    // Stored before the start, so the text can be read after kStartFailed too; the earlier returns
    // leave the previous text in place.
    last_text_ = BuildLaunchText(launch);
    if (!in_.start || !in_.start(RoomClientArgv(in_.program_dir, last_text_)))
        return MeetEntryResult::kStartFailed;
    return MeetEntryResult::kStarted;
}

}  // namespace dirclient
