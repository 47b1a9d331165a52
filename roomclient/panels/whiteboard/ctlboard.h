// The tool bar above the whiteboard: tools, clear, undo, pen width, colour, the face and size
// of text and its bold, italic and underline switches. Every choice goes to the board through
// its control interface; the room is asked only who may clear.
#pragma once

#include <QWidget>

#include "roomclient/panels/whiteboard/whiteboardcontext.h"
#include "roomclient/skin/skinbuttons.h"

class BoardRoom;
class CColorPickerCB;
class QComboBox;
class WBControlInterface;

class CCtlboard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogId = 139;
    // Control ids.
    enum : int {
        kPointerId = 1038,
        kPencilId = 1039,
        kLineId = 1040,
        kRectId = 1041,
        kCircleId = 1042,
        kTextId = 1043,
        kClearId = 1044,
        kUndoId = 1045,
        kEraserId = 1046,
        kPenWidthId = 1047,
        kFaceBoxId = 1049,
        kSizeBoxId = 1050,
        kBoldId = 1051,
        kItalicId = 1052,
        kUnderlineId = 1053,
        kColourBoxId = 1058,
    };
    // Slots of the layout file the bar relies on.
    enum : int {
        kPencilSlot = 0,
        kEraserSlot = 5,
        kPointerSlot = 7,
        kBoldSlot = 10,
        kItalicSlot = 11,
        kUnderlineSlot = 12,
    };
    static constexpr int kInitialFontSize = 20;

    CCtlboard(QWidget* parent, const WhiteboardContext& context);
    CCtlboard(QWidget* parent, const RoomContext& context)
        : CCtlboard(parent, BoardContextOf(context)) {}
    ~CCtlboard() override;

    // Set by the room window before the bar is used; the bar owns neither.
    void SetBoard(WBControlInterface* board) { board_ = board; }
    void SetRoom(BoardRoom* room) { room_ = room; }

    // A command: a control's id, or a pen-width menu choice (300 to 319).
    void OnCommand(int id);
    void ShowPenWidthMenu();
    // The buttons' pictures and tooltips again, in the current language.
    void RefreshTexts();

    SkinButtonSet& Buttons() { return buttons_; }
    CColorPickerCB& ColourBox() { return *colour_box_; }
    QComboBox& FaceBox() { return *face_box_; }
    QComboBox& SizeBox() { return *size_box_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FillFaceBox();
    void SelectTool(int tool, int slot);
    void OnClear();
    void Toggle(int slot, void (WBControlInterface::*set)(bool));

    WhiteboardContext context_;
    WBControlInterface* board_ = nullptr;
    BoardRoom* room_ = nullptr;
    SkinButtonSet buttons_;
    CColorPickerCB* colour_box_;
    QComboBox* face_box_;
    QComboBox* size_box_;
};
