/*
 * Turns clicks on the tool bar into calls on the board's control interface. Buttons and the
 * pen-width menu both go through OnCommand, which tells them apart by id, while the three boxes
 * call the board directly from their activated signals. Tools and switches also set the pressed
 * look of their skin button, and the switches read their state back from that look. Without a
 * board set, choices reach nothing, though the button looks still change.
 */
#include "roomclient/panels/whiteboard/ctlboard.h"

#include <QComboBox>
#include <QCursor>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

#include "common/phrasebank.h"
#include "roomclient/controlid.h"
#include "roomclient/controls/colorpicker.h"
#include "roomclient/panels/whiteboard/boardkeys.h"
#include "roomclient/panels/whiteboard/penwidthmenu.h"
#include "roomclient/panels/whiteboard/wbcontrol.h"
#include "roomclient/panels/whiteboard/whiteboardmodel.h"
#include "roomclient/qtcolour.h"

namespace {

struct ButtonDef {
    int id;
    const char* text;  // replaced by the skin's pictures
};

constexpr ButtonDef kButtons[] = {
    {CCtlboard::kPointerId, "指针"},  {CCtlboard::kPencilId, "铅笔"},
    {CCtlboard::kLineId, "直线"},     {CCtlboard::kRectId, "方框"},
    {CCtlboard::kCircleId, "圆"},     {CCtlboard::kTextId, "文本"},
    {CCtlboard::kClearId, "清除"},    {CCtlboard::kUndoId, "撤消"},
    {CCtlboard::kEraserId, "擦除"},   {CCtlboard::kPenWidthId, "粗细"},
    {CCtlboard::kBoldId, "B"},        {CCtlboard::kItalicId, "I"},
    {CCtlboard::kUnderlineId, "U"},
};

// Where the layout file leaves room for the three boxes.
constexpr QRect kColourBoxRect(268, 5, 56, 22);
// The boxes stand in one row, 4 pixels apart: the colour box ends at 268 + 56 = 324 and this one
// starts at 328.
constexpr QRect kFaceBoxRect(328, 5, 130, 22);
constexpr QRect kSizeBoxRect(462, 5, 58, 22);

}  // namespace

// The context is copied into the bar, which the other constructor relies on: it passes a
// temporary.
CCtlboard::CCtlboard(QWidget* parent, const WhiteboardContext& context)
    : QWidget(parent), context_(context) {
    setObjectName("CCtlboard");
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToQColor(context_.tool_colour));
    setPalette(pal);
    // Without this Qt would not paint the palette's window colour behind the controls.
    setAutoFillBackground(true);

    for (const ButtonDef& def : kButtons) {
        auto* button = new QPushButton(QString::fromUtf8(def.text), this);
        SetControlId(button, def.id);
        button->setFocusPolicy(Qt::NoFocus);
        const int id = def.id;
        connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
    }

    colour_box_ = new CColorPickerCB(this);
    SetControlId(colour_box_, kColourBoxId);
    colour_box_->setGeometry(kColourBoxRect);
    // Added in palette order, so that an index in the box is also an index into BoardPalette.
    for (ColorRef c : BoardPalette) colour_box_->AddColor(c);
    colour_box_->setCurrentIndex(0);

    face_box_ = new QComboBox(this);
    SetControlId(face_box_, kFaceBoxId);
    face_box_->setEditable(true);
    face_box_->setInsertPolicy(QComboBox::NoInsert);
    face_box_->setGeometry(kFaceBoxRect);
    FillFaceBox();

    size_box_ = new QComboBox(this);
    SetControlId(size_box_, kSizeBoxId);
    size_box_->setEditable(true);
    size_box_->setInsertPolicy(QComboBox::NoInsert);
    size_box_->setGeometry(kSizeBoxRect);
    for (int s = kBoardMinFontSize; s <= kBoardMaxFontSize; ++s)
        size_box_->addItem(QString::number(s));
    // Entry 0 is the smallest size, so an index is the size less kBoardMinFontSize; the handler
    // below adds it back. Setting an index in code does not emit activated, so these starting
    // choices are not sent to the board.
    size_box_->setCurrentIndex(kInitialFontSize - kBoardMinFontSize);

    // Typing into a box's field applies nothing; only a choice from its list does.
    for (QComboBox* box : {face_box_, size_box_}) box->lineEdit()->installEventFilter(this);
    connect(colour_box_, &QComboBox::activated, this, [this](int index) {
        if (!board_ || index < 0 || index >= static_cast<int>(std::size(BoardPalette))) return;
        // One choice sets both the drawing colour, by index, and the text colour, by value.
        board_->SetColorIndex(index);
        board_->SetTextColor(BoardPalette[index]);
    });
    connect(face_box_, &QComboBox::activated, this, [this](int index) {
        if (board_ && index >= 0) board_->SetFontFace(face_box_->itemText(index).toStdString());
    });
    connect(size_box_, &QComboBox::activated, this, [this](int index) {
        if (board_ && index >= 0) board_->SetFontSize(index + kBoardMinFontSize);
    });

    buttons_.owner = this;
    buttons_.folder = context_.skin_folder;
    buttons_.texts = context_.skin_texts;
    buttons_.cache = context_.cache;
    LoadSkinButtons(context_.skin_folder + "/wboard.txt", buttons_);
    // The eraser is not offered.
    if (buttons_.Count() > kEraserSlot) ShowSkinButton(kEraserSlot, buttons_, false);
}

