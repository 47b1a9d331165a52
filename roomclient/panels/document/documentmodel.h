// The shared document without its widgets: what the viewer shows and whether it leads or
// follows, whether this member shares, the conversion under way, and the records the room
// exchanges about them (DocShareStart, DocShareStop, DocViewSync). Plain C++; the viewer, its
// control bar and the conversion window only show what this decides. Everything runs on the
// user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "proto/linkmessages.h"

class RoomServices;
class RoomRouter;
class RoomSender;
class RoomSession;

enum class ViewerState : int32_t {
    kBlank = 0,
    kLeading = 1,    // an own document, or a shared one while the user is a teacher
    kFollowing = 2,  // a document shared by another member
};

// A conversion the control bar is to run in its conversion window.
struct ConvertJob {
    std::string source;
    std::string dest;
};

// What the model takes from the machine and the language, so that tests can stand in for them.
struct DocumentTools {
    // CheckDocAppExist of the converter: 1 to 4 when the program a file name needs is missing.
    std::function<int(const std::string& file_name)> check_app;
    // A language text (UTF-8); none answers with the key.
    std::function<std::string(const char* key)> text;
};

// Each backslash followed by "n" becomes a line break (CR LF); the first backslash followed by
// "0" ends the text; everything else stays.
std::string UnescapeText(std::string_view text);

// The movie file of a converted source: the folder `files_folder` and the source's file name
// with its last extension replaced by ".swf" (a name without one gets ".swf" added).
std::string ConvertedMoviePath(const std::string& files_folder, const std::string& source);

// True when `path` names something inside `folder` (after following links and dots), never
// the folder itself.
bool PathInsideFolder(const std::string& path, const std::string& folder);

class DocumentModel {
public:
    // services: the room's (system lines); program_dir ends in '/'.
    DocumentModel(const RoomSession& room, RoomSender& out, RoomServices& services,
                  std::string program_dir, DocumentTools tools);

    // ---- records from the relay service
    // A shared document is ready in the cache (a path the relay hands over).
    void OnSharedDocReady(const proto::DocSharePath& m);
    // The sharer paged or zoomed; only a following viewer moves.
    void ApplyDocViewSync(const proto::DocViewSync& m);
    // The share ended.
    void OnShareStop();

    // ---- the user's intents
    // Before asking for a file to load: false (with the reason as a system line) while
    // following someone else's document or while a conversion runs.
    bool MayLoad();
    // The file the user chose: a converted copy is shown at once; otherwise the conversion
    // is asked for (on_convert), or the missing program is named (on_notice).
    void OnFileChosen(const std::string& path);
    // The conversion window's result (non-zero: the movie is at the job's destination).
    void OnConvertDone(int result);
    // The share button.
    void ToggleDocShare();
    // The viewer's command: the user paged ("onPageChanged") or zoomed ("onZoomChanged").
    void OnFlashCommand(const std::string& command, const std::string& arguments);
    // Shows a movie of this member's own (the cache or the converter made it).
    void LoadDocument(const std::string& path);

    ViewerState State() const { return state_; }
    const std::string& MoviePath() const { return movie_path_; }
    bool Sharing() const { return sharing_; }
    bool Converting() const { return converting_; }
    const ConvertJob& Job() const { return job_; }
    std::string FilesFolder() const { return program_dir_ + "files"; }
    std::string BlankMovie() const { return program_dir_ + "cc/blank.swf"; }
    std::string ConverterFolder() const { return program_dir_ + "cc"; }

    // ---- to the widgets
    // The viewer shows this movie (the blank one when nothing is shown).
    std::function<void(const std::string& path)> on_movie;
    // A following viewer moves to the page or zoom the sharer chose.
    std::function<void(proto::DocViewKind kind, int32_t value)> on_move;
    // The share button's look: true offers to stop.
    std::function<void(bool sharing)> on_share_look;
    // A message box (caption "kpc_msg_1") with this text.
    std::function<void(const std::string& text)> on_notice;
    // The conversion window is to run this job.
    std::function<void(const ConvertJob& job)> on_convert;

private:
    std::string Text(const char* key) const;
    void SystemLine(const char* key);
    void ShowBlankMovie();
    void SetSharing(bool on);
    bool MayShare() const;

    const RoomSession& room_;
    RoomSender& out_;
    RoomServices& services_;
    std::string program_dir_;
    DocumentTools tools_;

    ViewerState state_ = ViewerState::kBlank;
    std::string movie_path_;  // empty while blank
    bool sharing_ = false;
    bool converting_ = false;
    ConvertJob job_;
};

// Registers the model's records (DocShareStart, DocShareStop, DocViewSync) with the router.
void RouteDocumentRecords(RoomRouter& router, DocumentModel& model);
