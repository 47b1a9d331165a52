// Our skinned push button: it takes over the drawing of an existing push button of a panel and
// shows a normal, a hover and a pressed picture, each with an optional key colour, and a
// tooltip. The panel's button keeps its signals; only its look changes.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include "roomclient/skin/colortext.h"
#include "roomclient/skin/imagecache.h"

class QPainter;

class CWINButton : public QObject {
    Q_OBJECT
public:
    enum Look { kNormalLook = 0, kHoverLook = 1, kPressedLook = 2 };

    CWINButton();
    ~CWINButton() override;

    // Draws and tracks the given control from now on (null: attached to no window).
    void SetItemHandle(QWidget* control);
    QWidget* GetItemHandle() const { return control_; }

    // The pictures are the cache's; the button never frees them. With stretch non-zero the
    // pictures fill the button, else they are drawn at their own size at its top-left corner.
    void SetBackPic(const SkinImage* picture, int stretch);
    void SetHoverPic(const SkinImage* picture);
    void SetPressPic(const SkinImage* picture);

    // Key colours of the normal, hover and pressed pictures (kNoColor: none); the second set
    // is kept aside and exchanged with the first by SwapColorKey.
    void SetColorKey(ColorRef normal, ColorRef hover, ColorRef down);
    void SetColorKey2(ColorRef normal, ColorRef hover, ColorRef down);
    void SetColorKey(bool on);
    void SwapColorKey();

    void SetToolTip(const QString& text);
    // The lasting pressed look of a button that belongs to a group.
    void SetDown(bool down);
    bool GetDown() const { return down_; }

    // What the button shows now, and its state, for painting and tests.
    Look CurrentLook() const;
    const SkinImage* Picture(Look look) const;
    ColorRef Key(Look look) const { return keys_[look]; }
    ColorRef Key2(Look look) const { return keys2_[look]; }
    bool KeyOn() const { return key_on_; }
    QString ToolTip() const { return tooltip_; }

    // Draws the current look into rect.
    void Paint(QPainter& painter, const QRect& rect) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> control_;
    const SkinImage* pictures_[3] = {nullptr, nullptr, nullptr};
    ColorRef keys_[3] = {kNoColor, kNoColor, kNoColor};
    ColorRef keys2_[3] = {kNoColor, kNoColor, kNoColor};
    bool key_on_ = false;
    bool stretch_ = true;
    bool down_ = false;
    QString tooltip_;
};
