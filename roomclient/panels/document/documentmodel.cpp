/*
 * Decides which movie the viewer shows and who steers it. The state is blank, leading (own file or
 * own share) or following another's share, and it decides whether a file may be loaded, whether a
 * share may start and whether incoming page and zoom moves apply. A chosen file is taken from the
 * converted cache or sent through on_convert, and OnConvertDone finishes the load. State, movie
 * path and sharing flag change together, so the order of calls within a method matters.
 */
#include "roomclient/panels/document/documentmodel.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "common/convertedcache.h"
#include "common/phrasebank.h"
#include "roomclient/room/roomservices.h"
#include "roomclient/room/roomrouter.h"
#include "roomclient/room/roomsender.h"
#include "roomclient/room/roomsession.h"

namespace {

namespace fs = std::filesystem;

// The programs that CheckDocAppExist's results 1 to 4 name.
constexpr const char* kAppKeys[] = {LangKey("word_app"), LangKey("excel_app"), LangKey("ppt_app"),
                                    LangKey("pdf_app")};

bool IsRegularFile(const std::string& path) {
    // With an error code, a missing or unreadable path gives false instead of an exception.
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "%s" replaced in order by each argument; other conversions are left as they are.
std::string FillTwice(const std::string& format, const std::string& arg) {
    std::string out;
    int used = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            // At most two are filled: with the argument X, "%s: %s %s" becomes "X: X %s".
            if (format[i + 1] == 's' && used < 2) {
                out += arg;
                ++used;
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

}  // namespace

// Turns the two-character escapes of phrase texts into real characters. A backslash with n becomes
// a carriage return and line feed; a backslash with 0 becomes a blank and ends the text, dropping
// the rest. Other backslashes stay.
std::string UnescapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            if (text[i + 1] == 'n') {
                out += "\r\n";
                ++i;
                continue;
            }
            if (text[i + 1] == '0') {
                out += ' ';
                break;
            }
        }
        out += text[i];
    }
    return out;
}

std::string ConvertedMoviePath(const std::string& files_folder, const std::string& source) {
    std::string name = FileNameOf(source);
    // Only the last extension goes: "/a/plan.v2.doc" becomes "plan.v2.swf" in the files folder.
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.resize(dot);
    return files_folder + "/" + name + ".swf";
}

bool PathInsideFolder(const std::string& path, const std::string& folder) {
    if (path.empty() || folder.empty()) return false;
    std::error_code ec;
    // Links and ".." are resolved before comparing, so a path cannot merely look as if it were
    // inside. An error on either side counts as outside.
    const fs::path inner = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const fs::path outer = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    const fs::path rel = inner.lexically_relative(outer);
    if (rel.empty() || rel == ".") return false;
    // The first component is compared whole. Seen from /f, /f/a.swf is "a.swf" and passes, while
    // /g/a.swf is "../g/a.swf" and fails. The folder itself was refused above.
    return *rel.begin() != "..";
}

DocumentModel::DocumentModel(const RoomSession& room, RoomSender& out, RoomServices& services,
                             std::string program_dir, DocumentTools tools)
    : room_(room),
      out_(out),
      services_(services),
      program_dir_(std::move(program_dir)),
      tools_(std::move(tools)) {}

std::string DocumentModel::Text(const char* key) const {
    // Without a text function the key itself is shown.
    return tools_.text ? tools_.text(key) : std::string(key);
}

void DocumentModel::SystemLine(const char* key) {
    services_.AddSystemMessage(Text(key));
}

bool DocumentModel::MayShare() const {
    return room_.OwnHoldsAny(proto::kRightDocument);
}

void DocumentModel::SetSharing(bool on) {
    sharing_ = on;
    if (on_share_look) on_share_look(on);
}

void DocumentModel::ShowBlankMovie() {
    state_ = ViewerState::kBlank;
    // With no path and no leading state, ToggleDocShare has nothing to start a share with.
    movie_path_.clear();
    if (on_movie) on_movie(BlankMovie());
}

void DocumentModel::LoadDocument(const std::string& path) {
    // A missing file leaves the present movie and state as they were.
    if (!IsRegularFile(path)) {
        SystemLine(LangKey("kpc_msg_57"));
        return;
    }
    movie_path_ = path;
    state_ = ViewerState::kLeading;
    if (on_movie) on_movie(movie_path_);
}

// ---- records

void DocumentModel::OnSharedDocReady(const proto::DocSharePath& m) {
    // Only the relay's own cache is shown: a path elsewhere would let the room open any file.
    if (!PathInsideFolder(m.path, FilesFolder())) return;
    if (room_.IsOwnTeacher()) {
        state_ = ViewerState::kLeading;
        // The teacher may stop the room's share.
        SetSharing(true);
    } else {
        // From here MayLoad refuses own files and page and zoom moves are obeyed, until the share
        // stops.
        state_ = ViewerState::kFollowing;
    }
    movie_path_ = m.path;
    // A cache file that has gone meanwhile shows nothing new.
    if (IsRegularFile(movie_path_) && on_movie) on_movie(movie_path_);
}

void DocumentModel::ApplyDocViewSync(const proto::DocViewSync& m) {
    if (state_ != ViewerState::kFollowing || !on_move) return;
    if (m.kind != proto::DocViewKind::kPage && m.kind != proto::DocViewKind::kZoom) return;
    // The record carries the value unsigned; 4294967295 is handed on as -1.
    on_move(m.kind, static_cast<int32_t>(m.value));
}

