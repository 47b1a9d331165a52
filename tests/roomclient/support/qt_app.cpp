/*
 * Builds one QApplication on first use and shares it, offscreen unless QT_QPA_PLATFORM is already
 * set.
 */
#include "roomclient/support/qt_app.h"

#include <QApplication>
#include <cstdlib>

QApplication& TestApp() {
    // QApplication keeps referring to argc and argv, so they must outlive it.
    static int argc = 1;
    static char name[] = "kato_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}
