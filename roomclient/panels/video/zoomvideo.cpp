/*
 * Shows one video enlarged: ShowPicture keeps a copy of the picture it is handed and paintEvent
 * stretches it below the tool band. The level is an index into ZoomSizes; the buttons, a double
 * click and Escape change it, ApplyLevel turns it into a size and position, and a resize places
 * the labels and buttons anew. Closing is only a request passed to the owner's callback.
 * DismissZoom serves the owner's side: it empties the pointer, hides the window and leaves the
 * deletion to the event loop.
 */
#include "roomclient/panels/video/zoomvideo.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include "roomclient/controlid.h"
#include "roomclient/controls/lxstatic.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/roomsettings.h"
#include "roomclient/skin/colortext.h"
#include "roomclient/skin/imagecache.h"

namespace {

constexpr int32_t kMinWidth = 182;
constexpr int32_t kMinHeight = 163;

// The screen's full geometry, not the part left free by the desktop's bars, because the last level
// has to cover it all. With no screen to ask, 1024 by 768 is assumed.
QRect ScreenRect(const QWidget* w) {
    const QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 1024, 768);
}

}  // namespace

// Keeps a reference to the context, not a copy, so the context must outlive the window.
CZoomVideo::CZoomVideo(const RoomContext& context, std::function<void()> on_close)
    : QWidget(nullptr, Qt::Window), context_(context), on_close_(std::move(on_close)) {
    setObjectName("CZoomVideo");
    setProperty("dialogId", kDialogId);
    setMinimumSize(kMinWidth, kMinHeight);
    if (context_.pictures) {
        AttachSkinBitmap(context_.pictures->Find("videoback.bmp"), back_);
        AttachSkinBitmap(context_.pictures->Find("videotool.bmp"), tool_);
    }
    const ColorRef text = context_.colours ? context_.colours->vtext_color : 0xFFFFFF;
    caption_ = new ClxStatic(this);
    flow_ = new ClxStatic(this);
    SetControlId(caption_, kCaptionId);
    SetControlId(flow_, kFlowId);
    for (ClxStatic* label : {caption_, flow_}) {
        label->SetTransparent(true);
        label->SetTextColor(text);
    }
    flow_->hide();

    for (int id : {kSmallerId, kLargerId, kCloseId}) {
        auto* button = new QPushButton(this);
        SetControlId(button, id);
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QPushButton::clicked, this, [this, id] {
            if (id == kSmallerId) OnZoomOut();
            else if (id == kLargerId) OnZoomIn();
            else RequestClose();
        });
    }
    buttons_.owner = this;
    buttons_.folder = context_.skin_folder;
    buttons_.texts = context_.skin_texts;
    buttons_.cache = context_.pictures;
    LoadSkinButtons(context_.skin_folder + "/vzoom.txt", buttons_);

    // ApplyLevel ends in LayoutZoomWindow, which returns at once while initialised_ is false; the
    // call after the flag is set makes the first real placement.
    level_ = 0;
    ApplyLevel();
    initialised_ = true;
    LayoutZoomWindow(width());
}

CZoomVideo::~CZoomVideo() = default;

// The flow label is placed from the caption's width, so the caption is fitted to its new text
// before the layout runs.
void CZoomVideo::SetTextAndRepaint(const std::string& text) {
    caption_->setText(QString::fromStdString(text));
    caption_->adjustSize();
    LayoutZoomWindow(width());
}

void CZoomVideo::ShowPicture(const Picture& picture) {
    // A picture without area is dropped and the last one stays on show.
    if (picture.width <= 0 || picture.height <= 0) return;
    // A deep copy: the owner reuses its picture's storage for the next frame.
    image_ = QImage(picture.bgr.data(), picture.width, picture.height,
                    static_cast<qsizetype>(picture.stride), QImage::Format_BGR888)
                 .copy();
    update(VideoArea());
}

QRect CZoomVideo::VideoArea() const {
    return QRect(0, tool_.height, width(), std::max(height() - tool_.height, 0));
}

