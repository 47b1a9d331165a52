// katopc: the meeting room client. Its one argument is the launch text.
#include <QApplication>
#include <string>

#include "roomclient/katopcapp.h"

#if defined(__SANITIZE_ADDRESS__)
// fontconfig and the D-Bus library keep their state to the end of the process and Qt never
// releases it; the leak checker is told so that it reports only ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
#endif

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("katopc");
    // The room window's own loop decides when the program ends.
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt has taken its own options out of argv; the rest is the launch text.
    std::string command_line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) command_line.push_back(' ');
        command_line += argv[i];
    }
    CkatopcApp().InitInstance(command_line);
    return 0;
}
