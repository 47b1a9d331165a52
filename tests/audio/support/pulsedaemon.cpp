/*
 * Spawns a PulseAudio process in a fresh temporary folder and takes both down again. The
 * constructor assembles arguments and environment, starts the process and waits for its socket;
 * ready_ keeps the outcome, so a caller checks ready() before using server(). If the folder cannot
 * be made, the members stay empty and the destructor has nothing to do.
 */
#include "support/pulsedaemon.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "relay/support/voicefakes.h"

PulseDaemon::PulseDaemon(const std::vector<std::string>& modules) {
    char dir[] = "/tmp/kato_pulse_XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    socket_ = dir_ + "/native";
    // -n skips the default startup script, so only the modules loaded here are present; the
    // negative idle time keeps the daemon running without clients.
    std::vector<std::string> args = {
        "pulseaudio",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "-n",
        "--use-pid-file=no",
        "--system=false",
        "--disable-shm=yes",
        "--log-target=stderr",
        "--load=module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1"};
    for (const std::string& module : modules) args.push_back("--load=" + module);
    std::vector<std::string> env = {"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_,
                                    "PULSE_RUNTIME_PATH=" + dir_ + "/pulse", "PATH=/usr/bin:/bin"};
    // The spawn takes null-terminated arrays of mutable pointers; these point into args and env,
    // which must stay unchanged until it returns.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string log = dir_ + "/log";
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT, 0600);
    if (posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), envp.data()) != 0)
        pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!pid_) return;
    struct stat st;
    // The socket file's appearance counts as ready. After a failed wait pid_ stays set, so the
    // destructor still stops the process.
    ready_ = voicetest::WaitUntil([&] { return stat(socket_.c_str(), &st) == 0; });
}

PulseDaemon::~PulseDaemon() {
    if (pid_) {
        // Waiting reaps the child and delays the folder's removal until the daemon has exited.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) voicetest::RunTool({"rm", "-rf", dir_});
}

std::vector<std::string> PulseDaemon::ClientEnvironment(const std::string& sink,
                                                        const std::string& source) const {
    // A client config of its own keeps the user's settings (and autospawning) out.
    return {"PULSE_SERVER=" + server(), "PULSE_SINK=" + sink, "PULSE_SOURCE=" + source,
            "PULSE_CLIENTCONFIG=/dev/null", "PULSE_COOKIE=" + dir_ + "/cookie"};
}

std::string PulseDaemon::NullSink(const std::string& name) {
    return "module-null-sink sink_name=" + name + " rate=8000 channels=1 format=s16le";
}