void CZoomVideo::ApplyLevel() {
    const ZoomSize size = ZoomSizes[level_];
    if (size.width == 0) {
        setGeometry(ScreenRect(this));
    } else {
        // The tool band is added on top of the level's height, so the video area itself gets the
        // listed size: level 0 leaves 320 by 240 for the picture.
        resize(size.width, size.height + tool_.height);
        // Centred on the screen.
        const QRect screen = ScreenRect(this);
        move(screen.x() + (screen.width() - width()) / 2,
             screen.y() + (screen.height() - height()) / 2);
    }
    LayoutZoomWindow(width());
}

void CZoomVideo::OnZoomIn() {
    if (level_ >= kZoomLevels - 1) return;
    ++level_;
    ApplyLevel();
}

void CZoomVideo::OnZoomOut() {
    if (level_ <= 0) return;
    --level_;
    ApplyLevel();
}

void CZoomVideo::ReloadTexts() {
    const int language = context_.language ? context_.language() : 0;
    for (int i = 0; i < buttons_.Count(); ++i) ReloadSkinButton(i, buttons_, language);
}

void CZoomVideo::LayoutZoomWindow(int w) {
    if (!initialised_) return;
    caption_->move(10, 2);
    flow_->move(10 + caption_->width() + 12, 2);
    const int count = buttons_.Count();
    for (int slot = 0; slot < std::min(count, 3); ++slot) {
        const SkinButton& b = buttons_.buttons[static_cast<size_t>(slot)];
        const int bw = b.width;
        // The three buttons sit side by side, half a button from the right edge: with w = 320 and
        // bw = 20 they start at 250, 270 and 290.
        const int x = slot == 0 ? w - 4 * bw + bw / 2 : slot == 1 ? w - 3 * bw + bw / 2
                                                                  : w - bw - bw / 2;
        MoveSkinButton(slot, buttons_, x, 4, bw, b.height);
    }
    update();
}

void CZoomVideo::RequestClose() {
    if (on_close_) on_close_();
}

void CZoomVideo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (tool_.width > 0 && tool_.height > 0)
        DrawSkinBitmap(QRect(0, 0, width(), tool_.height), tool_, painter);
    const QRect area = VideoArea();
    if (!image_.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(area, image_);
    } else if (back_.width > 0 && back_.height > 0) {
        DrawSkinBitmap(area, back_, painter);
    } else {
        painter.fillRect(area, Qt::black);
    }
}

void CZoomVideo::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayoutZoomWindow(width());
}

void CZoomVideo::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return;
        case Qt::Key_Escape:
            // Escape first leaves the full screen for 800 by 600; at a smaller level it asks for
            // the close.
            if (level_ == kZoomLevels - 1) OnZoomOut();
            else RequestClose();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void CZoomVideo::mousePressEvent(QMouseEvent* event) {
    // Keeps the cursor's offset from the window's corner: a press at (130, 110) on a window at
    // (100, 100) stores (30, 10), and a move to (150, 120) then puts the window at (120, 110).
    if (event->button() == Qt::LeftButton) drag_from_ = event->globalPosition().toPoint() - pos();
}

void CZoomVideo::mouseMoveEvent(QMouseEvent* event) {
    // Dragged by its picture, as by a caption.
    if ((event->buttons() & Qt::LeftButton) && level_ < kZoomLevels - 1)
        move(event->globalPosition().toPoint() - drag_from_);
}

void CZoomVideo::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (level_ == kZoomLevels - 1) {
        OnZoomOut();
    } else {
        // Set to the level before the last, so that OnZoomIn reaches the full screen from whatever
        // size was shown. The old level is not remembered.
        level_ = 3;
        OnZoomIn();
    }
}

void CZoomVideo::closeEvent(QCloseEvent* event) {
    // The owner closes the window; a close from the desktop asks it to.
    event->ignore();
    RequestClose();
}

bool DismissZoom(QPointer<CZoomVideo>& zoom) {
    if (!zoom) return false;
    CZoomVideo* window = zoom.data();
    zoom.clear();
    window->hide();
    window->deleteLater();
    return true;
}
