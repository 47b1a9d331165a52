// The video wall without its windows: a fixed pool of cells, bound to members the user watches
// and freed again, their places in a grid or a column, and the members' frames routed to their
// cells, decoded there and kept for the cell's widget to fetch.
//
// Threads: frames arrive on the link's thread (ShowVideoFrame) and are decoded there under the
// cell's own decoder lock; the model then tells the view that a picture waits (on_picture, on
// the link's thread: the view posts it to its own thread and never draws from there). Binding,
// decoder set-up, arranging and taking pictures run on the user-interface thread; releasing may
// come from either. The table lock guards the bound and free lists; a cell's picture lock
// guards its newest picture and its snapshot request. Nothing here waits for the
// user-interface thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "proto/locallink.h"
#include "proto/memberrecord.h"
#include "roomclient/capture/celldecoder.h"
#include "roomclient/capture/picture.h"
#include "roomclient/room/roomlink.h"

class RoomSession;

inline constexpr int kVideoWallCells = 25;
// The one-column layout's cell size.
inline constexpr int32_t kColumnCellWidth = 182;
inline constexpr int32_t kColumnCellHeight = 163;

struct CellPlace {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const CellPlace&) const = default;
};
// The place of the cell numbered n: with columns > 0 a square grid of the panel's size, with 0
// one column of fixed cells.
CellPlace CellRect(int n, int32_t columns, int32_t panel_width, int32_t panel_height);

// A press-and-release move of the pointer inside a cell.
enum class CellGesture { kNone = -1, kLeft = 0, kRight = 1, kUp = 2, kDown = 3 };
CellGesture ClassifyGesture(int32_t dx, int32_t dy);

// The member's name as part of a file name: the characters that no file name may hold
// (\ / : * ? " < > |, control characters) and ".." become '_'.
std::string CleanNamePart(std::string_view name);
// "YYYYMMDD_hhmmss_<name>_<tick>.bmp" of the local time.
std::string SnapshotFileName(const std::tm& local, std::string_view caption, uint32_t tick);
// The picture as a bottom-up 24-bit BMP file (54 bytes of headers, then the rows). Writes a new
// file only (never over one that exists); false, and no file left, when any write fails.
bool WriteBmpFile(const std::string& path, const Picture& picture);
// Writes the snapshot into folder (made when missing) under its file name; the full path, or ""
// when nothing was written.
std::string SaveSnapshot(const std::string& folder, const std::tm& local, uint32_t tick,
                         std::string_view caption, const Picture& picture);

// A language format text filled with texts in order: each %s takes the next argument (none
// left: nothing), %% is a percent sign. The arguments are never read as formats.
std::string FillText(std::string_view format, std::initializer_list<std::string_view> args);

class VideoWallModel final : public VideoSink {
public:
    explicit VideoWallModel(const RoomSession& room, int cells = kVideoWallCells);
    ~VideoWallModel();
    VideoWallModel(const VideoWallModel&) = delete;
    VideoWallModel& operator=(const VideoWallModel&) = delete;

    int cell_count() const { return static_cast<int>(cells_.size()); }

    // The cell for {user, room}: the one it has, else the first free one; -1 when all are bound.
    int BindVideoCell(uint32_t user_id, uint32_t room_id);
    // Frees the member's cell (it goes behind every free cell); false when it had none.
    bool ReleaseVideoCell(uint32_t user_id, uint32_t room_id);
    void ReleaseAllVideoCells();
    // Sets up the cell's decoder for the member's announced stream.
    bool ConfigureCellDecoder(int cell, uint32_t user_id, uint32_t fourcc, int32_t width,
                              int32_t height, int32_t bits);
    void SetVideoCaption(int cell, std::string text);

    // What the room window's command 20 does: op 0 binds a cell for the member in the own room
    // with his name and his announced stream, op 1 frees it. False when no cell is free, info
    // is missing for op 0, or the op is unknown.
    bool AttachUserVideo(uint32_t op, uint32_t user_id, const proto::MemberInfo* info);

    // Link thread: one member's frame.
    void ShowVideoFrame(const proto::VideoFrame& frame) override;

    // The cells in their places: the bound ones in bind order, then the free ones.
    std::vector<int> Arrangement() const;
    struct CellState {
        bool bound = false;
        uint32_t user_id = 0;
        uint32_t room_id = 0;
        std::string caption;  // "" while free
        bool decoder = false;
    };
    CellState State(int cell) const;
    bool IsBound(int cell) const;
    int CellOf(uint32_t user_id, uint32_t room_id) const;

    // The cell's newest picture when one came since the last call (storage swapped).
    bool TakePicture(int cell, Picture& out);
    // Announced size of the cell's stream (0 x 0 without a decoder).
    void StreamSize(int cell, int32_t* width, int32_t* height) const;
    // The next picture decoded in the cell is kept as a snapshot; false when the cell has no
    // decoder (nothing is asked then).
    bool RequestSnapshot(int cell);
    // The snapshot the cell took, with the caption at the time, when there is one.
    bool TakeSnapshot(int cell, Picture& out, std::string& caption);

    // The view's notices, called on the thread where the change happens (the link's for
    // pictures): the view posts them to its own thread. Setting or clearing it waits for a
    // notice under way, so that none reaches a view that is gone.
    enum class Notice { kPicture, kSnapshot, kArranged, kReleased };
    void SetNotify(std::function<void(Notice, int cell)> notify);

    uint64_t dropped_frames() const { return dropped_.load(); }

private:
    struct Cell {
        // Under table_lock_.
        bool bound = false;
        uint32_t user_id = 0;
        uint32_t room_id = 0;
        uint64_t binding = 0;  // counts bindings, so a frame decoded across a release is dropped
        std::string caption;
        int32_t stream_width = 0;
        int32_t stream_height = 0;

        CellDecoder decoder;
        Picture scratch;  // link thread only

        std::mutex picture_lock;
        Picture picture;
        bool fresh = false;
        bool snapshot_wanted = false;
        bool snapshot_ready = false;
        Picture snapshot;
        std::string snapshot_caption;
    };
    bool Valid(int cell) const { return cell >= 0 && cell < cell_count(); }
    void FreeLocked(int cell);
    void Notify(Notice notice, int cell);

    const RoomSession& room_;
    std::vector<std::unique_ptr<Cell>> cells_;
    mutable std::mutex table_lock_;
    std::vector<int> bound_;  // bind order
    std::deque<int> free_;
    std::atomic<uint64_t> dropped_{0};
    std::mutex notify_lock_;
    std::function<void(Notice, int)> notify_;
};
