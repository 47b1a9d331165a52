/*
 * Shows the chat in a history box, a system line box and an input box, with the recipient list,
 * the private box and skinned buttons around them. The constructor builds the widgets and then
 * points the model's callbacks here; lines arrive through AppendChatText and AddSystemMessage,
 * while Enter or the send button takes the input through InputPieces to ChatModel::Send. Layout
 * derives positions from the current widget and skin sizes, so it runs again after a resize, a
 * refill of the recipients or a change of language. It does nothing until the constructor has
 * finished.
 */
#include "roomclient/panels/chat/chatpanel.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>
#include <algorithm>

#include "platform/qt/uipost.h"
#include "roomclient/controlid.h"
#include "roomclient/controls/lxstatic.h"
#include "roomclient/controls/richtextmodel.h"
#include "roomclient/panels/chat/facedlg.h"
#include "roomclient/qtcolour.h"
#include "roomclient/room/callback.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/roomevents.h"
#include "roomclient/roommessages.h"
#include "roomclient/roomsettings.h"
#include "roomclient/skin/imagecache.h"

namespace {

constexpr int kPickerDelayMs = 2000;
constexpr ColorRef kSystemTextColour = 0x0000FF;  // red
constexpr ColorRef kStampColour = 0xFF0000;       // blue

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// An empty face or a height of 0 is left unset, so the box's own font applies there. A twip is a
// twentieth of a point: 200 twips are 10 points.
QTextCharFormat ToCharFormat(const ChatFormat& f) {
    QTextCharFormat c;
    if (!f.face.empty()) c.setFontFamilies({Q(f.face)});
    c.setFontWeight(f.bold ? QFont::Bold : QFont::Normal);
    c.setFontItalic(f.italic);
    c.setFontUnderline(f.underline);
    if (f.height_twips > 0) c.setFontPointSize(f.height_twips / 20.0);
    c.setForeground(ToQColor(f.colour));
    return c;
}

ChatFormat FromCharFormat(const QTextCharFormat& c) {
    ChatFormat f;
    const QFont font = c.font();
    f.face = font.family().toStdString();
    f.bold = font.bold();
    f.italic = font.italic();
    f.underline = font.underline();
    // The way back to twips; adding 0.5 rounds to the nearest, so a size a hair under 10.5 points
    // still gives 210 rather than 209.
    f.height_twips = static_cast<int>(font.pointSizeF() * 20.0 + 0.5);
    f.colour = ToColorRef(c.foreground().color());
    return f;
}

// Twips to pixels at the screen's 96 dots per inch.
qreal TwipsToPixels(int twips) {
    // An inch has 1440 twips, and 1440 / 96 is 15; 160 twips are about 10.7 pixels.
    return twips / 15.0;
}

// The margin holds both amounts and the negative indent pulls the first line back. With 160 and 10
// the first line starts at 160 twips and wrapped lines at 170. Only the last paragraph changes, so
// this must run before its text is appended.
void SetLastParagraphIndent(CRichEditCtrlEx& box, int first_twips, int further_twips) {
    QTextCursor c(box.document());
    c.movePosition(QTextCursor::End);
    QTextBlockFormat b = c.blockFormat();
    b.setLeftMargin(TwipsToPixels(first_twips + further_twips));
    b.setTextIndent(-TwipsToPixels(further_twips));
    c.setBlockFormat(b);
}

}  // namespace

