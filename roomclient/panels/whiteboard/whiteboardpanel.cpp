/*
 * Shows the whiteboard model and feeds it the mouse. Finished shapes live in picture_, an
 * off-screen image that paintEvent copies to the screen; a new shape is painted on top of it,
 * while undo, clear and resizing rebuild it from the model's list. The pencil draws into the image
 * during the drag, but the rubber band of the other figures is painted only on the widget. Text is
 * typed in a child box and reaches the model when Enter is pressed or the text tool is clicked
 * again.
 */
#include "roomclient/panels/whiteboard/whiteboardpanel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include "platform/qt/uipost.h"
#include "roomclient/panels/whiteboard/boardkeys.h"
#include "roomclient/panels/whiteboard/boardpaint.h"
#include "roomclient/panels/whiteboard/wbtextindlg.h"
#include "roomclient/qtcolour.h"
#include "roomclient/roommessages.h"

namespace {

BoardPoint ToBoard(QPoint p) {
    return {p.x(), p.y()};
}

QPoint ToQPoint(BoardPoint p) {
    return {p.x, p.y};
}

// The pencil cursor of the pencil and text tools: 32 x 32, its tip at (12, 24).
QCursor PencilCursor() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF tip(12, 24);
    const QPointF body[] = {tip, {15, 17}, {25, 7}, {29, 11}, {19, 21}};
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(QColor(255, 220, 120));
    p.drawPolygon(body, 5);
    p.setBrush(Qt::black);
    const QPointF lead[] = {tip, {13.5, 20.5}, {15.5, 22.5}};
    p.drawPolygon(lead, 3);
    // Painting has to end before the pixmap is handed to the cursor.
    p.end();
    return QCursor(pixmap, 12, 24);
}

}  // namespace

CWhiteBoard::CWhiteBoard(QWidget* parent, WhiteboardModel& model,
                         const WhiteboardContext& context)
    : QWidget(parent), model_(model), context_(context) {
    setObjectName("CWhiteBoard");
    // paintEvent covers the widget with picture_, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves count while a drag is open, also when its button went up outside the board.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    const std::string face = DefaultBoardFace(context_.chinese_prc);
    // The face goes to both: the model stamps it on stored text, the box shows it while typing.
    model_.SetFace(face);
    text_box_ = new CWBTextInDlg(this, context_.board_colour, face);
    model_.on_change = [this](BoardChange c) { OnModelChange(c); };
    // Gives picture_ its first content, including shapes the model already holds, so that a later
    // change has an image to paint on.
    Redraw();
    UpdateCursor();
}

CWhiteBoard::~CWhiteBoard() {
    // The model is only referenced and may live on; its callback captures this and must not be
    // called after the widget is gone.
    model_.on_change = nullptr;
}

// ---------------------------------------------------------------------------------------------
// WBControlInterface

bool CWhiteBoard::SetTool(int32_t tool) {
    // A refused number leaves an open text box and the cursor as they were.
    if (!model_.SetTool(tool)) return false;
    text_box_->hide();
    UpdateCursor();
    update();
    return true;
}

bool CWhiteBoard::SetPenWidth(int32_t width) {
    return model_.SetPenWidth(width);
}

bool CWhiteBoard::SetColorIndex(int32_t index) {
    return model_.SetColorIndex(index);
}

bool CWhiteBoard::Undo(bool send) {
    return model_.Undo(send);
}

bool CWhiteBoard::Clear(bool send) {
    return model_.Clear(send);
}

void CWhiteBoard::SetFontFace(const std::string& face) {
    model_.SetFace(face);
    text_box_->SetTextBoxFace(face);
}

void CWhiteBoard::SetFontSize(int32_t size) {
    if (size < kBoardMinFontSize || size > kBoardMaxFontSize) return;
    // The size is kept in the text box alone; the model receives it with the text in
    // CommitBoardText.
    text_box_->SetFontSize(size);
}

void CWhiteBoard::SetBold(bool on) {
    // As with the face, the model and the box each keep the style, and both must change or the
    // stored text would differ from the typed one.
    model_.SetStyleBit(proto::kBoardBold, on);
    text_box_->SetStyleBit(proto::kBoardBold, on);
}

void CWhiteBoard::SetItalic(bool on) {
    model_.SetStyleBit(proto::kBoardItalic, on);
    text_box_->SetStyleBit(proto::kBoardItalic, on);
}

void CWhiteBoard::SetUnderline(bool on) {
    model_.SetStyleBit(proto::kBoardUnderline, on);
    text_box_->SetStyleBit(proto::kBoardUnderline, on);
}

void CWhiteBoard::SetTextColor(ColorRef colour) {
    text_box_->SetTextColor(colour);
}

bool CWhiteBoard::IsEmpty() const {
    return model_.IsEmpty();
}

// ---------------------------------------------------------------------------------------------

void CWhiteBoard::ApplyWhiteboardOp(const proto::WhiteboardOp& op) {
    model_.Apply(op);
}

void CWhiteBoard::ApplyWhiteboardOp(std::span<const uint8_t> body) {
    model_.Apply(body);
}

void CWhiteBoard::CommitBoardText() {
    // Hiding does not clear the box, so its text can still be read below. If it is empty, the
    // model refuses it and the box has simply closed.
    text_box_->hide();
    model_.CommitText(ToBoard(text_point_), text_box_->Text(), text_box_->FontSize());
}

