// What the directory client's forms share: the title, the form colour, the place at the right
// edge of the screen, named children and the pictures of the program directory's resource folder.
#pragma once

#include <QString>
#include <QWidget>
#include <string>

class TXImage;

namespace dirclient {

inline constexpr char kAppTitle[] = "Plovane Meeting";

// RGB 224, 223, 228 as the background.
void SetFormColour(QWidget* widget);

template <class W>
W* MakeNamed(QWidget* parent, const char* name) {
    W* w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// Moves the window, keeping its size, so that its outer right edge stands 10 pixels left of the
// right edge of its screen and its top a quarter of the free height down.
void DockRight(QWidget* window);

// <program dir>/resource/<name>.
std::string ResourcePath(const std::string& program_dir, const char* name);
// Normal, under the mouse, pressed; a missing picture leaves an empty one.
void LoadButtonPictures(TXImage* button, const std::string& program_dir,
                        const char* const pictures[3]);

}  // namespace dirclient