CChatDlg::CChatDlg(QWidget* parent, ChatModel& model, const RoomContext& context)
    : QWidget(parent), model_(model), context_(context) {
    setObjectName("CChatDlg");
    const ColourSettings* colours = context_.colours;
    const ImageCache* pictures = context_.pictures;
    AttachSkinBitmap(pictures ? pictures->Find("chatmsg.bmp") : nullptr, title_);
    AttachSkinBitmap(pictures ? pictures->Find("chat_top_border.bmp") : nullptr, top_border_);

    auto make_box = [this](int id, ColorRef back, bool read_only, int twips) {
        auto* box = new CRichEditCtrlEx(this);
        SetControlId(box, id);
        box->faces_folder = Q(context_.program_dir + "Faces");
        box->font_item = false;
        box->setReadOnly(read_only);
        box->setLineWrapMode(QTextEdit::WidgetWidth);
        QPalette p = box->palette();
        p.setColor(QPalette::Base, ToQColor(back));
        box->setPalette(p);
        SetDefaultChatFont(*box, twips);
        box->installEventFilter(this);
        return box;
    };
    const ColourSettings defaults;
    // c may refer to defaults, so defaults must stay in scope as long as c is used.
    const ColourSettings& c = colours ? *colours : defaults;
    history_ = make_box(kHistoryId, c.chatcolor2, true, 200);
    news_ = make_box(kNewsId, c.chatcolor1, true, 180);
    input_ = make_box(kInputId, c.chatinput, false, 200);
    input_->listener = this;
    // Layout keeps the input's current height and gives the history what is left, so the 48 set
    // here lasts.
    input_->resize(200, 48);
    auto faces = std::make_shared<FaceMovies>();
    for (CRichEditCtrlEx* box : {history_, news_, input_}) box->ShareFaces(faces);
    // Each box tells where its link came from, because ChatLinkAllowed accepts ftp only from the
    // user's own input.
    history_->on_link = [this](const QString& h) { OpenLink(h, LinkSource::kShown); };
    news_->on_link = [this](const QString& h) { OpenLink(h, LinkSource::kShown); };
    input_->on_link = [this](const QString& h) { OpenLink(h, LinkSource::kInput); };

    recipients_ = new QComboBox(this);
    SetControlId(recipients_, kRecipientId);
    recipients_->installEventFilter(this);
    // Only the user's choices reach the model: refilling blocks the box's signals.
    connect(recipients_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The index is -1 when no entry is selected. The item's data is the user id, so the model
        // never depends on the box's positions.
        if (index >= 0) model_.ChooseRecipient(recipients_->itemData(index).toUInt());
    });
    talk_to_ = new ClxStatic(this);
    SetControlId(talk_to_, kTalkToId);
    talk_to_->SetTextColor(c.chatmy_color);
    talk_to_->SetTransparent(true);
    private_ = new ClxCheckBox(this);
    SetControlId(private_, kPrivateId);
    private_->SetTextColor(c.chatchk_color);
    private_->SetTransparent(true);
    private_->installEventFilter(this);
    news_label_ = new ClxStatic(this);
    SetControlId(news_label_, kNewsLabelId);
    news_label_->SetTextColor(c.chattips_color);
    news_label_->SetTransparent(true);

    const std::pair<int, const char*> buttons[] = {
        {kSendId, "Send"}, {kFoldId, ""}, {kFontId, "A"}, {kFaceId, "FACE"}};
    for (const auto& [id, text] : buttons) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        SetControlId(b, id);
        // Without focus of their own, the buttons leave the caret in the input box when clicked.
        b->setFocusPolicy(Qt::NoFocus);
        const int control = id;
        connect(b, &QPushButton::clicked, this, [this, control] {
            switch (control) {
                case kSendId:
                    SendChatMessage();
                    break;
                case kFoldId:
                    OnFoldButton();
                    break;
                case kFontId:
                    OnFontButton();
                    break;
                case kFaceId:
                    ToggleFacePicker();
                    break;
                default:
                    break;
            }
        });
    }
    // These fields are filled before LoadSkinButtons, which works on buttons_.
    buttons_.owner = this;
    buttons_.folder = context_.skin_folder;
    buttons_.texts = context_.skin_texts;
    buttons_.cache = context_.pictures;
    LoadSkinButtons(context_.skin_folder + "/chat.txt", buttons_);

    QPalette p = palette();
    p.setColor(QPalette::Window, ToQColor(c.chatback_color));
    setPalette(p);
    setAutoFillBackground(true);

    open_url = [](const QString& href) { QDesktopServices::openUrl(QUrl(href)); };
    // Set only now, when the boxes they write to exist. The model built its list before this panel
    // was attached, so FillRecipients is called once by hand below.
    model_.on_chat_line = [this](const ChatLine& line) { AppendChatText(line); };
    model_.on_system_line = [this](const std::string& stamp, const std::string& text) {
        AddSystemMessage(stamp, text);
    };
    model_.on_recipients = [this] { FillRecipients(); };
    FillRecipients();
    SetLabelTexts();
    // The picker is built two seconds later instead of during construction; a click on the face
    // button before that builds it at once, and the timer then finds it there.
    picker_timer_ = startTimer(kPickerDelayMs);
    expanded_ = true;
    // FillRecipients above already calls Layout; until this is set, that call returns at once.
    initialised_ = true;
}

