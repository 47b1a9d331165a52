/*
 * Shares a fixed set of video cells among the watched members, decodes incoming frames into them
 * and writes snapshots as BMP files. Binding moves a cell from free_ to bound_, and releasing
 * moves it back. ShowVideoFrame decodes outside the locks and then publishes the picture, which
 * the view fetches with TakePicture or TakeSnapshot after a notice. table_lock_ guards the
 * bindings and a cell's picture_lock its pictures; where both are needed, table_lock_ is taken
 * first. Notices go out after both are released, so the receiver may call back for the picture.
 */
#include "roomclient/panels/video/videomodel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "roomclient/room/roomsession.h"

namespace {

constexpr int32_t kSwipeLength = 20;
constexpr int32_t kSwipeWobble = 40;

void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
// Lowest byte first, as BMP headers need it: 54 becomes the bytes 54, 0, 0, 0.
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// write may take only part of the data, so the loop goes on from where it stopped. An interrupted
// call is repeated; a result of 0 counts as failure, or the loop might never end.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

// The grid has as many rows as columns. Cell 5 of 3 columns in a panel of 320 by 240 is in column
// 2, row 1: x 212, y 80, 106 wide and 80 high. The division rounds down, so 2 pixels stay unused
// at the right. Without a positive column count the cells stand below one another at a fixed size.
CellPlace CellRect(int n, int32_t columns, int32_t panel_width, int32_t panel_height) {
    if (columns > 0) {
        const int32_t w = panel_width / columns;
        const int32_t h = panel_height / columns;
        return {(n % columns) * w, (n / columns) * h, w, h};
    }
    return {0, kColumnCellHeight * n, kColumnCellWidth, kColumnCellHeight};
}

// The sideways test comes first and so wins when both would fit: (30, 35) is right, not down. (25,
// 10) is right too, while (50, 50) wobbles too far in both directions and is nothing.
CellGesture ClassifyGesture(int32_t dx, int32_t dy) {
    const int32_t ax = dx < 0 ? -dx : dx;
    const int32_t ay = dy < 0 ? -dy : dy;
    if (ax >= kSwipeLength && ay < kSwipeWobble) return dx < 0 ? CellGesture::kLeft : CellGesture::kRight;
    if (ay >= kSwipeLength && ax < kSwipeWobble) return dy < 0 ? CellGesture::kUp : CellGesture::kDown;
    return CellGesture::kNone;
}

std::string CleanNamePart(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        // char may be signed; without the cast the bytes of UTF-8 letters would be negative and
        // count as control characters.
        const auto u = static_cast<unsigned char>(c);
        const bool bad = u < 0x20 || u == 0x7F || std::strchr("\\/:*?\"<>|", c) != nullptr;
        out.push_back(bad ? '_' : c);
    }
    // ".." anywhere (a name of dots alone included) could read as a way up.
    for (size_t at = out.find(".."); at != std::string::npos; at = out.find("..", at))
        out[at] = out[at + 1] = '_';
    return out;
}

// tm_mon counts from 0, so a 2 is written as 03, and tm_year counts from 1900. The tick keeps
// apart two snapshots taken within the same second.
std::string SnapshotFileName(const std::tm& local, std::string_view caption, uint32_t tick) {
    char stamp[80];  // room for any int in every field
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d_", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return stamp + CleanNamePart(caption) + "_" + std::to_string(tick) + ".bmp";
}

