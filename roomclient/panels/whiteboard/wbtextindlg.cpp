/*
 * Keeps the face, size and style of the text being typed and turns each change of them into a new
 * font for the edit field, after which the box is fitted to the font size again. Opening the box
 * empties it and gives it the focus. Enter arrives through the edit field's listener and is posted
 * to the parent board, which then reads the text back from here.
 */
#include "roomclient/panels/whiteboard/wbtextindlg.h"

#include <QKeyEvent>

#include "platform/qt/uipost.h"
#include "roomclient/panels/whiteboard/boardkeys.h"
#include "roomclient/controlid.h"
#include "roomclient/panels/whiteboard/boardpaint.h"
#include "roomclient/panels/whiteboard/whiteboardmodel.h"
#include "roomclient/roommessages.h"

CWBTextInDlg::CWBTextInDlg(QWidget* board, ColorRef board_colour, const std::string& face)
    : QWidget(board), edit_(new CColorEdit(this)) {
    SetControlId(edit_, kEditId);
    edit_->setFrame(false);
    edit_->setTextMargins(0, 0, 0, 0);
    edit_->SetListener(this);
    edit_->clear();
    edit_->SetBkColor(board_colour);
    // The width given here lasts, because FitTextBox only carries it over; the height follows
    // size_ from then on.
    setGeometry(0, 0, kBoxWidth, kBoardDefaultFontSize);
    size_ = kBoardDefaultFontSize;
    SetTextBoxFace(face);  // builds the font, since the face was empty
    hide();
}

void CWBTextInDlg::OnEnterKey(int) {
    if (QWidget* board = parentWidget()) PostToUi(board, WM_COMMIT_BOARD_TEXT);
}

void CWBTextInDlg::UpdateTextFont() {
    font_ = MakeBoardFont(face_, size_, style_);
    edit_->setFont(font_);
    FitTextBox();
}

void CWBTextInDlg::FitTextBox() {
    const QRect r = geometry();
    edit_->setGeometry(0, 0, r.width(), size_);
    setGeometry(r.left(), r.top(), r.width(), size_);
}

void CWBTextInDlg::SetTextBoxFace(const std::string& face) {
    if (face == face_) return;
    face_ = face;
    UpdateTextFont();
}

void CWBTextInDlg::SetFontSize(int32_t size) {
    if (size == size_) return;
    size_ = size;
    UpdateTextFont();
}

void CWBTextInDlg::SetStyleBit(uint32_t bit, bool on) {
    style_ = on ? (style_ | bit) : (style_ & ~bit);
    UpdateTextFont();
}

void CWBTextInDlg::SetTextColor(ColorRef colour) {
    text_colour_ = colour;
    edit_->SetTextColor(colour);
    edit_->repaint();
}

std::string CWBTextInDlg::Text() const {
    return edit_->text().toStdString();
}

void CWBTextInDlg::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Emptied on opening and not on hiding, so the board can hide the box first and still read
    // what was typed.
    edit_->clear();
    edit_->setFocus(Qt::OtherFocusReason);
}

// Enter has been handled by the edit field's listener; neither it nor Escape goes further.
void CWBTextInDlg::keyPressEvent(QKeyEvent* event) {
    if (!SwallowEnterOrEscape(event)) QWidget::keyPressEvent(event);
}
