/*
 * Builds, lays out and paints the media panel and ties it to its model and the room. Presses and
 * slider moves go to MediaModel, whose on_change runs ShowLooks to bring the buttons and sliders
 * in line with it. Frames cross from the capture thread as posted messages: ShowPreview takes the
 * waiting frame into picture_, and then either paintEvent or the enlarged window draws it.
 * PlaceMediaPanel makes the mixer, the model and the widget in that order, because the model
 * refers to the mixer and the widget to the model.
 */
#include "roomclient/panels/video/mediapanel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <chrono>
#include <ctime>
#include <memory>

#include "platform/qt/uipost.h"
#include "roomclient/controlid.h"
#include "roomclient/controls/bitmapslider.h"
#include "roomclient/controls/lxstatic.h"
#include "roomclient/room/pulsemixer.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/room/roomrouter.h"
#include "roomclient/room/roomsession.h"
#include "roomclient/roommessages.h"
#include "roomclient/roomsettings.h"
#include "roomclient/skin/imagecache.h"

namespace {

// Posted from the capture thread: a preview frame waits; a snapshot's frame (payload Picture).
constexpr int kPreviewReady = 0x7A11;
constexpr int kSnapshotTaken = 0x7A12;
constexpr int kSliderPage = 5;
// Limit in bytes, not characters: it cuts the UTF-8 string that Caption() returns.
constexpr size_t kCaptionChars = 260;

// Milliseconds cut to 32 bits, so the value wraps after about 49.7 days. It only goes into
// snapshot file names, where a wrap does no harm.
uint32_t TickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A bitmap without a size or an empty rectangle draws nothing. The colour key is passed on only
// for a transparent bitmap.
void DrawStretched(QPainter& painter, const QRect& r, const SkinBitmap& b) {
    if (b.width <= 0 || b.height <= 0 || r.isEmpty()) return;
    if (b.transparent)
        DrawSkinBitmap(r, b, painter, b.key);
    else
        DrawSkinBitmap(r, b, painter);
}

// The system's mixer on the sound server, as the media panel uses it.
class PulseMediaMixer final : public MediaMixer {
public:
    std::optional<int> GetVolume(int line) override { return mixer_.GetVolume(line); }
    bool SetVolume(int line, int volume) override { return mixer_.SetVolume(line, volume); }
    std::optional<bool> GetMute(int line) override { return mixer_.GetMute(line); }
    bool SetMute(int line, bool mute) override { return mixer_.SetMute(line, mute); }
    void SetInputIndex(int32_t index) override { mixer_.SetInputIndex(index); }
    void SetOutputIndex(int32_t index) override { mixer_.SetOutputIndex(index); }

private:
    PulseMixer mixer_;
};

}  // namespace

CMediaDlg::CMediaDlg(QWidget* parent, MediaModel& model, const RoomContext& context)
    : QWidget(parent), model_(model), context_(context) {
    setObjectName("CMediaDlg");
    setProperty("dialogId", kDialogId);
    if (context_.pictures) {
        AttachSkinBitmap(context_.pictures->Find("vol_back.bmp"), volume_back_);
        AttachSkinBitmap(context_.pictures->Find("videoback.bmp"), video_back_);
        AttachSkinBitmap(context_.pictures->Find("videotool.bmp"), video_tool_);
    }
    const ColorRef text = context_.colours ? context_.colours->vtext_color : 0xFFFFFF;
    caption_ = new ClxStatic(this);
    flow_ = new ClxStatic(this);
    SetControlId(caption_, kCaptionId);
    SetControlId(flow_, kFlowId);
    for (ClxStatic* label : {caption_, flow_}) {
        label->SetTransparent(true);
        label->SetTextColor(text);
        // Mouse events pass through the labels, so a double click on the caption still reaches the
        // panel and toggles the enlarged window.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    for (int id : {kMicId, kSpeakerId, kZoomId, kCloseId, kSnapshotId}) {
        auto* button = new QPushButton(this);
        SetControlId(button, id);
        // A click must not move the keyboard focus from where the user is typing.
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
    }
    // The set's owner, folder, texts and cache have to be in place before LoadSkinButtons gets it.
    buttons_.owner = this;
    buttons_.folder = context_.skin_folder;
    buttons_.texts = context_.skin_texts;
    buttons_.cache = context_.pictures;
    LoadSkinButtons(context_.skin_folder + "/media.txt", buttons_);

    const QString skin = QString::fromStdString(context_.skin_folder) + "/";
    record_ = new CBitmapSlider(this);
    speaker_ = new CBitmapSlider(this);
    SetControlId(record_, kRecordSliderId);
    SetControlId(speaker_, kSpeakerSliderId);
    for (CBitmapSlider* slider : {record_, speaker_}) {
        slider->SetChannelBitmaps(skin + "volume1.bmp", skin + "volume2.bmp");
        slider->SetThumbBitmaps(skin + "thumb.bmp", skin + "thumb.bmp");
        slider->SetRange(kMediaVolumeMin, kMediaVolumeMax);
        slider->SetPageStep(kSliderPage);
        slider->SetMargins(2, 1, 2, 1);
    }

    snapshot_folder_ =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    // Set only now that the sliders exist: Init() below calls it, and ShowLooks uses both of them.
    model_.on_change = [this] { ShowLooks(); };
    MediaModel::ViewHooks hooks;
    // Runs on the capture thread, so it touches nothing but the atomic flag and the post. exchange
    // returns the old value, so only the call that finds false posts.
    hooks.preview_ready = [this] {
        // One post waits at a time; the panel takes the newest frame when it comes.
        if (!preview_posted_.exchange(true)) PostToUi(this, kPreviewReady);
    };
    // The frame is copied into the message, because the reference is only good during this call
    // while the message is handled later on the user-interface thread.
    hooks.snapshot = [this](const Picture& picture) {
        PostToUi(this, kSnapshotTaken, 0, 0, UiPayloadOf(Picture(picture)));
    };
    model_.SetViewHooks(std::move(hooks));
    model_.Init();
    caption_->setText(QString::fromStdString(context_.Text("kpc_msg_48")));
    caption_->adjustSize();
    // Until this is set PlaceControls returns at once, so a resize during construction cannot move
    // controls that are not ready.
    initialised_ = true;
    ShowLooks();
}

