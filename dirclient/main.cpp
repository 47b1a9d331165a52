// pv_meeting: the directory and administration client.
#include "dirclient/forms/main/tpvmainfrm.h"

#if defined(__SANITIZE_ADDRESS__)
// fontconfig and the D-Bus library keep their state to the end of the process and Qt never
// releases it; the leak checker is told so that it reports only ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
#endif

int main(int argc, char** argv) { return dirclient::MainProgram(argc, argv); }