CCtlboard::~CCtlboard() = default;

// Every family once, sorted; then the face that texts start with is looked for after the
// first entry, wrapping round, by its beginning.
void CCtlboard::FillFaceBox() {
    QStringList faces;
    // Compares with the last entry kept, so a repeated name is dropped only when it directly
    // follows itself.
    for (const QString& family : QFontDatabase::families())
        if (faces.isEmpty() || faces.back() != family) faces.push_back(family);
    std::stable_sort(faces.begin(), faces.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    face_box_->addItems(faces);

    const QString wanted = QString::fromUtf8(DefaultBoardFace(context_.chinese_prc));
    const int n = face_box_->count();
    int found = -1;
    for (int k = 1; k <= n && found < 0; ++k) {
        // With n = 4 the entries are tried in the order 1, 2, 3, 0. An empty list never enters the
        // loop, so there is no division by zero.
        const int i = k % n;
        if (face_box_->itemText(i).startsWith(wanted, Qt::CaseInsensitive)) found = i;
    }
    // With no match, found is -1: nothing is selected and the field is left blank.
    face_box_->setCurrentIndex(found);
    if (found < 0) face_box_->setEditText(QString());
}

void CCtlboard::OnCommand(int id) {
    if (id >= kPenWidthFirstCommand && id < kPenWidthFirstCommand + kPenWidthCount) {
        // Maps the command to its width: 300 gives 1 and 319 gives 20.
        if (board_) board_->SetPenWidth(id - kPenWidthFirstCommand + 1);
        return;
    }
    switch (id) {
        // The first number is the board's tool, the second the button's place in the layout file.
        // The two orders differ: the line is tool 2 in slot 1, the pointer tool 0 in slot 7.
        case kPointerId:
            return SelectTool(0, kPointerSlot);
        case kPencilId:
            return SelectTool(1, kPencilSlot);
        case kLineId:
            return SelectTool(2, 1);
        case kRectId:
            return SelectTool(3, 2);
        case kCircleId:
            return SelectTool(4, 3);
        case kTextId:
            return SelectTool(5, 4);
        case kEraserId:
            return SelectTool(6, kEraserSlot);
        case kClearId:
            return OnClear();
        case kUndoId:
            if (board_) board_->Undo(true);
            return;
        case kPenWidthId:
            return ShowPenWidthMenu();
        case kBoldId:
            return Toggle(kBoldSlot, &WBControlInterface::SetBold);
        case kItalicId:
            return Toggle(kItalicSlot, &WBControlInterface::SetItalic);
        case kUnderlineId:
            return Toggle(kUnderlineSlot, &WBControlInterface::SetUnderline);
        default:
            return;
    }
}

void CCtlboard::SelectTool(int tool, int slot) {
    if (board_) board_->SetTool(tool);
    PressSkinButton(true, buttons_, slot);
}

void CCtlboard::OnClear() {
    if (!board_ || !room_) return;
    // The decision needs both the board's content and the room. A refusal is reported as a line in
    // the room; only kConfirm goes on to the question.
    switch (DecideClear(board_->IsEmpty(), *room_)) {
        case ClearAction::kNothing:
            return;
        case ClearAction::kRefused:
            room_->AddSystemLine(context_.Text(LangKey("kpc_msg_15")));
            return;
        case ClearAction::kConfirm:
            break;
    }
    QMessageBox box(QMessageBox::Information,
                    QString::fromStdString(context_.Text(LangKey("kpc_msg_1"))),
                    QString::fromStdString(context_.Text(LangKey("kpc_msg_16"))),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    // Cancel is the default, so pressing Enter by habit does not wipe the board.
    box.setDefaultButton(QMessageBox::Cancel);
    if (box.exec() == QMessageBox::Ok) board_->Clear(true);
}

// A switch acts only when the layout file has its slot; its new state is the opposite of the
// button's pressed look.
void CCtlboard::Toggle(int slot, void (WBControlInterface::*set)(bool)) {
    if (buttons_.Count() <= slot) return;
    const bool on = !SkinButtonDown(slot, buttons_);
    if (board_) (board_->*set)(on);
    PressSkinButton(on, buttons_, slot);
}

void CCtlboard::ShowPenWidthMenu() {
    const QString side = QString::fromStdString(context_.Text(LangKey("kpc_msg_17")));
    // A dismissed menu returns 0 and changes nothing; a choice comes back as 300 to 319 and takes
    // the first branch of OnCommand.
    if (int command = RunPenWidthMenu(this, QCursor::pos(), side)) OnCommand(command);
}

void CCtlboard::RefreshTexts() {
    const SkinTexts& texts = context_.skin_texts ? *context_.skin_texts : CurrentSkinTexts();
    for (int i = 0; i < buttons_.Count(); ++i) ReloadSkinButton(i, buttons_, texts.LanguageIndex());
}

// Watches the line edits of the face and size boxes. An editable QComboBox can emit activated when
// Enter is pressed on text that matches an entry, so the key is stopped before the field sees it.
bool CCtlboard::eventFilter(QObject* watched, QEvent* event) {
    return SwallowEnterOrEscape(event) || QWidget::eventFilter(watched, event);
}

void CCtlboard::keyPressEvent(QKeyEvent* event) {
    if (!SwallowEnterOrEscape(event)) QWidget::keyPressEvent(event);
}
