/*
 * Draws the video wall and its cells and turns clicks, swipes and the model's notices into window
 * changes. A notice raised on another thread is posted to the wall as a message; the wall's
 * handler then has the cell fetch its picture, saves a snapshot, clears a freed cell or lays the
 * cells out again. A fetched picture goes to the cell's zoom window while one is open, otherwise
 * to the cell's own painting. Closing a cell only posts a request to the parent window, and the
 * cell is cleared when the model reports the release. The wall must be destroyed before the model,
 * because its destructor still calls it.
 */
#include "roomclient/panels/video/videopanel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <chrono>
#include <ctime>

#include "platform/qt/uipost.h"
#include "roomclient/controlid.h"
#include "roomclient/controls/lxstatic.h"
#include "roomclient/qtcolour.h"
#include "roomclient/room/roomservices.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/roommessages.h"
#include "roomclient/roomsettings.h"
#include "roomclient/skin/imagecache.h"

namespace {

// Posted from the model's notices to the wall: wparam the notice, lparam the cell.
constexpr int kVideoNotice = 0x7A01;

// The strip keeps its bitmap's height over the full width and the back fills what is left, clamped
// to zero when the widget is lower than the strip. With a strip height of 0 the back starts at the
// top edge.
void DrawStripAndBack(QPainter& painter, const QRect& all, const SkinBitmap& tool,
                      const SkinBitmap& back) {
    const int strip = tool.height;
    if (tool.width > 0 && tool.height > 0) {
        const QRect r(0, 0, all.width(), strip);
        if (tool.transparent) DrawSkinBitmap(r, tool, painter, tool.key);
        else DrawSkinBitmap(r, tool, painter);
    }
    if (back.width > 0 && back.height > 0) {
        const QRect r(0, strip, all.width(), std::max(all.height() - strip, 0));
        if (back.transparent) DrawSkinBitmap(r, back, painter, back.key);
        else DrawSkinBitmap(r, back, painter);
    }
}

// Milliseconds of a clock that never runs backwards, cut to 32 bits, so the value wraps after
// about 49.7 days. It only goes into snapshot file names.
uint32_t TickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// ---- a cell

CVideoItem::CVideoItem(CVideo& wall, VideoWallModel& model, int cell, const RoomContext& context)
    : QWidget(&wall), wall_(wall), model_(model), cell_(cell), context_(context) {
    setObjectName("CVideoItem");
    setProperty("dialogId", kDialogId);
    if (context_.pictures) {
        AttachSkinBitmap(context_.pictures->Find("videoback.bmp"), back_);
        AttachSkinBitmap(context_.pictures->Find("videotool.bmp"), tool_);
    }
    const ColorRef text = context_.colours ? context_.colours->vtext_color : 0xFFFFFF;
    caption_ = new ClxStatic(this);
    flow_ = new ClxStatic(this);
    SetControlId(caption_, kCaptionId);
    SetControlId(flow_, kFlowId);
    // The labels let the mouse through, so a swipe or double click that starts on one still
    // reaches the cell.
    for (ClxStatic* label : {caption_, flow_}) {
        label->SetTransparent(true);
        label->SetTextColor(text);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    for (int id : {kZoomId, kCloseId, kSnapshotId}) {
        auto* button = new QPushButton(this);
        SetControlId(button, id);
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
    }
    // The set needs its owner, folder, texts and cache before the load, which is handed nothing
    // else but the description file.
    buttons_.owner = this;
    buttons_.folder = context_.skin_folder;
    buttons_.texts = context_.skin_texts;
    buttons_.cache = context_.pictures;
    LoadSkinButtons(context_.skin_folder + "/vitem.txt", buttons_);
    // Set last: until then PlaceControls returns at once, so an early resize cannot touch labels
    // that are still null.
    initialised_ = true;
}

CVideoItem::~CVideoItem() {
    // The zoom window is created without being given the cell as parent, so the cell deletes it.
    // The guarded pointer is null if the window has already gone, and deleting null does nothing.
    delete zoom_.data();
}

// The label is fitted to its text before the controls are placed, because the flow label's
// position depends on the caption's width.
void CVideoItem::SetVideoCaption(const std::string& text) {
    caption_->setText(QString::fromStdString(text));
    caption_->adjustSize();
    PlaceControls();
    if (zoom_) zoom_->SetTextAndRepaint(text);
}

std::string CVideoItem::Caption() const {
    return caption_->text().toStdString();
}

QRect CVideoItem::VideoArea() const {
    return QRect(0, tool_.height, width(), std::max(height() - tool_.height, 0));
}

void CVideoItem::ShowNewPicture() {
    // Several notices may be queued for one cell; the first fetches the newest picture and the
    // later ones find nothing new and stop here.
    if (!model_.TakePicture(cell_, picture_)) return;
    has_picture_ = true;
    if (zoom_) {
        zoom_->ShowPicture(picture_);
        return;
    }
    update(VideoArea());
}

// Only the flag is cleared. The pixel storage stays for the next fetch, and painting ignores it
// meanwhile.
void CVideoItem::ForgetPicture() {
    has_picture_ = false;
    update();
}

void CVideoItem::OnCommand(int id) {
    switch (id) {
        case kZoomId:
            ToggleZoom();
            break;
        case kCloseId: {
            // With the zoom open, the first click only closes it; a second click asks the room to
            // stop watching the member. On a free cell nothing is sent.
            if (zoom_) {
                CloseZoom();
                break;
            }
            const VideoWallModel::CellState state = model_.State(cell_);
            if (state.bound) wall_.OnCellClose(state.user_id);
            break;
        }
        case kSnapshotId:
            // This only places the request. The file is written later, when the snapshot notice
            // reaches the wall; without a decoder nothing follows.
            model_.RequestSnapshot(cell_);
            break;
        default:
            break;
    }
}

void CVideoItem::ToggleZoom() {
    if (zoom_) {
        CloseZoom();
        return;
    }
    // Checked after the closing branch, so an open zoom can be closed even when the decoder has
    // gone.
    if (!model_.State(cell_).decoder) return;
    zoom_ = new CZoomVideo(context_, [this] { CloseZoom(); });
    zoom_->show();
    zoom_->SetTextAndRepaint(Caption().substr(0, 260));
    // Shows the last picture at once instead of leaving the zoom empty until the next frame; the
    // update below then removes it from the cell.
    if (has_picture_) zoom_->ShowPicture(picture_);
    update();
}

void CVideoItem::CloseZoom() {
    // Also reached with no zoom open, from the release notice. The repaint brings the picture back
    // into the cell.
    if (DismissZoom(zoom_)) update();
}

void CVideoItem::ReloadCellTexts() {
    const int language = context_.language ? context_.language() : 0;
    for (int i = 0; i < buttons_.Count(); ++i) ReloadSkinButton(i, buttons_, language);
    if (zoom_) zoom_->ReloadTexts();
}

void CVideoItem::PlaceControls() {
    if (!initialised_) return;
    caption_->move(10, 2);
    flow_->move(10 + caption_->width() + 12, 2);
    const int w = width();
    // Slots count from the right edge in button widths. In a cell 182 wide with buttons 20 wide,
    // slot 0 lands at 132, slot 1 at 152 and slot 2 at 102: the first two touch, and the third
    // stands half a button to their left.
    for (int slot = 0; slot < std::min(buttons_.Count(), 3); ++slot) {
        const SkinButton& b = buttons_.buttons[static_cast<size_t>(slot)];
        const int bw = b.width;
        const int x = slot == 0 ? w - 3 * bw + bw / 2 : slot == 1 ? w - bw - bw / 2 : w - 4 * bw;
        MoveSkinButton(slot, buttons_, x, 4, bw, b.height);
    }
    update();
}

void CVideoItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawStripAndBack(painter, rect(), tool_, back_);
    // Painting never waits for a frame being decoded (the decoder's lock).
    if (!has_picture_ || zoom_ || !model_.IsBound(cell_)) {
        unscaled_ = false;
        return;
    }
    const QRect area = VideoArea();
    // The image wraps the cell's buffer without copying it, so picture_ must not change before
    // drawing ends. Fetching and painting share the user-interface thread, which ensures that. The
    // stride is passed because rows may be longer than their pixels.
    const QImage image(picture_.bgr.data(), picture_.width, picture_.height,
                       static_cast<qsizetype>(picture_.stride), QImage::Format_BGR888);
    int32_t sw = 0, sh = 0;
    model_.StreamSize(cell_, &sw, &sh);
    // Compares the area below the strip with the announced stream size. On a match the picture is
    // drawn pixel for pixel, otherwise it is stretched to fill the area without keeping its
    // proportions.
    unscaled_ = area.width() == sw && area.height() == sh;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (unscaled_) painter.drawImage(area.topLeft(), image);
    else painter.drawImage(area, image);
}

void CVideoItem::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceControls();
}

