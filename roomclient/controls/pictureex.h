// A static picture control: a GIF animated frame by frame by its own clock, or any other
// picture shown still. It draws into its own memory picture and copies that when painted.
#pragma once

#include <QBasicTimer>
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "roomclient/controls/gifblocks.h"
#include "roomclient/skin/colortext.h"

// Picture files larger than this are refused unread.
inline constexpr qint64 kMaxPictureFileBytes = 32 * 1024 * 1024;
// Pictures with a side longer than this are refused.
inline constexpr int kMaxPictureSide = 4096;
// Tooltip texts are cut to this many characters.
inline constexpr int kMaxPictureTipChars = 63;
// The wait before the tooltip shows.
inline constexpr int kPictureTipDelayMs = 100;

class CPictureEx : public QWidget {
    Q_OBJECT
public:
    explicit CPictureEx(QWidget* parent = nullptr);
    ~CPictureEx() override;

    // Owners may set these directly before loading (stretch: the control keeps its size and
    // the picture fills it; first_frame_only: a multi-frame GIF loads as one still picture).
    bool stretch = false;
    bool first_frame_only = false;
    ColorRef background = MakeColorRef(255, 255, 255);

    // Reads the whole file and loads it. False when the file cannot be read or the picture
    // not loaded (the control then stays empty).
    bool LoadPicture(const QString& path);
    bool Load(const QByteArray& data);
    // A multi-frame GIF: starts the animation and returns false. A still picture: renders it
    // into the memory picture, repaints and returns true. False when nothing is loaded.
    bool Draw();
    void Stop();
    void UnLoad();
    // Null text removes the tooltip; loading removes it too, so owners set it after loading.
    bool SetToolTipText(const QString* text);

    // The timer's handler, one tick of the animation.
    void OnTimer();

    bool IsReady() const { return ready_; }
    bool IsGif() const { return is_gif_; }
    bool IsAnimating() const { return animating_; }
    bool TimerRunning() const { return timer_.isActive(); }
    int TimerInterval() const { return clock_.Interval(); }
    int FrameCount() const { return static_cast<int>(frames_.size()); }
    int CurrentFrame() const { return clock_.Frame(); }
    QSize PictureSize() const { return QSize(width_, height_); }
    QString ToolTipText() const { return tip_; }
    bool HasToolTip() const { return has_tip_; }
    // The memory picture the control paints from; owners may fill it before Draw.
    QImage& Memory() { return memory_; }
    const QImage& Memory() const { return memory_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Frame {
        QImage image;
        GifFrameBlock block;
    };

    bool Finish();
    void ShowFrame(const Frame& f);
    void Dispose(const Frame& f, int disposal, bool wrapped);
    void ShowTip();

    int width_ = 0;
    int height_ = 0;
    bool is_gif_ = false;
    bool animating_ = false;
    bool ready_ = false;
    QImage memory_;
    QImage saved_;  // what lay under a frame that restores it (disposal 3)
    QRect saved_rect_;
    QImage still_;
    std::vector<Frame> frames_;
    GifClock clock_;
    QBasicTimer timer_;

    QString tip_;
    bool has_tip_ = false;
    QTimer tip_timer_;
};
