/*
 * Turns calls from the worker into events that run on the dialog's thread in the order posted, so
 * the last progress is shown before Finish() ends the window.
 */
#include "updater/dialogbridge.h"

#include <QMetaObject>

#include "updater/progressdialog.h"

void DialogBridge::Progress(const FetchProgress& progress) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        latest_ = progress;
        if (posted_) return;
        posted_ = true;
    }
    QMetaObject::invokeMethod(
        dialog_,
        [this] {
            FetchProgress shown;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                shown = latest_;
                // Cleared under the same lock as the copy: a later report posts a new event, so
                // the newest value is not lost.
                posted_ = false;
            }
            dialog_->ShowProgress(shown);
        },
        Qt::QueuedConnection);
}

void DialogBridge::Finish() {
    QMetaObject::invokeMethod(dialog_, [this] { dialog_->Finish(); }, Qt::QueuedConnection);
}

bool DialogBridge::AskInstaller() {
    bool yes = false;
    // The reference to yes stays valid because this call returns only after the lambda has run.
    QMetaObject::invokeMethod(dialog_, [this, &yes] { yes = dialog_->AskInstaller(); },
                              Qt::BlockingQueuedConnection);
    return yes;
}