void CVideoItem::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) press_ = event->position().toPoint();
}

void CVideoItem::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint d = event->position().toPoint() - press_;
    const CellGesture gesture = ClassifyGesture(d.x(), d.y());
    if (gesture != CellGesture::kNone) wall_.OnCellGesture(gesture);
}

void CVideoItem::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && event->position().y() >= tool_.height) ToggleZoom();
}

void CVideoItem::keyPressEvent(QKeyEvent* event) {
    // Returning without the base call leaves the event accepted, so these keys go no further; the
    // base class would pass them on to the parent.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Escape)
        return;
    QWidget::keyPressEvent(event);
}

// ---- the wall

CVideo::CVideo(QWidget* parent, VideoWallModel& model, const RoomContext& context,
               RoomServices& services)
    : QWidget(parent), model_(model), context_(context), services_(services) {
    setObjectName("CVideo");
    setProperty("dialogId", kDialogId);
    if (context_.colours) {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, ToQColor(context_.colours->vback_color));
        setPalette(palette);
        setAutoFillBackground(true);
    }
    free_caption_ = context_.Text("kpc_msg_58");
    snapshot_folder_ =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    // Widgets are added in model order, so an index in cells_ is also the model's cell number,
    // which Cell() relies on.
    for (int i = 0; i < model_.cell_count(); ++i) {
        auto* cell = new CVideoItem(*this, model_, i, context_);
        cell->SetVideoCaption(free_caption_);
        cell->show();
        cells_.push_back(cell);
    }
    ArrangeVideoCells();
    // Installed after the cells exist. The callback may run on the link's thread, so it only posts
    // and touches no widget.
    model_.SetNotify([this](VideoWallModel::Notice notice, int cell) {
        PostToUi(this, kVideoNotice, static_cast<intptr_t>(notice), cell);
    });
}