CMediaDlg::~CMediaDlg() {
    // No frame may reach the panel from here on; a hook that runs finishes first.
    model_.SetViewHooks({});
    // The callback holds a pointer to this panel, so the model must not keep it once the panel is
    // gone.
    model_.on_change = nullptr;
    // The window was made without a parent, so Qt does not delete it along with the panel. The
    // pointer is null if the window has already gone, and deleting null does nothing.
    delete zoom_.data();
}

std::string CMediaDlg::Caption() const {
    return caption_->text().toStdString();
}

// With a tool strip 30 high and a panel 300 high the video starts at 78 and is 222 high. A panel
// lower than both strips gives height 0, which paintEvent tests for, and not a negative one.
QRect CMediaDlg::VideoArea() const {
    const int top = kVolumeStrip + video_tool_.height;
    return QRect(0, top, width(), std::max(height() - top, 0));
}

void CMediaDlg::ShowLooks() {
    // A skin may define fewer buttons than there are slots, so the count is checked before a slot
    // is used.
    if (buttons_.Count() > kMicSlot)
        SetSkinButtonState(kMicSlot, buttons_, model_.MicLook() == MediaModel::kLookOn);
    if (buttons_.Count() > kSpeakerSlot)
        SetSkinButtonState(kSpeakerSlot, buttons_, model_.SpeakerLook() == MediaModel::kLookOn);
    // The position is set only when it differs, so a slider that already stands right is left
    // alone.
    if (record_->GetPos() != model_.RecordVolume()) record_->SetPos(model_.RecordVolume());
    if (speaker_->GetPos() != model_.SpeakerVolume()) speaker_->SetPos(model_.SpeakerVolume());
    // Once the camera has stopped its last frame is given up, and the repaint shows the background
    // again.
    if (!model_.CameraRunning() && has_picture_) {
        has_picture_ = false;
        update();
    }
}

void CMediaDlg::OnCommand(int id) {
    switch (id) {
        case kMicId:
            OnMicButton();
            break;
        case kSpeakerId:
            model_.OnSpeakerButton();
            break;
        case kZoomId:
            ToggleZoom();
            break;
        case kCloseId:
            // With the enlarged window open the first press only closes that window; a second
            // press switches the camera off.
            if (zoom_)
                CloseZoom();
            else
                model_.OnCloseCamera();
            break;
        case kSnapshotId:
            model_.RequestSnapshot();
            break;
        default:
            break;
    }
}

void CMediaDlg::OnMicButton() {
    model_.OnMicButton();
}