void CWhiteBoard::OnTextToolClick(QPoint at) {
    // With the box open, a click only commits its text, at the point where the box was opened; it
    // takes a further click to open the box elsewhere.
    if (text_box_->isVisible()) {
        CommitBoardText();
        return;
    }
    text_box_->move(at);
    text_box_->show();
    text_box_->raise();
    // Kept for the commit, which may come long after this click.
    text_point_ = at;
}

void CWhiteBoard::OnModelChange(BoardChange change) {
    // One new shape lies on top of all others and can be added to the existing image; a removed
    // one uncovers what was below, which needs a full rebuild.
    if (change == BoardChange::kAdded && !model_.Shapes().empty()) {
        QPainter p(&picture_);
        DrawShape(p, model_.Shapes().back());
    } else {
        Redraw();
    }
    update();
}

void CWhiteBoard::Redraw() {
    const qreal ratio = devicePixelRatioF();
    // The image is sized in device pixels: a 200 x 100 widget at ratio 1.5 gets 300 x 150. With
    // the ratio set on the image, painting still uses widget coordinates.
    QImage image(size() * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    QPainter p(&image);
    DrawBoard(p, size(), context_.board_colour, model_.Shapes());
    // The painter must release the image before it is moved away.
    p.end();
    picture_ = std::move(image);
}

void CWhiteBoard::UpdateCursor() {
    switch (model_.Tool()) {
        case BoardTool::kPencil:
        case BoardTool::kText:
            setCursor(PencilCursor());
            break;
        case BoardTool::kLine:
        case BoardTool::kRect:
        case BoardTool::kCircle:
            setCursor(Qt::CrossCursor);
            break;
        default:
            unsetCursor();
    }
}

// ---------------------------------------------------------------------------------------------
// Window events

bool CWhiteBoard::event(QEvent* event) {
    if (event->type() == UiMessageEvent::EventType()) {
        if (static_cast<UiMessageEvent*>(event)->id() == WM_COMMIT_BOARD_TEXT) CommitBoardText();
        // Every posted message of this kind ends here, whatever its id, and does not reach
        // QWidget.
        return true;
    }
    return QWidget::event(event);
}

void CWhiteBoard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The band below is drawn after this copy and never into picture_, so the next repaint removes
    // it without a trace.
    p.drawImage(0, 0, picture_);
    if (!model_.Dragging()) return;
    const BoardTool tool = model_.Tool();
    if (tool != BoardTool::kLine && tool != BoardTool::kRect && tool != BoardTool::kCircle)
        return;
    // The rubber band inverts what lies under it.
    p.setCompositionMode(QPainter::RasterOp_NotDestination);
    QPen pen(Qt::black, model_.PenWidth());
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPoint a = ToQPoint(model_.DragStart());
    const QPoint b = ToQPoint(model_.DragCurrent());
    if (tool == BoardTool::kLine) {
        p.drawLine(a, b);
    } else if (tool == BoardTool::kRect) {
        // A drag up or to the left gives a negative width or height; normalized swaps the corners.
        p.drawRect(QRect(a, b).normalized());
    } else {
        // The same function yields the stored radius, so the band has the size the circle will
        // have for the same end point.
        const int r = WhiteboardModel::Radius(model_.DragStart(), model_.DragCurrent());
        p.drawEllipse(a, r, r);
    }
}

void CWhiteBoard::resizeEvent(QResizeEvent*) {
    // picture_ has to match the widget's size, and the shapes are redrawn from the list at their
    // unchanged coordinates.
    Redraw();
}

void CWhiteBoard::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    model_.Press(ToBoard(event->position().toPoint()));
}

// The board does not hold on to the mouse: what happens outside it does not reach it.
void CWhiteBoard::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // Moves outside are dropped, so the drag's current point stays at the last one seen inside.
    if (!rect().contains(at)) return;
    MoveEffect effect = model_.Move(ToBoard(at));
    if (effect.kind == MoveEffect::kSegment) {
        // The stroke joins the model's list only when it is finished, so until then its segments
        // are painted into the image here.
        QPainter p(&picture_);
        DrawBoardLine(p, model_.Colour(), model_.PenWidth(), ToQPoint(effect.from),
                      ToQPoint(effect.to));
        // The pen reaches beyond the line between the points by half its width; a pen of 5 gives a
        // margin of 6, which covers that and the rounded ends.
        const int margin = model_.PenWidth() + 1;
        update(QRect(ToQPoint(effect.from), ToQPoint(effect.to))
                   .normalized()
                   .adjusted(-margin, -margin, margin, margin));
    } else if (effect.kind == MoveEffect::kRubberBand) {
        update();
    }
}

void CWhiteBoard::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // A release outside does not reach the model, so the drag stays open and goes on when the
    // mouse comes back.
    if (event->button() != Qt::LeftButton || !rect().contains(at)) return;
    ReleaseEffect effect = model_.Release(ToBoard(at));
    if (effect == ReleaseEffect::kTextClick) OnTextToolClick(at);
    // Repaints without the rubber band, now that the drag is closed.
    update();
}

// The second press of a double click begins no drag, so its release finishes nothing.
void CWhiteBoard::mouseDoubleClickEvent(QMouseEvent*) {}

void CWhiteBoard::keyPressEvent(QKeyEvent* event) {
    if (!SwallowEnterOrEscape(event)) QWidget::keyPressEvent(event);
}
