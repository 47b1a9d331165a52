// The video wall: a fixed pool of cells in a grid or a column, each showing the member it is
// bound to. Pictures are decoded on the link's thread by the model; the wall is told on its
// own thread and each cell fetches its newest picture and draws it.
#pragma once

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "roomclient/capture/picture.h"
#include "roomclient/panels/video/videomodel.h"
#include "roomclient/panels/video/zoomvideo.h"
#include "roomclient/skin/skinbitmap.h"
#include "roomclient/skin/skinbuttons.h"

class ClxStatic;
class CVideo;
class RoomServices;
struct RoomContext;

class CVideoItem : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogId = 131;
    enum : int { kCaptionId = 1001, kZoomId = 1002, kCloseId = 1004, kFlowId = 1027,
                 kSnapshotId = 1072 };

    CVideoItem(CVideo& wall, VideoWallModel& model, int cell, const RoomContext& context);
    ~CVideoItem() override;

    int cell() const { return cell_; }
    void SetVideoCaption(const std::string& text);
    std::string Caption() const;
    // Fetches the newest picture from the model and shows it (here or in the zoom window).
    void ShowNewPicture();
    // The cell was freed: its last picture goes.
    void ForgetPicture();
    void OnCommand(int id);
    void ToggleZoom();
    void CloseZoom();
    void ReloadCellTexts();

    CZoomVideo* zoom() const { return zoom_.data(); }
    bool unscaled() const { return unscaled_; }
    const Picture& picture() const { return picture_; }
    QRect VideoArea() const;
    SkinButtonSet& Buttons() { return buttons_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void PlaceControls();

    CVideo& wall_;
    VideoWallModel& model_;
    const int cell_;
    const RoomContext& context_;
    SkinBitmap back_;
    SkinBitmap tool_;
    SkinButtonSet buttons_;
    ClxStatic* caption_ = nullptr;
    ClxStatic* flow_ = nullptr;
    QPointer<CZoomVideo> zoom_;
    Picture picture_;
    bool has_picture_ = false;
    bool unscaled_ = false;
    QPoint press_;
    bool initialised_ = false;
};

class CVideo : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogId = 134;

    // services: the room's (system lines, view page); not owned.
    CVideo(QWidget* parent, VideoWallModel& model, const RoomContext& context,
           RoomServices& services);
    ~CVideo() override;

    // 0: one column of fixed cells; 2 to 5: a square grid of the panel.
    void SetColumns(int32_t columns);
    int32_t columns() const { return columns_; }
    void ArrangeVideoCells();
    void ReloadVideoTexts();
    // Where snapshots go (the user's documents folder unless set).
    void SetSnapshotFolder(std::string folder) { snapshot_folder_ = std::move(folder); }
    const std::string& snapshot_folder() const { return snapshot_folder_; }

    CVideoItem* Cell(int cell) const;
    // Called by a cell.
    void OnCellGesture(CellGesture gesture);
    void OnCellClose(uint32_t user_id);

    // The room's AttachUserVideo with the caption shown at once.
    bool AttachUserVideo(uint32_t op, uint32_t user_id, const proto::MemberInfo* info);

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnNotice(int notice, int cell);
    void SaveSnapshot(int cell);

    VideoWallModel& model_;
    const RoomContext& context_;
    RoomServices& services_;
    std::vector<CVideoItem*> cells_;
    int32_t columns_ = 0;
    std::string free_caption_;
    std::string snapshot_folder_;
};