CChatDlg::~CChatDlg() {
    // The callbacks capture this, so a model that lives on would otherwise call into a destroyed
    // panel.
    model_.on_chat_line = nullptr;
    model_.on_system_line = nullptr;
    model_.on_recipients = nullptr;
    picker_.reset();
}

void CChatDlg::SetLabelTexts() {
    news_label_->setText(Q(context_.Text("kpc_sys_news")));
    talk_to_->setText(Q(context_.Text("kpc_talkto")));
    private_->setText(Q(context_.Text("kpc_private")));
    // Layout places the recipient box by the width of talk_to_, so the labels must fit their new
    // text before the next Layout.
    for (QWidget* w : std::initializer_list<QWidget*>{news_label_, talk_to_, private_})
        w->adjustSize();
}

void CChatDlg::FillRecipients() {
    // Clearing the box and adding the first entry both move its current index; unblocked, those
    // signals would reach ChooseRecipient and replace the user's choice with everybody.
    recipients_->blockSignals(true);
    recipients_->clear();
    for (const ChatRecipient& r : model_.Recipients())
        recipients_->addItem(Q(r.name), QVariant::fromValue<uint>(r.user_id));
    // No entry shows while the chosen member is gone, as the list leaves it when the selected
    // entry is deleted.
    recipients_->setCurrentIndex(model_.ChosenRecipient());
    recipients_->blockSignals(false);
    // The buttons to the right stand against this box's width, so Layout has to follow.
    recipients_->adjustSize();
    Layout();
}

// Walks the document block by block and collects text in run until a face or the end flushes it.
// Blocks are joined by "\n", with none before the first, so a face at the end of one line and text
// on the next stay apart.
std::vector<ChatPiece> CChatDlg::InputPieces() const {
    std::vector<ChatPiece> pieces;
    std::string run;
    auto flush = [&] {
        if (!run.empty()) pieces.push_back(TextPiece(std::move(run)));
        // A moved-from string has no defined content, so it is cleared before it is used again.
        run.clear();
    };
    const QTextDocument* doc = input_->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b != doc->begin()) run += '\n';
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat cf = f.charFormat();
            if (cf.isImageFormat() && cf.hasProperty(kFaceNumberProperty)) {
                // Neighbouring images of the same format share one fragment with one replacement
                // character each, so the same face twice in a row must give two pieces.
                const int n = static_cast<int>(f.text().count(QChar::ObjectReplacementCharacter));
                for (int k = 0; k < n; ++k) {
                    flush();
                    pieces.push_back(FacePiece(cf.intProperty(kFaceNumberProperty)));
                }
                continue;
            }
            QString text = f.text();
            // Replacement characters left here belong to objects without a face number, which have
            // no text to send.
            text.remove(QChar::ObjectReplacementCharacter);
            // Qt marks a line break inside a block with this character, as pasted text may hold;
            // it is sent like a new block.
            text.replace(QChar::LineSeparator, QLatin1Char('\n'));
            run += text.toStdString();
        }
    }
    flush();
    return pieces;
}

void CChatDlg::SendChatMessage() {
    if (!input_->hasFocus()) input_->setFocus(Qt::OtherFocusReason);
    // One format goes out for the whole line, the input's default; formats of single fragments are
    // not sent.
    const ChatFormat format = FromCharFormat(input_->DefaultCharFormat());
    if (model_.Send(InputPieces(), private_->isChecked(), format) == ChatModel::SendResult::kSent)
        input_->clear();
}

void CChatDlg::OnEnterKey(bool ctrl, bool, int control_id) {
    if (control_id != kInputId) return;
    if (ctrl) {
        // The line break goes at the end of the input, not at the caret.
        QTextCursor c(input_->document());
        c.movePosition(QTextCursor::End);
        c.insertBlock();
        // The local cursor is only a copy, so it is set back to move the visible caret to the new
        // line.
        input_->setTextCursor(c);
        return;
    }
    SendChatMessage();
}

