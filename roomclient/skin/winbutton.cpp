/*
 * Paints pictures over an existing Qt control by sitting on it as an event filter. The setters
 * store their value and mostly ask the control to repaint; the look is worked out afresh at each
 * paint from the lasting down flag and the control's own state. Mouse and hover events only
 * trigger a repaint and still reach the control, so it keeps working as before.
 */
#include "roomclient/skin/winbutton.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <utility>

#include "roomclient/skin/skinbitmap.h"

CWINButton::CWINButton() = default;

CWINButton::~CWINButton() {
    // The QPointer turns null when the widget dies first; a surviving control is repainted in its
    // ordinary look.
    if (control_) {
        control_->removeEventFilter(this);
        control_->update();
    }
}

void CWINButton::SetItemHandle(QWidget* control) {
    if (control_) control_->removeEventFilter(this);
    control_ = control;
    if (!control_) return;
    // Makes Qt send the hover events that the filter repaints on.
    control_->setAttribute(Qt::WA_Hover, true);
    control_->installEventFilter(this);
    control_->update();
}

void CWINButton::SetBackPic(const SkinImage* picture, int stretch) {
    pictures_[kNormalLook] = picture;
    stretch_ = stretch != 0;
    if (control_) control_->update();
}

void CWINButton::SetHoverPic(const SkinImage* picture) {
    pictures_[kHoverLook] = picture;
    if (control_) control_->update();
}

void CWINButton::SetPressPic(const SkinImage* picture) {
    pictures_[kPressedLook] = picture;
    if (control_) control_->update();
}

void CWINButton::SetColorKey(ColorRef normal, ColorRef hover, ColorRef down) {
    keys_[0] = normal;
    keys_[1] = hover;
    keys_[2] = down;
    if (control_) control_->update();
}

// No repaint here: this set is not drawn until SwapColorKey exchanges it with the first.
void CWINButton::SetColorKey2(ColorRef normal, ColorRef hover, ColorRef down) {
    keys2_[0] = normal;
    keys2_[1] = hover;
    keys2_[2] = down;
}

void CWINButton::SetColorKey(bool on) {
    key_on_ = on;
    if (control_) control_->update();
}

void CWINButton::SwapColorKey() {
    for (int i = 0; i < 3; ++i) std::swap(keys_[i], keys2_[i]);
    if (control_) control_->update();
}

void CWINButton::SetToolTip(const QString& text) {
    tooltip_ = text;
    if (control_) control_->setToolTip(text);
}

void CWINButton::SetDown(bool down) {
    if (down_ == down) return;
    down_ = down;
    if (control_) control_->update();
}

CWINButton::Look CWINButton::CurrentLook() const {
    // The lasting down flag wins even on a disabled control; after that a disabled control shows
    // neither hover nor pressed, and a held button beats mere hovering.
    if (down_) return kPressedLook;
    if (!control_ || !control_->isEnabled()) return kNormalLook;
    auto* button = qobject_cast<QAbstractButton*>(control_.data());
    if (button && button->isDown()) return kPressedLook;
    if (control_->underMouse()) return kHoverLook;
    return kNormalLook;
}

const SkinImage* CWINButton::Picture(Look look) const {
    // A look without its own picture falls back to the next plainer one.
    for (int l = look; l >= 0; --l)
        if (pictures_[l]) return pictures_[l];
    return nullptr;
}

void CWINButton::Paint(QPainter& painter, const QRect& rect) const {
    Look look = CurrentLook();
    const SkinImage* picture = Picture(look);
    if (!picture) return;
    // The key of the look whose picture is shown.
    int used = look;
    while (used > 0 && !pictures_[used]) --used;
    // The key must follow the picture, not the look: a pressed look with only normal and hover
    // pictures draws picture 1, so it takes keys_[1].
    ColorRef key = key_on_ ? keys_[used] : kNoColor;
    QRect target = rect;
    if (!stretch_) target = QRect(rect.topLeft(), picture->image.size());
    painter.save();
    // There is no picture for the disabled state, so the shown one is faded instead.
    if (control_ && !control_->isEnabled()) painter.setOpacity(0.45);
    DrawSkinImage(painter, target, picture, key);
    painter.restore();
}

bool CWINButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched != control_) return false;
    switch (event->type()) {
        case QEvent::Paint: {
            // Without any picture the control keeps its ordinary look.
            if (!pictures_[kNormalLook] && !pictures_[kHoverLook] && !pictures_[kPressedLook])
                return false;
            QPainter painter(control_);
            Paint(painter, control_->rect());
            // Stops the event here; otherwise the control would paint itself over the picture.
            return true;
        }
        case QEvent::HoverEnter:
        case QEvent::HoverLeave:
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::EnabledChange:
            control_->update();
            break;
        default:
            break;
    }
    return false;
}