CVideo::~CVideo() {
    // No notice may be posted to the wall from here on.
    model_.SetNotify(nullptr);
}

CVideoItem* CVideo::Cell(int cell) const {
    return cell >= 0 && cell < static_cast<int>(cells_.size()) ? cells_[size_t(cell)] : nullptr;
}

void CVideo::SetColumns(int32_t columns) {
    columns_ = columns;
    ArrangeVideoCells();
}

void CVideo::ArrangeVideoCells() {
    const std::vector<int> order = model_.Arrangement();
    // n is the place and order[n] the cell shown there. If the order starts 4, 0, then cell 4
    // takes the first place and cell 0 the second.
    for (size_t n = 0; n < order.size(); ++n) {
        CVideoItem* cell = Cell(order[n]);
        if (!cell) continue;
        const CellPlace p = CellRect(static_cast<int>(n), columns_, width(), height());
        cell->setGeometry(p.x, p.y, p.width, p.height);
    }
    update();
}

void CVideo::ReloadVideoTexts() {
    free_caption_ = context_.Text("kpc_msg_58");
    for (CVideoItem* cell : cells_) {
        cell->ReloadCellTexts();
        // Bound cells keep their member's name; only free ones show the translated text.
        if (!model_.IsBound(cell->cell())) cell->SetVideoCaption(free_caption_);
    }
}

bool CVideo::AttachUserVideo(uint32_t op, uint32_t user_id, const proto::MemberInfo* info) {
    if (!model_.AttachUserVideo(op, user_id, info)) return false;
    if (op == 0) {
        // The model does not return which cell it bound, so it is looked up by member. For op 1
        // the caption is reset by the release notice instead.
        for (CVideoItem* cell : cells_) {
            const VideoWallModel::CellState s = model_.State(cell->cell());
            if (s.bound && s.user_id == user_id) cell->SetVideoCaption(s.caption);
        }
    }
    ArrangeVideoCells();
    return true;
}

void CVideo::OnCellGesture(CellGesture gesture) {
    // A left swipe in the column shows the wall in the centre as a 2 x 2 grid.
    if (gesture != CellGesture::kLeft || columns_ != 0) return;
    services_.SetViewPage(1);
}

void CVideo::OnCellClose(uint32_t user_id) {
    // The room window stops watching the member.
    if (QWidget* window = parentWidget()) PostToUi(window, WM_USER_COMMAND, user_id, 0);
}

bool CVideo::event(QEvent* e) {
    if (e->type() == UiMessageEvent::EventType()) {
        auto* message = static_cast<UiMessageEvent*>(e);
        // Messages with another id are swallowed too, since true is returned for each posted
        // message.
        if (message->id() == kVideoNotice)
            OnNotice(static_cast<int>(message->wparam()), static_cast<int>(message->lparam()));
        return true;
    }
    return QWidget::event(e);
}

void CVideo::OnNotice(int notice, int cell) {
    switch (static_cast<VideoWallModel::Notice>(notice)) {
        case VideoWallModel::Notice::kPicture:
            if (CVideoItem* item = Cell(cell)) item->ShowNewPicture();
            break;
        case VideoWallModel::Notice::kSnapshot:
            SaveSnapshot(cell);
            break;
        case VideoWallModel::Notice::kReleased:
            if (CVideoItem* item = Cell(cell)) {
                item->CloseZoom();
                // The notice is queued, so the cell may already be bound again when it arrives. If
                // member A leaves and B takes the cell first, B's caption and picture must stay.
                if (!model_.IsBound(cell)) {
                    item->SetVideoCaption(free_caption_);
                    item->ForgetPicture();
                }
            }
            break;
        case VideoWallModel::Notice::kArranged:
            ArrangeVideoCells();
            break;
    }
}

void CVideo::SaveSnapshot(int cell) {
    Picture picture;
    std::string caption;
    if (!model_.TakeSnapshot(cell, picture, caption)) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The leading :: selects the free function; without it the name would resolve to this method,
    // which takes only a cell number.
    const std::string path =
        ::SaveSnapshot(snapshot_folder_, local, TickCount(), caption, picture);
    // A snapshot that was not written shows no line.
    if (path.empty()) return;
    // The first %s of the text receives the caption and the second the full path.
    const std::string line = FillText(context_.Text("kpc_fmt_capture_2"), {caption, path});
    services_.AddSystemMessage(line);
}

void CVideo::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ArrangeVideoCells();
}

void CVideo::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Escape)
        return;
    QWidget::keyPressEvent(event);
}
