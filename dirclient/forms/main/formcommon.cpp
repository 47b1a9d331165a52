/*
 * Gives the forms a shared background colour, a docking place at the right of the screen, and
 * button pictures loaded from the resource folder.
 */
#include "dirclient/forms/main/formcommon.h"

#include <QImage>
#include <QPalette>
#include <QScreen>

#include "common/dirutil.h"
#include "dirclient/controls/ximage.h"
#include "platform/paths.h"

namespace dirclient {

void SetFormColour(QWidget* widget) {
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, QColor(224, 223, 228));
    widget->setPalette(p);
    widget->setAutoFillBackground(true);
}

void DockRight(QWidget* window) {
    QScreen* screen = window->screen();
    if (!screen) return;
    const QRect area = screen->geometry();
    const QRect outer = window->frameGeometry();
    // The position is worked out for a screen whose corner is at 0, 0, so the real corner is added
    // below; with a second screen starting at x = 1920, the window would otherwise land on the
    // first one.
    const ScreenPoint p =
        DockRightPosition(area.width(), area.height(), outer.width(), outer.height());
    // move() places the outer frame.
    window->move(area.x() + p.x, area.y() + p.y);
    window->update();
}

std::string ResourcePath(const std::string& program_dir, const char* name) {
    return JoinPath(JoinPath(program_dir, "resource"), name);
}

void LoadButtonPictures(TXImage* button, const std::string& program_dir,
                        const char* const pictures[3]) {
    auto load = [&](const char* name) {
        return QImage(QString::fromStdString(ResourcePath(program_dir, name)));
    };
    button->SetXLeavePicture(load(pictures[0]));
    button->SetXEnterPicture(load(pictures[1]));
    button->SetXDownPicture(load(pictures[2]));
    // The button starts with its normal picture, before any mouse movement picks one.
    button->SetPicture(button->XLeavePicture());
}

}  // namespace dirclient