bool CChatDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter || key->key() == Qt::Key_Escape) {
            // The panel takes every Enter and Escape in its controls; Enter in the input box
            // sends (with Ctrl: a line break).
            if (enter && watched == input_)
                OnEnterKey(key->modifiers().testFlag(Qt::ControlModifier),
                           key->modifiers().testFlag(Qt::AltModifier), kInputId);
            // Returning true keeps the key from the control, so Enter adds no line break of its
            // own. In the other watched controls, Enter and Escape do nothing.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Text gathers in pending and is written out before each face, so text and faces keep their order.
// The header ends with a line break, which gives the body a paragraph of its own for the indent.
void CChatDlg::AppendChatText(const ChatLine& line) {
    CRichEditCtrlEx& h = *history_;
    // The header as its own paragraph without indent.
    SetLastParagraphIndent(h, 0, 0);
    AppendColoredText(h, Q(line.header), line.header_colour, true, true);
    SetLastParagraphIndent(h, 160, 10);
    const QTextCharFormat format = ToCharFormat(line.format);
    std::string pending;
    for (const ChatPiece& p : line.pieces) {
        if (!p.is_face) {
            pending += p.text;
            continue;
        }
        if (!pending.empty()) AppendRichText(h, Q(pending), format, true, false);
        pending.clear();
        // The caret may be wherever the user last clicked in the history, so it is moved to the
        // end for the face to follow the text just added.
        QTextCursor c = h.textCursor();
        c.movePosition(QTextCursor::End);
        h.setTextCursor(c);
        h.InsertFace(p.face, false);
    }
    // Every chat line ends with a line break.
    AppendRichText(h, Q(pending), format, true, true);
    std::string shown;
    // Faces are reported as numbers: "hi" followed by face 3 becomes "hi[3]", and one without a
    // picture "[-1]".
    for (const ChatPiece& p : line.pieces)
        shown += p.is_face ? "[" + std::to_string(p.face) + "]" : p.text;
    ReportRoomEvent("chat", line.header + " " + shown);
}

void CChatDlg::AddSystemMessage(const std::string& stamp, const std::string& text) {
    AppendColoredText(*news_, Q(stamp), kStampColour, false, false);
    // Every property is set here, so the text takes nothing over from the stamp before it; 9
    // points match the 180 twips given to this box.
    QTextCharFormat f;
    f.setForeground(ToQColor(kSystemTextColour));
    f.setFontWeight(QFont::Normal);
    f.setFontItalic(false);
    f.setFontUnderline(false);
    f.setFontPointSize(9.0);
    f.setFontFamilies({QString::fromUtf8(DefaultChatFontFace(context_.chinese_prc).face)});
    AppendRichText(*news_, Q(text), f, true, true);
    ReportRoomEvent("system", text);
}

void CChatDlg::OpenLink(const QString& href, LinkSource source) {
    // A refused link is dropped without a message.
    if (ChatLinkAllowed(href.toStdString(), source) && open_url) open_url(href);
}

// Called by both the timer and the face button; whichever comes second finds the picker and
// returns.
void CChatDlg::CreateFacePicker() {
    if (picker_) return;
    picker_ = std::make_unique<CFaceDlg>(Q(context_.program_dir + "Faces"), this);
    picker_->hide();
    picker_->EnableCells(false);
}

void CChatDlg::ToggleFacePicker() {
    CreateFacePicker();
    if (picker_->isVisible()) {
        picker_->hide();
        picker_->EnableCells(false);
        return;
    }
    picker_->show();
    picker_->EnableCells(true);
    QWidget* button = FindControl(this, kFaceId);
    // The picker is placed by screen coordinates, hence mapToGlobal; if the button is not found,
    // the panel's top left corner serves as an empty rectangle.
    const QRect r = button ? QRect(button->mapToGlobal(QPoint(0, 0)), button->size())
                           : QRect(mapToGlobal(QPoint(0, 0)), QSize(0, 0));
    picker_->PlaceFacePicker(r);
}

void CChatDlg::OnFaceChosen(bool chosen, int index) {
    // A call with chosen false only closes the picker and leaves the input as it is.
    if (chosen && index >= 0) input_->InsertFace(index, true);
    if (picker_) {
        picker_->hide();
        picker_->EnableCells(false);
    }
}

void CChatDlg::OnFoldButton() {
    // When the room declines, expanded_ and the button stay as they were.
    if (model_.SwitchStrip(!expanded_)) SetChatStripButton(!expanded_);
}

void CChatDlg::OnFontButton() {
    QTextCursor c = input_->textCursor();
    c.clearSelection();
    input_->setTextCursor(c);
    ChooseTextFont(*input_, true);
}

void CChatDlg::SetChatStripButton(bool expanded) {
    expanded_ = expanded;
    SetSkinButtonState(kFoldSlot, buttons_, expanded);
}

// Buttons and labels are reloaded before Layout because it reads their sizes. RelabelEverybody
// refills the recipient box through on_recipients.
void CChatDlg::RelabelChatPanel() {
    const int language = context_.language ? context_.language() : 2;
    for (int i = 0; i < buttons_.Count(); ++i) ReloadSkinButton(i, buttons_, language);
    SetLabelTexts();
    model_.RelabelEverybody();
    Layout();
    update();
}

bool CChatDlg::event(QEvent* event) {
    if (event->type() == UiMessageEvent::EventType()) {
        auto& m = static_cast<UiMessageEvent&>(*event);
        // wparam tells whether a face was chosen, lparam which one.
        if (m.id() == WM_FACE_CHOSEN) {
            OnFaceChosen(m.wparam() != 0, static_cast<int>(m.lparam()));
            return true;
        }
    }
    return QWidget::event(event);
}

void CChatDlg::timerEvent(QTimerEvent* event) {
    if (event->timerId() != picker_timer_) return;
    // Qt timers repeat, so this one is stopped at its first tick.
    killTimer(picker_timer_);
    picker_timer_ = 0;
    CreateFacePicker();
}

void CChatDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Layout();
}

