// A horizontal slider drawn from pictures: a channel, an optional active channel for the part
// left of the thumb, a thumb and an optional thumb shown while dragging. It posts
// WM_SLIDER_MOVING while the thumb is dragged and WM_SLIDER_RELEASED when a change is final,
// each with its control id and the position, to its parent.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "roomclient/controls/sliderscale.h"

class CBitmapSlider : public QWidget {
    Q_OBJECT
public:
    explicit CBitmapSlider(QWidget* parent = nullptr);
    ~CBitmapSlider() override;

    // False when a picture cannot be loaded (that group is then not loaded). An empty channel
    // or thumb file drops the group's pictures and answers true.
    bool SetChannelBitmaps(const QString& channel, const QString& active = QString());
    bool SetThumbBitmaps(const QString& thumb, const QString& active = QString());

    void SetRange(int32_t minimum, int32_t maximum);
    void SetPageStep(int32_t page) { page_ = page; }
    void SetMargins(int left, int top, int right, int bottom);
    // Clamped against the maximum first, then the minimum; repaints.
    void SetPos(int32_t position);

    int32_t GetPos() const { return position_; }
    int32_t GetMin() const { return minimum_; }
    int32_t GetMax() const { return maximum_; }
    int32_t GetPageStep() const { return page_; }
    bool IsDragging() const { return dragging_; }
    bool ChannelLoaded() const { return !channel_.isNull(); }
    bool ThumbLoaded() const { return !thumb_.isNull(); }
    QSize ChannelSize() const { return QSize(channel_width_, channel_height_); }
    QSize ThumbSize() const { return QSize(thumb_width_, thumb_height_); }

    int SliderValueToPos(int32_t value) const { return Scale().ValueToPos(value); }
    int32_t SliderPosToValue(int x) const { return Scale().PosToValue(x); }
    SliderScale Scale() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void DragTo(int x);
    void Post(int message);

    int32_t minimum_ = 0;
    int32_t maximum_ = 100;
    int32_t position_ = 0;
    int32_t page_ = 20;
    int left_margin_ = 0, top_margin_ = 0, right_margin_ = 0, bottom_margin_ = 0;
    int channel_width_ = 0, channel_height_ = 0;
    int thumb_width_ = 0, thumb_height_ = 0;
    int drag_offset_ = 0;
    bool dragging_ = false;
    bool ever_had_channel_ = false;
    // Each picture keyed by its own top-left colour.
    QImage channel_, channel_active_, thumb_, thumb_active_;
};

// A picture file with every pixel of its top-left colour made transparent; null when the file
// is missing or no picture.
QImage LoadKeyedBitmap(const QString& path);
