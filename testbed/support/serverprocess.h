// The testbed servers' programs: how they stop, and how a test stops them.
#pragma once

#include "platform/process.h"

namespace testbed {

// Before any thread starts: SIGINT and SIGTERM are blocked for every thread to come (the main
// thread takes them in WaitForStop); with watch_parent the process gets SIGTERM when the thread
// that started it ends. False when that parent has already ended (the program should end).
bool PrepareStopSignals(bool watch_parent);
// Waits for SIGINT or SIGTERM, or with watch_stdin also for standard input to close.
void WaitForStop(bool watch_stdin);

// SIGTERM, then SIGKILL when the process has not ended within the time; its exit code (-1
// unknown). The handle is released.
int StopServerProcess(ProcessHandle& process, int timeout_ms);

}  // namespace testbed
