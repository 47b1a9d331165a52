// How the worker thread reaches the progress window: everything is posted to the window's
// thread; progress is coalesced so a fast transfer does not flood the event queue.
#pragma once

#include <mutex>

#include "updater/core/fetch.h"

class UpdateProgressDialog;

class DialogBridge {
public:
    // The dialog must outlive every call.
    explicit DialogBridge(UpdateProgressDialog* dialog) : dialog_(dialog) {}

    // Any thread.
    void Progress(const FetchProgress& progress);
    void Finish();
    // A thread other than the window's: blocks until the user has answered.
    bool AskInstaller();

private:
    UpdateProgressDialog* dialog_;
    std::mutex mutex_;
    FetchProgress latest_;
    bool posted_ = false;
};
