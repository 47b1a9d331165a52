// The running copy's side of the single-instance raise request, on the Qt event loop, and the
// routine that brings a window forward.
#pragma once

#include <QObject>

class QSocketNotifier;
class QWidget;
class SingleInstance;

// Watches the instance's request socket and emits raiseRequested for every raise request of a
// later start. The instance must outlive the watcher.
class InstanceRaiseWatcher : public QObject {
    Q_OBJECT
public:
    explicit InstanceRaiseWatcher(SingleInstance& instance, QObject* parent = nullptr);
    ~InstanceRaiseWatcher() override;

signals:
    void raiseRequested();

private:
    void OnReadable();

    SingleInstance& instance_;
    QSocketNotifier* notifier_ = nullptr;
};

// A minimised window is restored; then the window is raised and activated.
void RaiseWindow(QWidget* window);
