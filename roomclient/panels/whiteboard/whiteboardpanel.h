// The shared whiteboard's window: the panel's whole area in the board's colour, the shapes of
// its model, the rubber band of a drag, and the text box for the text tool.
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <cstdint>
#include <span>
#include <string>

#include "roomclient/panels/whiteboard/wbcontrol.h"
#include "roomclient/panels/whiteboard/whiteboardcontext.h"
#include "roomclient/panels/whiteboard/whiteboardmodel.h"

class CWBTextInDlg;

class CWhiteBoard : public QWidget, public WBControlInterface {
    Q_OBJECT
public:
    static constexpr int kDialogId = 137;

    // The board takes the model's change notices for as long as it lives.
    CWhiteBoard(QWidget* parent, WhiteboardModel& model, const WhiteboardContext& context);
    CWhiteBoard(QWidget* parent, WhiteboardModel& model, const RoomContext& context)
        : CWhiteBoard(parent, model, BoardContextOf(context)) {}
    ~CWhiteBoard() override;

    // WBControlInterface
    bool SetTool(int32_t tool) override;
    bool SetPenWidth(int32_t width) override;
    bool SetColorIndex(int32_t index) override;
    bool Undo(bool send) override;
    bool Clear(bool send) override;
    void SetFontFace(const std::string& face) override;
    void SetFontSize(int32_t size) override;
    void SetBold(bool on) override;
    void SetItalic(bool on) override;
    void SetUnderline(bool on) override;
    void SetTextColor(ColorRef colour) override;
    bool IsEmpty() const override;

    // An operation of another member (WhiteboardReceive), handed over on the user-interface
    // thread in arrival order: as the router decoded it, or as its body.
    void ApplyWhiteboardOp(const proto::WhiteboardOp& op);
    void ApplyWhiteboardOp(std::span<const uint8_t> body);
    // Hides the text box and stores its text at the point where it was opened.
    void CommitBoardText();

    CWBTextInDlg& TextBox() { return *text_box_; }
    WhiteboardModel& Model() { return model_; }
    // The shapes as drawn, without the rubber band of a drag.
    const QImage& Picture() const { return picture_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnModelChange(BoardChange change);
    void Redraw();
    void OnTextToolClick(QPoint at);
    void UpdateCursor();

    WhiteboardModel& model_;
    WhiteboardContext context_;
    CWBTextInDlg* text_box_;
    QImage picture_;
    QPoint text_point_;
};
