/*
 * Turns readability of the instance's request socket into a Qt signal: the notifier wakes
 * OnReadable, which takes a request and emits only when one was there.
 */
#include "platform/qt/instancewatch.h"

#include <QSocketNotifier>
#include <QWidget>

#include "platform/singleinstance.h"

InstanceRaiseWatcher::InstanceRaiseWatcher(SingleInstance& instance, QObject* parent)
    : QObject(parent), instance_(instance) {
    // Without a descriptor notifier_ stays null and the signal is never emitted.
    if (instance_.RequestFd() < 0) return;
    notifier_ = new QSocketNotifier(instance_.RequestFd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &InstanceRaiseWatcher::OnReadable);
}

InstanceRaiseWatcher::~InstanceRaiseWatcher() = default;

void InstanceRaiseWatcher::OnReadable() {
    // One connection per wake-up; the notifier fires again while more are waiting.
    if (instance_.TakeRaiseRequest()) emit raiseRequested();
}

void RaiseWindow(QWidget* window) {
    if (!window) return;
    // Only the minimised bit is cleared, so a maximised window comes back maximised.
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->raise();
    window->activateWindow();
}