bool WriteBmpFile(const std::string& path, const Picture& picture) {
    if (picture.width <= 0 || picture.height <= 0) return false;
    const uint64_t image = FrameImageSize(picture.width, picture.height, 24);
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16. The
    // picture's own stride may differ from this one.
    const size_t stride = size_t(image / uint64_t(picture.height));
    // Checked before the file is created, because the copy below reads width * 3 bytes from every
    // row of the picture.
    if (image == 0 || picture.stride < size_t(picture.width) * 3 ||
        picture.bgr.size() < picture.stride * size_t(picture.height))
        return false;
    uint8_t head[54] = {};
    head[0] = 'B';
    head[1] = 'M';
    // The pixels start after 54 bytes, the file header of 14 and the info header of 40. A picture
    // of 640 by 480 has 921600 bytes of pixels and makes a file of 921654.
    Put32(head + 2, uint32_t(image + 54));
    Put32(head + 10, 54);
    Put32(head + 14, 40);
    Put32(head + 18, uint32_t(picture.width));
    Put32(head + 22, uint32_t(picture.height));  // bottom-up
    Put16(head + 26, 1);
    Put16(head + 28, 24);
    Put32(head + 34, uint32_t(image));

    // O_EXCL makes the call fail when the name already exists, even as a link, so an existing file
    // is never overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, head, sizeof head);
    std::vector<uint8_t> row(stride, 0);
    // A positive height means that the bottom row comes first. The copy leaves the end of row
    // untouched, so the padding bytes stay zero.
    for (int32_t y = picture.height - 1; ok && y >= 0; --y) {
        std::memcpy(row.data(), picture.bgr.data() + size_t(y) * picture.stride,
                    size_t(picture.width) * 3);
        ok = WriteAll(fd, row.data(), row.size());
    }
    // close can still report a failed write, so it counts too. A file that is not complete is
    // removed, though never one that was there before.
    if (::close(fd) != 0) ok = false;
    if (!ok) ::unlink(path.c_str());
    return ok;
}

std::string SaveSnapshot(const std::string& folder, const std::tm& local, uint32_t tick,
                         std::string_view caption, const Picture& picture) {
    if (folder.empty()) return {};
    std::error_code error;
    // The error is not looked at here: if the folder is missing, opening the file fails and the
    // result is an empty path.
    std::filesystem::create_directories(folder, error);
    std::string path = folder;
    if (path.back() != '/') path.push_back('/');
    path += SnapshotFileName(local, caption, tick);
    return WriteBmpFile(path, picture) ? path : std::string();
}

// "Saved %s, 50%%" with "a.bmp" gives "Saved a.bmp, 50%". A %s without an argument left gives
// nothing, surplus arguments are ignored, and any other % is copied as it is. Inserted text is not
// searched again, so a % in a path stays.
std::string FillText(std::string_view format, std::initializer_list<std::string_view> args) {
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == '%') {
                out.push_back('%');
                ++i;
                continue;
            }
            if (format[i + 1] == 's') {
                if (next != args.end()) out.append(*next++);
                ++i;
                continue;
            }
        }
        out.push_back(format[i]);
    }
    return out;
}

VideoWallModel::VideoWallModel(const RoomSession& room, int cells) : room_(room) {
    // The vector keeps its size after construction, which is why the other methods may index it
    // before they take a lock.
    cells_.reserve(size_t(std::max(cells, 0)));
    for (int i = 0; i < cells; ++i) {
        cells_.push_back(std::make_unique<Cell>());
        free_.push_back(i);
    }
}

VideoWallModel::~VideoWallModel() = default;

void VideoWallModel::SetNotify(std::function<void(Notice, int)> notify) {
    std::lock_guard<std::mutex> g(notify_lock_);
    notify_ = std::move(notify);
}

void VideoWallModel::Notify(Notice notice, int cell) {
    // The callback runs under this lock, so once SetNotify has returned the old callback is no
    // longer running. For the same reason a callback must not bind or release cells: that would
    // notify again and block.
    std::lock_guard<std::mutex> g(notify_lock_);
    if (notify_) notify_(notice, cell);
}

int VideoWallModel::BindVideoCell(uint32_t user_id, uint32_t room_id) {
    int cell = -1;
    {
        std::lock_guard<std::mutex> g(table_lock_);
        // A member who already has a cell in this room gets the same one back, with no new notice.
        for (int b : bound_)
            if (cells_[b]->user_id == user_id && cells_[b]->room_id == room_id) return b;
        if (free_.empty()) return -1;
        cell = free_.front();
        free_.pop_front();
        Cell& c = *cells_[cell];
        c.bound = true;
        c.user_id = user_id;
        c.room_id = room_id;
        // The count changes with every bind and release, so ShowVideoFrame can see that a cell
        // changed hands even if the same member has it again.
        ++c.binding;
        bound_.push_back(cell);
    }
    Notify(Notice::kArranged, -1);
    return cell;
}

