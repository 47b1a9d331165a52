// The whiteboard's pen-width menu: a side bar and twenty icon buttons, widths 1 to 20 in four
// columns of five, commands 300 to 319.
#pragma once

#include <QPoint>
#include <QString>

class QWidget;

inline constexpr int kPenWidthFirstCommand = 300;
inline constexpr int kPenWidthCount = 20;
// Icon 140 + w shows the width w (the menu icons of controls/menuxp.h).
inline constexpr int kPenWidthFirstIcon = 141;

// Builds the menu, shows it with its bottom-left corner at the global point and returns the
// chosen command, or 0 when the menu was dismissed. The menu is gone when this returns.
int RunPenWidthMenu(QWidget* owner, const QPoint& global, const QString& side_text);
