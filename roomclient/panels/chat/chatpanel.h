// The chat strip of the room window: the system news box, the history box and the input box,
// the recipient box with the private check box, and the send, fold, font and face buttons.
// What it shows comes from its model; what the user does goes to it.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "roomclient/controls/richeditctrlex.h"
#include "roomclient/panels/chat/chatmodel.h"
#include "roomclient/skin/skinbitmap.h"
#include "roomclient/skin/skinbuttons.h"

class QComboBox;
class ClxCheckBox;
class ClxStatic;
class CFaceDlg;
struct RoomContext;

class CChatDlg : public QWidget, public CRichEditEvent {
    Q_OBJECT
public:
    static constexpr int kDialogId = 133;
    enum : int {
        kNewsId = 1011,
        kHistoryId = 1012,
        kRecipientId = 1013,
        kPrivateId = 1014,
        kFaceId = 1015,
        kFontId = 1016,
        kTalkToId = 1017,
        kInputId = 1018,
        kSendId = 1019,
        kFoldId = 1026,
        kNewsLabelId = 1059,
    };
    enum Slot : int { kSendSlot = 0, kFoldSlot = 1, kFontSlot = 2, kFaceSlot = 3 };

    CChatDlg(QWidget* parent, ChatModel& model, const RoomContext& context);
    ~CChatDlg() override;

    void OnEnterKey(bool ctrl, bool alt, int control_id) override;
    void SendChatMessage();
    void ToggleFacePicker();
    void OnFaceChosen(bool chosen, int index);
    void OnFoldButton();
    void OnFontButton();
    void SetChatStripButton(bool expanded);
    void RelabelChatPanel();
    // The input box's text and faces in order.
    std::vector<ChatPiece> InputPieces() const;

    CRichEditCtrlEx& News() { return *news_; }
    CRichEditCtrlEx& History() { return *history_; }
    CRichEditCtrlEx& Input() { return *input_; }
    QComboBox& RecipientBox() { return *recipients_; }
    ClxCheckBox& PrivateBox() { return *private_; }
    CFaceDlg* FacePicker() { return picker_.get(); }
    const SkinButtonSet& Buttons() const { return buttons_; }
    bool Expanded() const { return expanded_; }
    // Opens a link's address; by default the desktop's handler. Replaceable for tests.
    std::function<void(const QString& href)> open_url;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void AppendChatText(const ChatLine& line);
    void AddSystemMessage(const std::string& stamp, const std::string& text);
    void FillRecipients();
    void SetLabelTexts();
    void Layout();
    void CreateFacePicker();
    void OpenLink(const QString& href, LinkSource source);

    ChatModel& model_;
    const RoomContext& context_;
    CRichEditCtrlEx* news_;
    CRichEditCtrlEx* history_;
    CRichEditCtrlEx* input_;
    QComboBox* recipients_;
    ClxStatic* talk_to_;
    ClxCheckBox* private_;
    ClxStatic* news_label_;
    SkinBitmap title_;
    SkinBitmap top_border_;
    SkinButtonSet buttons_;
    std::unique_ptr<CFaceDlg> picker_;
    int picker_timer_ = 0;
    bool expanded_ = true;
    bool initialised_ = false;
};
