// The check for running peer-to-peer download and streaming programs, made once before the room
// window is built; its outcome never stops the start. Everything but the dialog is plain code.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/processscan.h"

struct P2pProgramEntry {
    const char* executable;
    const char* display_name;
};

inline constexpr size_t kP2pProgramCount = 34;
extern const std::array<P2pProgramEntry, kP2pProgramCount> kP2pPrograms;

// The table row of a process: by its executable's file name, else by the file name of its
// argv[0] (case ignored); -1 when neither is listed.
int P2pProgramRow(const ProcessInfo& process);

// One running process of a listed program.
struct P2pFinding {
    size_t row = 0;    // in kP2pPrograms
    ProcessInfo process;
    std::string path;  // the path whose file name matched (the executable's, else argv[0])
};

// The user's own processes of listed programs, in table order (processes of one row in the
// order given). Two copies of a program are two findings.
std::vector<P2pFinding> FindP2pPrograms(const std::vector<ProcessInfo>& processes, uid_t user);

// A finding held from the scan on, so that ending it never reaches a process that took its id
// later.
struct HeldP2pProgram {
    P2pFinding finding;
    HeldProcess process;
};

// Finds and holds; a process that ended, or that no longer runs the program found, by the time
// it is held is left out.
std::vector<HeldP2pProgram> HoldP2pPrograms(const std::vector<ProcessInfo>& processes, uid_t user);

// Ends every held process that still runs the program found; a process that ended, changed or
// cannot be ended is skipped. Returns how many were ended.
int EndP2pPrograms(std::vector<HeldP2pProgram>& programs);

// Scans the user's processes and, when a listed program runs, asks the user in a dialog
// whether to end them. No privilege is taken: only the user's own processes are offered.
// (Defined with the dialog, roomclient/chkdlg.cpp.)
void CheckConflictingPrograms();