void CMediaDlg::ToggleZoom() {
    if (zoom_) {
        CloseZoom();
        return;
    }
    if (!model_.CameraRunning()) return;
    // The window's close request is posted and not carried out directly, so CloseZoom runs later
    // from event() and never inside the window's own call.
    zoom_ = new CZoomVideo(context_, [this] { PostToUi(this, WM_CLOSE_ZOOM); });
    zoom_->show();
    zoom_->SetTextAndRepaint(Caption().substr(0, kCaptionChars));
    // Shows the last frame at once, without waiting for the camera to deliver another.
    if (has_picture_) zoom_->ShowPicture(picture_);
    // paintEvent leaves the frame out while the enlarged window is open, so the panel has to be
    // repainted without it.
    update();
}

void CMediaDlg::CloseZoom() {
    if (DismissZoom(zoom_)) update();
}

void CMediaDlg::ReloadMediaTexts() {
    const int language = context_.language ? context_.language() : 0;
    for (int i = 0; i < buttons_.Count(); ++i) ReloadSkinButton(i, buttons_, language);
    caption_->setText(QString::fromStdString(context_.Text("kpc_msg_48")));
    caption_->adjustSize();
    // The flow label sits to the right of the caption, whose width has just changed with the new
    // text.
    PlaceControls();
    if (zoom_) {
        zoom_->ReloadTexts();
        zoom_->SetTextAndRepaint(Caption().substr(0, kCaptionChars));
    }
}

void CMediaDlg::ShowPreview() {
    // Cleared before the frame is taken: a frame that arrives in between then posts again. In the
    // other order it could be left waiting with no message to fetch it.
    preview_posted_.store(false);
    if (!model_.camera().video().TakePreview(picture_)) return;
    // The message may have been posted before the camera stopped; such a late frame is not to be
    // shown in the panel.
    has_picture_ = model_.CameraRunning();
    if (zoom_) {
        zoom_->ShowPicture(picture_);
        return;
    }
    update(VideoArea());
}

bool CMediaDlg::event(QEvent* e) {
    // Only the program's own posted messages are handled below, and they count as handled even
    // when their id is unknown. Everything else stays with Qt.
    if (e->type() != UiMessageEvent::EventType()) return QWidget::event(e);
    auto& message = static_cast<UiMessageEvent&>(*e);
    switch (message.id()) {
        // Both messages carry the slider's id in wparam and its position in lparam. Moves go to
        // the model as well as the release, so the volume follows the thumb while it is dragged.
        case WM_SLIDER_MOVING:
        case WM_SLIDER_RELEASED: {
            const int id = static_cast<int>(message.wparam());
            const auto position = static_cast<int32_t>(message.lparam());
            if (id == kRecordSliderId) model_.OnRecordSlider(position);
            else if (id == kSpeakerSliderId) model_.OnSpeakerSlider(position);
            if (message.id() == WM_SLIDER_RELEASED) {
                if (QWidget* slider = FindControl(this, id)) update(slider->geometry());
            }
            break;
        }
        case WM_MEDIA_VOLUME:
            model_.OnMediaVolume(static_cast<uint32_t>(message.wparam()));
            break;
        case WM_CLOSE_ZOOM:
            CloseZoom();
            break;
        case kPreviewReady:
            ShowPreview();
            break;
        case kSnapshotTaken:
            if (const Picture* picture = message.PayloadAs<Picture>()) {
                // The name carries the time at which the message is handled, in local time, not
                // the time of the capture.
                const std::time_t now = std::time(nullptr);
                std::tm local{};
                localtime_r(&now, &local);
                model_.SaveOwnSnapshot(snapshot_folder_, local, TickCount(), *picture);
            }
            break;
        default:
            break;
    }
    return true;
}

void CMediaDlg::PlaceControls() {
    if (!initialised_) return;
    if (buttons_.Count() > kMicSlot) {
        // The slider starts 3 pixels to the right of its button and 3 below the button's top: a
        // button at 5 that is 40 wide puts it at 48.
        const SkinButton& mic = buttons_.buttons[kMicSlot];
        record_->setGeometry(mic.left + mic.width + 3, mic.top + 3, record_->ChannelSize().width(),
                             speaker_->ChannelSize().height());
    }
    if (buttons_.Count() > kSpeakerSlot) {
        const SkinButton& spk = buttons_.buttons[kSpeakerSlot];
        speaker_->setGeometry(spk.left + spk.width + 3, spk.top + 3,
                              speaker_->ChannelSize().width(), speaker_->ChannelSize().height());
    }
    caption_->move(10, 50);
    flow_->move(10 + caption_->width() + 12, 50);
    const int w = width();
    // Slots 2 to 4 are placed from the right edge, so they move with the panel's width. With
    // buttons 20 wide in a panel of 200, slot 2 goes to 150, slot 3 to 170 and slot 4 to 120,
    // which leaves half a button between slots 4 and 2. A skin with fewer buttons ends the loop
    // early.
    for (int slot = 2; slot < std::min(buttons_.Count(), 5); ++slot) {
        const SkinButton& b = buttons_.buttons[static_cast<size_t>(slot)];
        const int bw = b.width;
        const int x = slot == 2 ? w - 3 * bw + bw / 2 : slot == 3 ? w - bw - bw / 2 : w - 4 * bw;
        MoveSkinButton(slot, buttons_, x, 52, bw, b.height);
    }
    update();
}

void CMediaDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (buttons_.Count() > 0) PlaceControls();
}

void CMediaDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int w = width();
    DrawStretched(painter, QRect(0, 0, w, kVolumeStrip), volume_back_);
    DrawStretched(painter, QRect(0, kVolumeStrip, w, video_tool_.height), video_tool_);
    const QRect area = VideoArea();
    DrawStretched(painter, area, video_back_);
    // The backgrounds are drawn in any case; the frame is added only while the camera runs and no
    // enlarged window has taken it over.
    if (!has_picture_ || zoom_ || !model_.CameraRunning() || area.isEmpty()) return;
    // The image uses picture_'s bytes without copying them, so picture_ must not change before the
    // drawing is done. That holds because ShowPreview, which fills it, runs on this same thread.
    const QImage image(picture_.bgr.data(), picture_.width, picture_.height,
                       static_cast<qsizetype>(picture_.stride), QImage::Format_BGR888);
    // Without smoothing, scaling stays cheap for a picture redrawn with every frame. A frame of
    // another size is stretched over the whole area, and its proportions are not kept.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (area.width() == picture_.width && area.height() == picture_.height)
        painter.drawImage(area.topLeft(), image);
    else
        painter.drawImage(area, image);
}

// Returning without the base class leaves the event accepted, so Return, Enter and Escape end here
// and do not travel on to the parent window.
void CMediaDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Escape)
        return;
    QWidget::keyPressEvent(event);
}

void CMediaDlg::mouseDoubleClickEvent(QMouseEvent* event) {
    // Only on the volume strip and the tool strip, as the enlarge button does.
    if (event->button() == Qt::LeftButton &&
        event->position().y() < kVolumeStrip + video_tool_.height)
        ToggleZoom();
}

// ---- in the room

namespace {

// The member order matters, as destruction runs backwards: the watch, whose callback uses the
// model, goes first, then the model, and last the mixer that the model refers to.
struct MediaParts {
    PulseMediaMixer mixer;
    std::unique_ptr<MediaModel> model;
    SessionWatch watch;
};

}  // namespace

void PlaceMediaPanel(RoomParts& p) {
    auto& parts = p.Keep(std::make_unique<MediaParts>());
    parts.model = std::make_unique<MediaModel>(
        p.services, p.sender, parts.mixer, ReadCaptureSettings(p.context.program_dir + "user.txt"),
        p.context.text);
    // The hooks below capture this reference, so they may be called only as long as the kept parts
    // exist.
    MediaModel& model = *parts.model;
    parts.watch = p.session.Watch([&model](const SessionNotice& n) {
        if (n.change == SessionChange::kRoomLeft) model.OnRoomLeft();
    });

    p.router.On<proto::to_client::LoginResult>(
        Step::kMediaVolume,
        [&model](const proto::to_client::LoginResult& m) { model.OnMediaVolume(m.volume); });
    // While the speaker is muted the room plays no message and no new-member sounds.
    p.hooks.sounds_off = [&model] { return model.SpeakerMuted(); };

    auto* panel = new CMediaDlg(p.window, model, p.context);
    // The room's own way of pressing the button runs the same code as a click.
    p.hooks.press_mic_button = [panel] { panel->OnMicButton(); };
    p.hooks.capture_device_count = [&model] { return model.CaptureDeviceCount(); };
    p.hooks.start_own_video = [&model](int32_t device, bool start, bool send) {
        return model.StartOwnVideo(device, start, send);
    };
    p.hooks.set_camera_send = [&model](bool on) { model.SetCameraSend(on); };
    p.hooks.set_record_device = [&model](int32_t index) { model.SetRecordDevice(index); };
    p.hooks.refresh_texts[static_cast<int>(PanelId::kMedia)] = [panel] {
        panel->ReloadMediaTexts();
    };
    p.Place(PanelId::kMedia, panel);
}
