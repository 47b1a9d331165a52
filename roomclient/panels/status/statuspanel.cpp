/*
 * Shows the room's status strip and turns its clicks into calls on the StatusModel, which holds
 * the count, the teacher's name and the minutes. Data comes back through the model's on_change:
 * ShowLabels reads the texts again, SetLabel writes those that differ, and resizeEvent lays the
 * row out anew because label widths have changed. The constructor builds labels, then pictures and
 * buttons, and only then sets on_change and initialised_. The model and the context are held by
 * reference and must outlive the widget, as even the destructor writes to the model.
 */
#include "roomclient/panels/status/statuspanel.h"

#include <QDialog>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "roomclient/controlid.h"
#include "roomclient/controls/lxstatic.h"
#include "roomclient/controls/menuxp.h"
#include "roomclient/panels/status/setupdialogs.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/roomevents.h"
#include "roomclient/roomsettings.h"
#include "roomclient/skin/colortext.h"
#include "roomclient/skin/imagecache.h"

namespace {

constexpr ColorRef kMenuColour = MakeColorRef(0xF2, 0xF2, 0xF2);
// Read as 0x00BBGGRR this is blue FF, green 99, red 66: a light blue, not the orange the same
// digits give in RGB order.
constexpr ColorRef kSelectionColour = 0xFF9966;  // a colour reference (0x00BBGGRR)
constexpr ColorRef kSideBarBottom = 0xFF0000;    // pure blue as a colour reference
constexpr ColorRef kSideBarTop = 0;
// Left edge of the status picture. The 202 used further down is this plus a gap of 10, so the
// recording picture starts 10 pixels after the status picture ends; change them together.
constexpr int kStatusX = 192;
// Indexes into buttons_, matching the places of kHidden1Id and kHidden2Id in kButtonIds, counted
// from 0.
constexpr int kSlotHidden1 = 5;
constexpr int kSlotHidden2 = 6;
constexpr int kLabelIds[] = {CStatusDlg::kSubjectId, CStatusDlg::kCountId, CStatusDlg::kTeacherId,
                             CStatusDlg::kServiceId, CStatusDlg::kTimeId};
constexpr int kButtonIds[] = {CStatusDlg::kViewMenuId,     CStatusDlg::kCameraSetupId,
                              CStatusDlg::kSoundSetupId,   CStatusDlg::kSpeakId,
                              CStatusDlg::kControlMenuId,  CStatusDlg::kHidden1Id,
                              CStatusDlg::kHidden2Id};
struct ViewItem {
    int id;
    const char* key;
};
// Listed from 304 down to 300, which is the order on the menu. The ids are already the model's
// command numbers, so a chosen id goes to OnCommand unchanged.
constexpr ViewItem kViewItems[] = {{304, "kpc_msg_31"}, {303, "kpc_msg_32"}, {302, "kpc_msg_33"},
                                   {301, "kpc_msg_34"}, {300, "kpc_msg_35"}};

void Draw(QPainter& painter, int x, int y, const SkinBitmap& b) {
    DrawSkinBitmapAt(x, y, b, painter);
}

// The look both menus share, with the side bar as the first item; callers append only their own
// items below it.
std::unique_ptr<CMenuXP> NewMenu(QWidget* owner, const QString& side_text) {
    auto menu = std::make_unique<CMenuXP>(owner);
    menu->background = kMenuColour;
    menu->selection = kSelectionColour;
    menu->style = kMenuXPStyleFlat;
    menu->AppendXPMenuItem(std::make_unique<CMenuXPSideBar>(side_text));
    menu->SetSideBarColours(kSideBarBottom, kSideBarTop);
    return menu;
}

}  // namespace

// Order matters here: SetLabel silently ignores an id without a label, so the labels are made
// before their first texts. While initialised_ is false SetLabel does not lay out, since pictures
// and buttons are not loaded yet.
CStatusDlg::CStatusDlg(QWidget* parent, StatusModel& model, const RoomContext& context,
                       StatusDevices devices)
    : QWidget(parent), model_(model), context_(context), devices_(std::move(devices)) {
    setObjectName("CStatusDlg");
    setProperty("dialogId", kDialogId);
    run_dialog = [](QDialog& d) { return d.exec(); };
    run_menu = [this](CMenuXP& menu) {
        return menu.TrackPopupMenu(QCursor::pos(), CMenuXP::kAlignBottomLeft);
    };

    for (int id : kButtonIds) {
        auto* button = new QPushButton(this);
        SetControlId(button, id);
        // Clicking a button leaves the keyboard focus where it was, for instance in a field being
        // typed in.
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QPushButton::clicked, this, [this, id] { OnButton(id); });
    }
    const ColorRef text = context_.colours ? context_.colours->vtext_color : 0xFFFFFF;
    for (int id : kLabelIds) {
        auto* label = new ClxStatic(this);
        SetControlId(label, id);
        label->SetTransparent(true);
        label->SetTextColor(text);
        // Labels lie on top of the strip, so mouse events pass through them to what is beneath.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        labels_.push_back(label);
    }
    SetLabel(kTimeId, "00:00");
    SetLabel(kServiceId, model_.ServiceText());
    ShowMemberCount();
    ShowSpeakerName();

    if (context_.pictures) {
        AttachSkinBitmap(context_.pictures->Find("foot_back.bmp"), foot_);
        AttachSkinBitmap(context_.pictures->Find("status_back.bmp"), status_);
        AttachSkinBitmap(context_.pictures->Find("rec_back.bmp"), rec_);
        AttachSkinBitmap(context_.pictures->Find("signal.bmp"), signal_);
    }
    status_.transparent = true;
    signal_.transparent = true;

    buttons_.owner = this;
    buttons_.folder = context_.skin_folder;
    buttons_.texts = context_.skin_texts;
    buttons_.cache = context_.pictures;
    LoadSkinButtons(context_.skin_folder + "/status.txt", buttons_);
    // A count above 6 proves that index 6 exists, and index 5 with it.
    if (buttons_.Count() > kSlotHidden2) {
        ShowSkinButton(kSlotHidden1, buttons_, false);
        ShowSkinButton(kSlotHidden2, buttons_, false);
    }

    // The first timeout comes a full minute after construction, which agrees with the "00:00" set
    // above. The timer is a child of the widget and is deleted with it.
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { OnTimer(); });
    timer_->start(kMinuteMs);

    // The callback captures this, so the destructor has to take it back.
    model_.on_change = [this] { ShowLabels(); };
    initialised_ = true;
}

