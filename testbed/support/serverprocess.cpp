/*
 * Handles stopping on both sides: a server blocks the stop signals early and later collects one
 * with sigwait, and a test ends such a server with SIGTERM.
 */
#include "testbed/support/serverprocess.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <thread>

namespace testbed {

namespace {

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

bool PrepareStopSignals(bool watch_parent) {
    sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    if (!watch_parent) return true;
    // Noted before the request, so that a parent ending in between shows up as a changed id.
    pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    return getppid() == parent;  // else the parent ended before the request took hold
}

void WaitForStop(bool watch_stdin) {
    if (watch_stdin) {
        std::thread([] {
            char buf[256];
            while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
            }
            // The signal is blocked in every thread, so it stays pending until sigwait below takes
            // it.
            kill(getpid(), SIGTERM);
        }).detach();
    }
    sigset_t signals = StopSignals();
    int sig = 0;
    sigwait(&signals, &sig);
}

int StopServerProcess(ProcessHandle& process, int timeout_ms) {
    if (!process.valid()) return -1;
    int code = -1;
    if (process.Running()) kill(process.pid(), SIGTERM);
    if (!process.Wait(timeout_ms, &code)) {
        process.Terminate();
        code = -1;
    }
    process = ProcessHandle();
    return code;
}

}  // namespace testbed