void CChatDlg::Layout() {
    // Without at least the send and fold buttons there are no sizes to lay out by, so the widgets
    // stay where they are.
    if (!initialised_ || buttons_.Count() < 2) return;
    const int W = width();
    const int H = height();
    const SkinButton& b0 = buttons_.buttons[kSendSlot];
    const SkinButton& b1 = buttons_.buttons[kFoldSlot];
    const int hm = title_.height;
    // The left third is for system lines, the rest for the chat. At a width of 600 the system box
    // spans 2 to 200, and the history starts at 203 and is 395 wide.
    const int T = W / 3;
    MoveSkinButton(kFoldSlot, buttons_, (W - b1.width) / 2, 0, b1.width, b1.height);
    news_->setGeometry(2, b1.height + hm, std::max(0, T - 2), std::max(0, H - b1.height - hm));
    const int hi = input_->height() > 0 ? input_->height() : 40;
    // The 25 pixels are the row of controls between history and input. With H 200, a fold button
    // 10 high and an input of 48, the history gets 117 and the input runs from 152 to 200. Small
    // panels stop at 0 instead of going negative.
    const int hh = std::max(0, H - b1.height - hi - 25);
    const int x = T + 3;
    history_->setGeometry(x, b1.height, std::max(0, W - x - 2), hh);
    const int iy = b1.height + hh + 25;
    input_->setGeometry(x, iy, std::max(0, W - x - b0.width - 4), hi);
    MoveSkinButton(kSendSlot, buttons_, W - b0.width - 2, iy, b0.width, b0.height);
    const int y = b1.height + hh + 6;
    talk_to_->move(T + 5, y + 1);
    // cx moves right past each control placed, so a wider label or recipient list pushes the rest
    // along.
    int cx = T + 5 + talk_to_->width();
    recipients_->move(cx, y - 3);
    cx += recipients_->width() + 4;
    if (buttons_.Count() >= 3) {
        const SkinButton& b2 = buttons_.buttons[kFontSlot];
        MoveSkinButton(kFontSlot, buttons_, cx, y - 3, b2.width, b2.height);
        cx += b2.width + 4;
    }
    // The private box stands right of the face button, so it is placed only when the skin has all
    // four.
    if (buttons_.Count() >= 4) {
        const SkinButton& b3 = buttons_.buttons[kFaceSlot];
        MoveSkinButton(kFaceSlot, buttons_, cx, y - 3, b3.width, b3.height);
        cx += b3.width + 4;
        private_->move(cx, y);
    }
    update();
}

void CChatDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawSkinBitmap(QRect(0, 2, width(), top_border_.height), top_border_, painter);
    if (buttons_.Count() >= 2) {
        const int h1 = buttons_.buttons[kFoldSlot].height;
        // Fills the strip between the fold button and the system box that Layout leaves free by
        // adding title_.height.
        DrawSkinBitmap(RectFromEdges(2, h1, width() / 3, h1 + title_.height), title_, painter);
    }
}