// The model lives longer than the bar; a change reported afterwards would otherwise call into a
// destroyed widget.
CStatusDlg::~CStatusDlg() {
    model_.on_change = nullptr;
}

ClxStatic* CStatusDlg::Label(int id) const {
    for (ClxStatic* label : labels_)
        if (ControlId(label) == id) return label;
    return nullptr;
}

// Equal text returns early, so a repeated notice costs no layout. Otherwise adjustSize has to come
// before resizeEvent, which adds up the label widths to place the row. Passing null is fine
// because resizeEvent does not read its argument.
void CStatusDlg::SetLabel(int id, const std::string& text) {
    ClxStatic* label = Label(id);
    if (!label) return;
    const QString q = QString::fromStdString(text);
    if (label->text() == q) return;
    label->setText(q);
    label->adjustSize();
    if (initialised_) resizeEvent(nullptr);
}

void CStatusDlg::ShowSubject(const std::string& text) {
    SetLabel(kSubjectId, text);
    update();
}

void CStatusDlg::ShowMemberCount() {
    const std::string text = model_.CountText();
    // Compared before SetLabel overwrites the old text. The events thus go out only on a real
    // change, or on each call if there is no such label.
    const bool changed = !Label(kCountId) || Label(kCountId)->text().toStdString() != text;
    SetLabel(kCountId, text);
    if (changed) {
        ReportRoomEvent("count", std::to_string(model_.MemberCount()));
        ReportRoomEvent("status", text);
    }
}

void CStatusDlg::ShowSpeakerName() {
    const std::string text = model_.TeacherText();
    // The comparison uses the formatted text, so a language change can report the teacher again
    // although the name itself is the same.
    const bool changed = !Label(kTeacherId) || Label(kTeacherId)->text().toStdString() != text;
    SetLabel(kTeacherId, text);
    if (changed) {
        ReportRoomEvent("teacher", model_.TeacherName());
        ReportRoomEvent("status", text);
    }
}

// Runs on every on_change. The service text is not included because it depends only on the
// language; RefreshStatusTexts sets it.
void CStatusDlg::ShowLabels() {
    ShowMemberCount();
    ShowSpeakerName();
    SetLabel(kTimeId, model_.TimeText());
}

// The time label is not written here; ShowLabels does that when the model calls on_change.
void CStatusDlg::OnTimer() {
    model_.OnMinute();
}

// The subject is supplied by the room and the time is only digits and a colon, so neither is
// reloaded. Without a language callback the buttons use index 0.
void CStatusDlg::RefreshStatusTexts() {
    const int language = context_.language ? context_.language() : 0;
    for (int i = 0; i < buttons_.Count(); ++i) ReloadSkinButton(i, buttons_, language);
    SetLabel(kServiceId, model_.ServiceText());
    ShowMemberCount();
    ShowSpeakerName();
}

// Built anew for each opening, so the texts and the mark are current. The item is checked last,
// once the ids it is looked up by have been appended.
std::unique_ptr<CMenuXP> CStatusDlg::MakeViewMenu() {
    auto menu = NewMenu(this, QString::fromStdString(context_.Text("kpc_msg_30")));
    menu->setObjectName("StatusViewMenu");
    for (const ViewItem& item : kViewItems)
        menu->AppendXPMenuItem(
            std::make_unique<CMenuXPText>(QString::fromStdString(context_.Text(item.key)), item.id));
    menu->CheckMenuItem(model_.MarkedViewItem(), true);
    return menu;
}

