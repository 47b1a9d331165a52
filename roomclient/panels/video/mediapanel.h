// The media panel: the own microphone and speaker buttons with their volume sliders, and the
// preview of the own camera with its buttons to enlarge it, switch it off and take a snapshot.
// Decisions are the model's; the widget shows the looks, the sliders and the frames.
#pragma once

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <string>

#include "roomclient/capture/picture.h"
#include "roomclient/panels/video/mediamodel.h"
#include "roomclient/panels/video/zoomvideo.h"
#include "roomclient/skin/skinbitmap.h"
#include "roomclient/skin/skinbuttons.h"

class CBitmapSlider;
class ClxStatic;
struct RoomContext;
struct RoomParts;

class CMediaDlg : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogId = 190;
    enum : int {
        kCaptionId = 1001, kZoomId = 1002, kCloseId = 1004, kFlowId = 1027, kMicId = 1033,
        kSpeakerId = 1034, kRecordSliderId = 1035, kSpeakerSliderId = 1036, kSnapshotId = 1072,
    };
    // Button slots of ui/media.txt.
    static constexpr int kMicSlot = 0;
    static constexpr int kSpeakerSlot = 1;
    // The volume strip's height; the tool strip starts below it.
    static constexpr int kVolumeStrip = 48;

    CMediaDlg(QWidget* parent, MediaModel& model, const RoomContext& context);
    ~CMediaDlg() override;

    // A control's action by id (the buttons).
    void OnCommand(int id);
    void OnMicButton();
    void ToggleZoom();
    void CloseZoom();
    void ReloadMediaTexts();
    // Where snapshots go (the user's documents folder unless set).
    void SetSnapshotFolder(std::string folder) { snapshot_folder_ = std::move(folder); }

    QRect VideoArea() const;
    CZoomVideo* zoom() const { return zoom_.data(); }
    CBitmapSlider* RecordSlider() const { return record_; }
    CBitmapSlider* SpeakerSlider() const { return speaker_; }
    SkinButtonSet& Buttons() { return buttons_; }
    bool HasPicture() const { return has_picture_; }
    std::string Caption() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void ShowLooks();
    void ShowPreview();
    void PlaceControls();

    MediaModel& model_;
    const RoomContext& context_;
    SkinBitmap volume_back_, video_back_, video_tool_;
    SkinButtonSet buttons_;
    ClxStatic* caption_ = nullptr;
    ClxStatic* flow_ = nullptr;
    CBitmapSlider* record_ = nullptr;
    CBitmapSlider* speaker_ = nullptr;
    QPointer<CZoomVideo> zoom_;
    Picture picture_;
    bool has_picture_ = false;
    std::atomic<bool> preview_posted_{false};
    std::string snapshot_folder_;
    bool initialised_ = false;
};

// Makes the media panel and its model (with the own camera) and gives the room its hooks: the
// microphone button, the camera, the recording device and the sounds-off switch.
void PlaceMediaPanel(RoomParts& p);
