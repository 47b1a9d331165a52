// Windows of a program that lives in the tray show no task bar button. On an X display each
// top-level window carries the _NET_WM_STATE_SKIP_TASKBAR state, which task bars honour; on
// other platforms (offscreen, Wayland's own) nothing changes.
#pragma once

#include <QObject>

class QWidget;

// Gives the window the state; it counts when given before the window is mapped, since a window
// manager reads it at the mapping and drops it when the window is withdrawn (so it is given
// again before every show). Nothing for a window the window manager never sees (pop-ups, tool
// tips, override redirect) or without an X display.
void SkipTaskbar(QWidget* window);

// While it lives, every top-level window of the application gets SkipTaskbar as it is shown:
// the main window, the login window, every dialog and message box alike.
class NoTaskbarButtons : public QObject {
    Q_OBJECT
public:
    explicit NoTaskbarButtons(QObject* parent = nullptr);
    ~NoTaskbarButtons() override;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
};