std::unique_ptr<CMenuXP> CStatusDlg::MakeControlMenu() {
    auto menu = NewMenu(this, QString::fromStdString(context_.Text("kpc_msg_36")));
    menu->setObjectName("StatusControlMenu");
    menu->AppendXPMenuItem(std::make_unique<CMenuXPText>(
        QString::fromStdString(context_.Text("kpc_msg_38")), status::kControlOn));
    menu->AppendXPMenuItem(std::make_unique<CMenuXPText>(
        QString::fromStdString(context_.Text("kpc_msg_39")), status::kControlOff));
    menu->CheckMenuItem(model_.TeacherControlOn() ? status::kControlOn : status::kControlOff,
                        true);
    return menu;
}

void CStatusDlg::OnButton(int id) {
    switch (id) {
        case kViewMenuId:
        case kControlMenuId: {
            std::unique_ptr<CMenuXP> menu = id == kViewMenuId ? MakeViewMenu() : MakeControlMenu();
            // A result of 0 means nothing was chosen, so no menu item may use 0 as its id. The
            // menu stays alive until the call returns.
            const int chosen = run_menu ? run_menu(*menu) : 0;
            if (chosen != 0) model_.OnCommand(chosen);
            break;
        }
        case kCameraSetupId:
            OnVideoSetup();
            break;
        case kSoundSetupId:
            OnAudioSetup();
            break;
        case kSpeakId:
            model_.OnApplyToSpeak();
            break;
        default:
            break;  // the two hidden buttons do nothing
    }
}

// The current index (kind 2, the camera) goes in before OnInitDialog, and the choice is read back
// only after Accepted; any other result leaves the model untouched. Without a camera callback the
// dialog gets an empty list.
void CStatusDlg::OnVideoSetup() {
    CVideoSetup dialog(this, context_, devices_.cameras ? devices_.cameras()
                                                        : std::vector<std::string>());
    dialog.camera_index = model_.DeviceIndex(2);
    dialog.OnInitDialog();
    if (run_dialog(dialog) != QDialog::Accepted) return;
    model_.ApplyCamera(dialog.camera_index);
}

// Kinds 0 and 1 are recording and playback, matching sound(true) and sound(false). Both indexes go
// back in one call, even if only one was changed.
void CStatusDlg::OnAudioSetup() {
    CAudioSetup dialog(this, context_,
                       devices_.sound ? devices_.sound(true) : std::vector<std::string>(),
                       devices_.sound ? devices_.sound(false) : std::vector<std::string>());
    dialog.record_index = model_.DeviceIndex(0);
    dialog.play_index = model_.DeviceIndex(1);
    dialog.OnInitDialog();
    if (run_dialog(dialog) != QDialog::Accepted) return;
    model_.ApplySound(dialog.record_index, dialog.play_index);
}

void CStatusDlg::resizeEvent(QResizeEvent*) {
    // Also keeps out early resize events: the loop below uses each label without a null check, so
    // all of them must exist.
    if (!initialised_) return;
    const int w = width(), h = height();
    const int status_w = status_.width;
    // The subject, the count and the teacher stand in a row over the status picture.
    int x = kStatusX + 8;
    for (int id : {kSubjectId, kCountId, kTeacherId}) {
        ClxStatic* label = Label(id);
        // A label taller than the bar would get a negative y; it is held at the top edge instead.
        label->move(x, std::max((h - label->height()) / 2, 0));
        // With a subject 60 wide at 200, the count starts at 200 + 60 + 16 = 276. An empty label
        // adds no gap.
        x += label->width() + (label->text().isEmpty() ? 0 : 16);
    }
    // The recording picture starts at status_w + 202, so the time stands 52 pixels inside it.
    if (ClxStatic* time = Label(kTimeId)) time->move(status_w + 254, 6);
    if (ClxStatic* service = Label(kServiceId))
        service->move(202 + status_w + rec_.width + 10, std::max((h - service->height()) / 2, 0));
    if (buttons_.Count() > kSlotHidden2) {
        const SkinButton& a = buttons_.buttons[kSlotHidden1];
        const SkinButton& b = buttons_.buttons[kSlotHidden2];
        // Placed even while hidden: 21 pixels into the recording picture, with 3 pixels between
        // the two buttons.
        MoveSkinButton(kSlotHidden1, buttons_, status_w + 223, 23, a.width, a.height);
        MoveSkinButton(kSlotHidden2, buttons_, status_w + a.width + 226, 23, b.width, b.height);
    }
    (void)w;
    update();
}

void CStatusDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int w = width(), h = height();
    // Painted from back to front: the foot picture fills the strip and the others go over it.
    DrawSkinBitmap(rect(), foot_, painter);
    Draw(painter, kStatusX, (h - status_.height) / 2, status_);
    const int rec_x = 202 + status_.width;
    Draw(painter, rec_x, 0, rec_);
    int signal_x = w - signal_.width - 10;
    const int rec_right = rec_x + rec_.width;
    // On a narrow bar the signal follows the recording picture instead of the right edge. With a
    // width of 800, a signal 40 wide and rec_right at 730, the 70 pixels left are less than 80, so
    // x becomes 740 rather than 750.
    if (w - rec_right < 2 * signal_.width) signal_x = rec_right + 10;
    Draw(painter, signal_x, (h - signal_.height) / 2, signal_);
}