void DocumentModel::OnShareStop() {
    // This also leaves the following state, so the user may load files again.
    ShowBlankMovie();
    // Whoever shared has stopped: a later press must not stop another member's next share.
    if (sharing_) SetSharing(false);
}

// ---- the user's intents

bool DocumentModel::MayLoad() {
    // Both refusals write a system line, so asking has a visible effect.
    if (state_ == ViewerState::kFollowing) {
        SystemLine(LangKey("kpc_msg_18"));
        return false;
    }
    if (converting_) {
        SystemLine(LangKey("kpc_msg_19"));
        return false;
    }
    return true;
}

void DocumentModel::OnFileChosen(const std::string& path) {
    if (path.empty() || !MayLoad()) return;
    std::string swf;
    if (FindConvertedDoc(&swf, path, FilesFolder())) {
        // The old share is stopped before the new movie loads: stopping blanks the viewer and
        // clears the path, which would wipe out the new movie if done afterwards.
        if (sharing_) ToggleDocShare();
        LoadDocument(swf);
        return;
    }
    // A result below 1 lets the conversion go on, as does having no check function. 1 to 4 name
    // the missing program, so 1 picks the first key; a higher result ends the attempt without a
    // notice.
    const int missing = tools_.check_app ? tools_.check_app(FileNameOf(path)) : 0;
    if (missing >= 1) {
        if (missing <= 4) {
            const std::string app = Text(kAppKeys[missing - 1]);
            if (on_notice) on_notice(FillTwice(Text(LangKey("cc_app_tips")), app));
        }
        return;
    }
    // Kept as a member because OnConvertDone needs both paths once the result comes.
    job_ = ConvertJob{path, ConvertedMoviePath(FilesFolder(), path)};
    if (job_.dest == job_.source) {
        // Converting a movie onto itself would lose it whatever the result.
        if (on_notice) on_notice(UnescapeText(Text(LangKey("kpc_msg_27"))));
        return;
    }
    // A fresh program directory has no such folder yet; without it the movie has nowhere to go.
    std::error_code ec;
    fs::create_directories(FilesFolder(), ec);
    converting_ = true;
    if (on_convert) on_convert(job_);
}

void DocumentModel::OnConvertDone(int result) {
    // A result with no conversion pending, such as a second one, is ignored.
    if (!converting_) return;
    converting_ = false;
    if (result != 0) {
        // Stopped first for the same reason as in OnFileChosen.
        if (sharing_) ToggleDocShare();
        // A cache entry that cannot be written only costs the next load a conversion.
        RecordConvertedDoc(job_.source, job_.dest, FilesFolder());
        LoadDocument(job_.dest);
    } else if (on_notice) {
        on_notice(UnescapeText(Text(LangKey("kpc_msg_27"))));
    }
}

void DocumentModel::ToggleDocShare() {
    if (!MayShare()) {
        SystemLine(LangKey("kpc_msg_24"));
        return;
    }
    if (!sharing_) {
        // Only a movie the user leads can be shared; otherwise the press does nothing.
        if (state_ != ViewerState::kLeading || movie_path_.empty()) return;
        proto::to_relay::DocShareStart start;
        start.path = movie_path_;
        out_.Send(start);
        SetSharing(true);
        return;
    }
    out_.Send(proto::to_relay::DocShareStop{});
    // Blanking the viewer here means that a stopped document must be loaded again before it can be
    // shared again.
    ShowBlankMovie();
    SetSharing(false);
}

void DocumentModel::OnFlashCommand(const std::string& command, const std::string& arguments) {
    if (!MayShare()) return;
    proto::to_relay::DocViewSync sync;
    if (command == "onPageChanged")
        sync.kind = proto::DocViewKind::kPage;
    else if (command == "onZoomChanged")
        sync.kind = proto::DocViewKind::kZoom;
    else
        return;
    // The movie variables' reading: blanks, a sign, digits to the first other character.
    size_t i = 0;
    while (i < arguments.size() && (arguments[i] == ' ' || arguments[i] == '\t')) ++i;
    bool negative = false;
    if (i < arguments.size() && (arguments[i] == '-' || arguments[i] == '+'))
        negative = arguments[i++] == '-';
    int64_t value = 0;
    // The cap of 2147483648 keeps a long digit string from overflowing, yet still lets a minus
    // sign reach the lowest 32-bit value. The clamp below brings the positive side down to
    // 2147483647. " -12px" gives -12, sent as 4294967284; text without digits gives 0.
    for (; i < arguments.size() && arguments[i] >= '0' && arguments[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (arguments[i] - '0'), int64_t{1} << 31);
    if (negative) value = -value;
    value = std::clamp<int64_t>(value, INT32_MIN, INT32_MAX);
    sync.value = static_cast<uint32_t>(static_cast<int32_t>(value));
    out_.Send(sync);
}

void RouteDocumentRecords(RoomRouter& router, DocumentModel& model) {
    using namespace proto::to_client;
    // The handlers hold the model by reference, so it must live as long as the router can call
    // them.
    router.On<DocShareStart>([&model](const DocShareStart& m) { model.OnSharedDocReady(m); });
    router.On<DocShareStop>([&model](const DocShareStop&) { model.OnShareStop(); });
    router.On<DocViewSync>([&model](const DocViewSync& m) { model.ApplyDocViewSync(m); });
}
