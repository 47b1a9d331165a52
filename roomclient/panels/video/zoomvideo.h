// The enlarged window of one video (a member's cell or the own camera): a pop-up that steps
// through five sizes up to the full screen and is dragged by its picture. It does not decode:
// its owner hands it each picture while it is open.
#pragma once

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "roomclient/capture/picture.h"
#include "roomclient/skin/skinbitmap.h"
#include "roomclient/skin/skinbuttons.h"

class ClxStatic;
struct RoomContext;

struct ZoomSize {
    int32_t width;
    int32_t height;  // 0 x 0: the full screen
};
inline constexpr ZoomSize ZoomSizes[] = {{320, 240}, {352, 288}, {640, 480}, {800, 600}, {0, 0}};
inline constexpr int kZoomLevels = 5;

class CZoomVideo : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogId = 189;
    enum : int { kCaptionId = 1001, kFlowId = 1027, kSmallerId = 1067, kLargerId = 1068,
                 kCloseId = 1069 };

    // on_close: the owner's close (it deletes the window, later); called at most once a request.
    CZoomVideo(const RoomContext& context, std::function<void()> on_close);
    ~CZoomVideo() override;

    void SetTextAndRepaint(const std::string& text);
    // The next picture to show (top-down), stretched into the video area.
    void ShowPicture(const Picture& picture);
    void OnZoomIn();
    void OnZoomOut();
    void ReloadTexts();

    int level() const { return level_; }
    int tool_height() const { return tool_.height; }
    QRect VideoArea() const;
    SkinButtonSet& Buttons() { return buttons_; }
    const QImage& shown() const { return image_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ApplyLevel();
    void LayoutZoomWindow(int width);
    void RequestClose();

    const RoomContext& context_;
    std::function<void()> on_close_;
    SkinBitmap back_;
    SkinBitmap tool_;
    SkinButtonSet buttons_;
    ClxStatic* caption_ = nullptr;
    ClxStatic* flow_ = nullptr;
    int level_ = 0;
    bool initialised_ = false;
    QPoint drag_from_;
    QImage image_;
};

// Forgets the owner's zoom window, hides it and deletes it later (the close may come from the
// window's own button); false when none was open.
bool DismissZoom(QPointer<CZoomVideo>& zoom);