// The caller holds table_lock_. The cell goes to the back of free_ while binding takes from the
// front, so the cell that has been free longest is used next.
void VideoWallModel::FreeLocked(int cell) {
    Cell& c = *cells_[cell];
    c.bound = false;
    c.user_id = 0;
    c.room_id = 0;
    c.caption.clear();
    ++c.binding;
    bound_.erase(std::remove(bound_.begin(), bound_.end(), cell), bound_.end());
    free_.push_back(cell);
    std::lock_guard<std::mutex> p(c.picture_lock);
    // The old member's waiting picture must not appear for the next one. A snapshot already made
    // stays ready, as it carries its own caption.
    c.fresh = false;
    c.snapshot_wanted = false;
}

bool VideoWallModel::ReleaseVideoCell(uint32_t user_id, uint32_t room_id) {
    int cell = -1;
    {
        std::lock_guard<std::mutex> g(table_lock_);
        for (int b : bound_)
            if (cells_[b]->user_id == user_id && cells_[b]->room_id == room_id) cell = b;
        if (cell < 0) return false;
        FreeLocked(cell);
    }
    Notify(Notice::kReleased, cell);
    Notify(Notice::kArranged, -1);
    return true;
}

void VideoWallModel::ReleaseAllVideoCells() {
    std::vector<int> released;
    {
        std::lock_guard<std::mutex> g(table_lock_);
        // A copy, because FreeLocked removes entries from bound_ while the loop runs.
        released = bound_;
        for (int cell : released) FreeLocked(cell);
    }
    if (released.empty()) return;
    for (int cell : released) Notify(Notice::kReleased, cell);
    Notify(Notice::kArranged, -1);
}

bool VideoWallModel::ConfigureCellDecoder(int cell, uint32_t user_id, uint32_t fourcc,
                                          int32_t width, int32_t height, int32_t bits) {
    if (!Valid(cell)) return false;
    Cell& c = *cells_[cell];
    const bool ok = c.decoder.BeginCellDecoder(fourcc, width, height, bits);
    std::lock_guard<std::mutex> g(table_lock_);
    // The decoder was set up without the table lock, so the cell may belong to someone else by
    // now; its stream size is then left alone.
    if (c.user_id != user_id) return ok;
    c.stream_width = ok ? width : 0;
    c.stream_height = ok ? height : 0;
    return ok;
}

void VideoWallModel::SetVideoCaption(int cell, std::string text) {
    if (!Valid(cell)) return;
    std::lock_guard<std::mutex> g(table_lock_);
    cells_[cell]->caption = std::move(text);
}

bool VideoWallModel::AttachUserVideo(uint32_t op, uint32_t user_id, const proto::MemberInfo* info) {
    const uint32_t room_id = room_.OwnRoomId();
    // op 1 releases the cell and succeeds even if the member had none; op 0 binds one and needs
    // the member's record. Other values are refused.
    if (op == 1) {
        ReleaseVideoCell(user_id, room_id);
        return true;
    }
    if (op != 0 || !info) return false;
    const int cell = BindVideoCell(user_id, room_id);
    if (cell < 0) return false;
    SetVideoCaption(cell, std::string(info->Name()));
    // The result is not used: a member whose decoder could not be set up keeps the cell, and true
    // only says that there was one.
    ConfigureCellDecoder(cell, user_id, info->video_fourcc, info->video_width, info->video_height,
                         info->video_bits);
    return true;
}

