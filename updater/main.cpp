// katoup: brings the program directory up to the published version, then starts the room
// client. Its arguments are the launch text, handed on unchanged.
#include <unistd.h>

#include <QApplication>
#include <string>
#include <thread>
#include <vector>

#include "platform/debuglog.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/syslang.h"
#include "updater/core/launch.h"
#include "updater/core/texts.h"
#include "updater/dialogbridge.h"
#include "updater/progressdialog.h"

#if defined(__SANITIZE_ADDRESS__)
// fontconfig and the D-Bus library keep their state to the end of the process and Qt never
// releases it; the leak checker is told so that it reports only ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
#endif

int main(int argc, char** argv) {
    // Taken before Qt sees them: a launch text is never read as Qt's own options.
    const std::string command_line =
        CommandLineFromArgs(std::vector<std::string>(argv + 1, argv + argc));
    const std::string program_dir = ProgramDir();
    const std::string own_path = GetProcessImagePath(getpid());
    if (program_dir.empty() || own_path.empty()) return 0;
    const JobSettings settings = ReadJobSettings(program_dir, command_line);

    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    QApplication::setApplicationName("katoup");

    {
        UpdateProgressDialog dialog(TextsForLocale(SystemLocaleName()));
        DialogBridge bridge(&dialog);
        std::thread worker([&] {
            try {
                CurlFetcher fetcher;
                fetcher.on_progress = [&bridge](const FetchProgress& p) { bridge.Progress(p); };
                UpdateJob job(settings, fetcher, [&bridge] { return bridge.AskInstaller(); });
                EndProcessFor(job.Run(), own_path, program_dir, command_line);
            } catch (const std::exception& e) {
                DebugLog("katoup: %s", e.what());
            }
            bridge.Finish();
        });
        dialog.exec();
        // The window ends only on the worker's last post.
        worker.join();
    }
    return StartNextProgram(program_dir, ChooseNextProgram(program_dir, command_line));
}
