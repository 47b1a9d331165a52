#include "support/qt/qt_app.h"

#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdlib>
#include <thread>

QApplication& TestApp() {
    static int argc = 1;
    static char name[] = "kato_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

bool ProcessEventsUntil(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout_ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// fontconfig and the D-Bus library (used on a real display) keep their state to the end of the
// process and Qt never releases it; the leak checker is told so that it reports only ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