void VideoWallModel::ShowVideoFrame(const proto::VideoFrame& frame) {
    int cell = -1;
    uint64_t binding = 0;
    {
        std::lock_guard<std::mutex> g(table_lock_);
        for (int b : bound_)
            if (cells_[b]->user_id == frame.sender && cells_[b]->room_id == frame.room_id) {
                cell = b;
                // Remembered so that the check after decoding can tell whether the cell still has
                // the same binding.
                binding = cells_[b]->binding;
            }
    }
    if (cell < 0) {
        dropped_.fetch_add(1);
        return;
    }
    Cell& c = *cells_[cell];
    // Decoding is slow, so it runs without the table lock and into scratch, which the view does
    // not see.
    if (!c.decoder.Decode(frame, c.scratch)) {
        dropped_.fetch_add(1);
        return;
    }
    bool snapshot = false;
    {
        std::lock_guard<std::mutex> g(table_lock_);
        // Released (and perhaps bound anew) while the frame was decoded: not this cell's.
        if (c.binding != binding) {
            dropped_.fetch_add(1);
            return;
        }
        std::lock_guard<std::mutex> p(c.picture_lock);
        if (c.snapshot_wanted) {
            c.snapshot_wanted = false;
            // Copied before the swap below gives scratch away, together with the caption of this
            // moment, so that a later release cannot change it.
            c.snapshot = c.scratch;
            c.snapshot_caption = c.caption;
            c.snapshot_ready = snapshot = true;
        }
        // The swap publishes the picture without copying and leaves the old buffer for the next
        // frame to reuse.
        std::swap(c.picture, c.scratch);
        c.fresh = true;
    }
    Notify(Notice::kPicture, cell);
    if (snapshot) Notify(Notice::kSnapshot, cell);
}

std::vector<int> VideoWallModel::Arrangement() const {
    std::lock_guard<std::mutex> g(table_lock_);
    // Bound cells come first in the order they were bound, then the free ones. With four cells,
    // binding 0 and 1 and then releasing 0 gives 1, 2, 3, 0.
    std::vector<int> order(bound_);
    order.insert(order.end(), free_.begin(), free_.end());
    return order;
}

VideoWallModel::CellState VideoWallModel::State(int cell) const {
    CellState s;
    if (!Valid(cell)) return s;
    const Cell& c = *cells_[cell];
    {
        std::lock_guard<std::mutex> g(table_lock_);
        s.bound = c.bound;
        s.user_id = c.user_id;
        s.room_id = c.room_id;
        s.caption = c.caption;
    }
    s.decoder = c.decoder.configured();
    return s;
}

bool VideoWallModel::IsBound(int cell) const {
    if (!Valid(cell)) return false;
    std::lock_guard<std::mutex> g(table_lock_);
    return cells_[cell]->bound;
}

int VideoWallModel::CellOf(uint32_t user_id, uint32_t room_id) const {
    std::lock_guard<std::mutex> g(table_lock_);
    for (int b : bound_)
        if (cells_[b]->user_id == user_id && cells_[b]->room_id == room_id) return b;
    return -1;
}

bool VideoWallModel::TakePicture(int cell, Picture& out) {
    if (!Valid(cell)) return false;
    Cell& c = *cells_[cell];
    std::lock_guard<std::mutex> p(c.picture_lock);
    if (!c.fresh) return false;
    // The caller's old buffer goes back into the cell to be reused. A second call before the next
    // frame returns false and leaves out as it was.
    std::swap(out, c.picture);
    c.fresh = false;
    return true;
}

void VideoWallModel::StreamSize(int cell, int32_t* width, int32_t* height) const {
    *width = *height = 0;
    if (!Valid(cell)) return;
    std::lock_guard<std::mutex> g(table_lock_);
    *width = cells_[cell]->stream_width;
    *height = cells_[cell]->stream_height;
}

bool VideoWallModel::RequestSnapshot(int cell) {
    if (!Valid(cell)) return false;
    Cell& c = *cells_[cell];
    // The request is met by the next decoded frame, and without a decoder none would come.
    if (!c.decoder.configured()) return false;
    std::lock_guard<std::mutex> p(c.picture_lock);
    c.snapshot_wanted = true;
    return true;
}

bool VideoWallModel::TakeSnapshot(int cell, Picture& out, std::string& caption) {
    if (!Valid(cell)) return false;
    Cell& c = *cells_[cell];
    std::lock_guard<std::mutex> p(c.picture_lock);
    if (!c.snapshot_ready) return false;
    // A snapshot is handed out once; its caption is moved out with it.
    c.snapshot_ready = false;
    std::swap(out, c.snapshot);
    caption = std::move(c.snapshot_caption);
    return true;
}
