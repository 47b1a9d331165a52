// The image button: a picture control that shows one of three pictures by the mouse's state
// (outside, over, pressed) and can be latched down.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

#include "dirclient/controls/ximagestate.h"

class TXImage : public QWidget {
public:
    explicit TXImage(QWidget* parent = nullptr);

    // What it keeps of a plain picture control: the shown picture, stretching, automatic size
    // and the transparent colour. Hints are the widget's tool tip.
    const QImage& Picture() const { return picture_; }
    void SetPicture(const QImage& picture);
    bool Stretch() const { return stretch_; }
    void SetStretch(bool stretch);
    bool AutoSize() const { return auto_size_; }
    void SetAutoSize(bool auto_size);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool transparent);
    // The colour left out while Transparent is set: the one fixed by SetTransparentCorner, or
    // else the picture's bottom-left pixel; none for an empty picture.
    std::optional<QRgb> TransparentColor() const;

    // Inactive, the control is a plain picture and never shows the three pictures below.
    bool XActive() const { return state_.Active(); }
    void SetXActive(bool active) { state_.SetActive(active); }
    // The latched-down state; refused while inactive.
    bool XDowned() const { return state_.Downed(); }
    void SetXDowned(bool down);

    // The three pictures are the control's own; setting one copies the given picture. The
    // owning window loads them from the program directory's resource folder.
    const QImage& XEnterPicture() const { return enter_picture_; }
    void SetXEnterPicture(const QImage& picture) { enter_picture_ = picture; }
    const QImage& XLeavePicture() const { return leave_picture_; }
    void SetXLeavePicture(const QImage& picture) { leave_picture_ = picture; }
    const QImage& XDownPicture() const { return down_picture_; }
    void SetXDownPicture(const QImage& picture) { down_picture_ = picture; }

    // Fired with the control as sender. The mouse events fire also while inactive.
    std::function<void(TXImage*)> OnMouseEnter;
    std::function<void(TXImage*)> OnMouseLeave;
    std::function<void(TXImage*)> OnClick;

    // Fixes the transparent colour to the shown picture's pixel at corner 0 (top left),
    // 1 (bottom left), 2 (top right) or 3 (bottom right); black for any other corner, and for an
    // empty picture, whose pixels are not read.
    bool SetTransparentCorner(uint8_t corner);
    uint8_t TransparentCorner() const { return transparent_corner_; }

    // Shows the down picture, or the enter or leave picture by the mouse's position.
    void ShowStatePicture(bool down);
    bool MouseIn() const { return state_.MouseIn(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Show(std::optional<XImageFace> face);
    // Runs an event handler; false when the handler deleted the control.
    bool Fire(const std::function<void(TXImage*)>& event);
    void PictureChanged();

    XImageState state_;
    QImage picture_;
    QImage enter_picture_, leave_picture_, down_picture_;
    bool stretch_ = false;
    bool auto_size_ = false;
    bool transparent_ = false;
    std::optional<QRgb> fixed_transparent_;
    uint8_t transparent_corner_ = 0;
    bool clicked_ = false;  // the left button went down inside
    QImage drawn_;          // the shown picture as painted, transparency applied
};
