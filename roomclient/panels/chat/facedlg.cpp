/*
 * Builds a grid of still face pictures, each cell carrying its face index in its control id. A
 * click on a cell arrives as a message, is turned back into the index and is posted on to the
 * owner. A click beside the cells posts zeros instead. The picker does not hide itself; it only
 * reports.
 */
#include "roomclient/panels/chat/facedlg.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "platform/qt/uipost.h"
#include "roomclient/controlid.h"
#include "roomclient/controls/pictureex.h"
#include "roomclient/controls/richtextmodel.h"
#include "roomclient/roommessages.h"

CFaceDlg::CFaceDlg(const QString& folder, QObject* owner, int count)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), owner_(owner) {
    setObjectName("CFaceDlg");
    setProperty("dialogId", kDialogId);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    for (int i = 0; i < count; ++i) {
        auto* cell = new CPictureEx(this);
        SetControlId(cell, kFirstCellId + i);
        const int column = i % kColumns;
        const int row = i / kColumns;
        // A 24-pixel picture in a 30-pixel cell leaves 3 pixels on each side. Face 17 is in column
        // 2, row 1, so it sits at 63, 33.
        cell->setGeometry(kCell * column + 3, kCell * row + 3, 24, 24);
        // Still pictures stretched to the cell: the faces do not move in the picker.
        cell->stretch = true;
        cell->first_frame_only = true;
        const QString path = QString::fromStdString(FacePicturePath(folder.toStdString(), i));
        if (cell->LoadPicture(path)) {
            cell->background = MakeColorRef(255, 255, 255);
            if (cell->IsReady()) cell->Memory().fill(Qt::white);
            cell->Draw();
        }
        // A picture that fails to load still gets its cell, so that index and control id stay in
        // step.
        cells_.push_back(cell);
    }
    // The extra pixel holds the closing grid line: 90 faces give 451 x 181.
    resize(kCell * kColumns + 1, kCell * Rows() + 1);
}

CFaceDlg::~CFaceDlg() = default;

CPictureEx* CFaceDlg::Cell(int index) const {
    return index >= 0 && index < CellCount() ? cells_[static_cast<size_t>(index)] : nullptr;
}

void CFaceDlg::EnableCells(bool on) {
    for (CPictureEx* c : cells_) c->setEnabled(on);
}

void CFaceDlg::PlaceFacePicker(const QRect& button) {
    const int grid = Rows() * kCell;
    // Bottom edge on the button's top edge.
    setGeometry(button.left(), button.top() - grid, kCell * kColumns + 1, grid + 1);
    activateWindow();
    setFocus(Qt::OtherFocusReason);
}

bool CFaceDlg::event(QEvent* event) {
    if (event->type() == UiMessageEvent::EventType()) {
        auto& m = static_cast<UiMessageEvent&>(*event);
        if (m.id() == WM_PICTURE_CLICKED) {
            // Id 117 gives face 17. An id outside the grid is swallowed without telling the owner.
            const intptr_t face = m.lparam() - kFirstCellId;
            if (owner_ && face >= 0 && face < CellCount())
                PostToUi(owner_, WM_FACE_CHOSEN, m.wparam(), face);
            return true;
        }
    }
    return QWidget::event(event);
}

void CFaceDlg::mouseReleaseEvent(QMouseEvent* event) {
    // A click beside the faces dismisses the picker.
    if (event->button() == Qt::LeftButton && owner_) PostToUi(owner_, WM_FACE_CHOSEN, 0, 0);
    QWidget::mouseReleaseEvent(event);
}

void CFaceDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CFaceDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QPen(QColor(174, 214, 242), 1));
    const int rows = Rows();
    // Both loops run one past the last cell to close the grid: 7 horizontal and 16 vertical lines
    // for 90 faces.
    for (int r = 0; r <= rows; ++r) painter.drawLine(0, r * kCell, width(), r * kCell);
    for (int c = 0; c <= kColumns; ++c) painter.drawLine(c * kCell, 0, c * kCell, height());
}
