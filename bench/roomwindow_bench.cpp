// The room window's first paint against a window with one label, in the same run.
// - Cold, the goal: from starting a process to the end of its window's first paint, as a user
//   waits for it; the process is this program (the same code to load for both), which builds
//   the application, then the room window (its panels and skin pictures, with no room, so no
//   relay service is started) or the label window. Goal: at most 2 times the label window's
//   median; exits 1 when it is missed.
// - Warm, for information: a further window in a running process.
// Offscreen unless QT_QPA_PLATFORM says otherwise (xcb under Xvfb, for example).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>
#include <map>
#include <memory>
#include <string>

#include "bench/benchmode.h"
#include "common/phrasebank.h"
#include "roomclient/katopcapp.h"
#include "roomclient/room/katopcdlg.h"
#include "roomclient/roomsettings.h"

namespace {

constexpr double kGoal = 2.0;

// Notes the first paint of one window.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget* window) : window_(window) { window->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Paint) painted = true;
        return false;
    }

private:
    QWidget* window_;
};

// Shows the window and runs the event loop until its first paint is done: the top window paints
// first, its children in the same pass, and the pass ends before processEvents returns.
void ShowUntilPainted(QWidget& window) {
    FirstPaint watch(&window);
    window.show();
    while (!watch.painted) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

template <class Build>
void MeasureFirstPaint(benchmark::State& state, Build build) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto window = build();
        ShowUntilPainted(*window);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        state.PauseTiming();
        window.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

struct RoomWindow {
    CkatopcDlg dlg;
    ~RoomWindow() { dlg.OnDestroy(); }
};

std::unique_ptr<QWidget> LabelWindow() {
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle("label");
    auto* layout = new QVBoxLayout(window.get());
    layout->addWidget(new QLabel("Room"));
    window->resize(kRoomWindowWidth, kRoomWindowHeight);
    return window;
}

void BM_RoomWindow(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto room = std::make_unique<RoomWindow>();
        room->dlg.OnInitDialog();
        ShowUntilPainted(room->dlg);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        state.PauseTiming();
        room.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
void Warm(benchmark::internal::Benchmark* b) {
    b->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(benchmode::Count(10, 1))
        ->Repetitions(benchmode::Count(3, 1))
        ->ReportAggregatesOnly();
}
BENCHMARK(BM_RoomWindow)->Apply(Warm);

void BM_OneLabel(benchmark::State& state) {
    MeasureFirstPaint(state, LabelWindow);
}
BENCHMARK(BM_OneLabel)->Apply(Warm);

void UseRoomFiles(LanguageFile** texts) {
    SetRoomProgramDir(KATO_PROG_DIR);
    *texts = load_lang((RoomProgramDir() + "katopc.txt").c_str());
    SetRoomLanguage(*texts);
    SetCurrentLangIndex(kLangEnglish);
}

// The child: one window, "painted" on stdout at the end of its first paint.
int FirstPaintChild(int argc, char** argv, bool room) {
    QApplication app(argc, argv);
    LanguageFile* texts = nullptr;
    if (room) {
        UseRoomFiles(&texts);
        RoomWindow window;
        window.dlg.OnInitDialog();
        ShowUntilPainted(window.dlg);
        std::printf("painted\n");
        std::fflush(stdout);
    } else {
        auto window = LabelWindow();
        ShowUntilPainted(*window);
        std::printf("painted\n");
        std::fflush(stdout);
    }
    SetRoomLanguage(nullptr);
    if (texts) free_lang(texts);
    return 0;
}

// Milliseconds from starting the child to its "painted" line; negative when it failed.
double ColdStart(const char* self, const char* which) {
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string mode = std::string("--first-paint=") + which;
    char* args[] = {const_cast<char*>(self), mode.data(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    double ms = -1;
    if (spawned == 0) {
        char line[16] = {};
        size_t have = 0;
        ssize_t n;
        while (have < sizeof line - 1 && (n = read(out[0], line + have, sizeof line - 1 - have)) > 0) {
            have += size_t(n);
            if (std::memchr(line, '\n', have)) break;
        }
        if (std::strncmp(line, "painted", 7) == 0)
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count();
        waitpid(pid, nullptr, 0);
    }
    close(out[0]);
    return ms;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

class Recorder : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred &&
                (r.run_type == Run::RT_Iteration || r.aggregate_name == "median"))
                seconds[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--first-paint=room") == 0) return FirstPaintChild(argc, argv, true);
        if (std::strcmp(argv[i], "--first-paint=label") == 0)
            return FirstPaintChild(argc, argv, false);
    }
    // Cold starts, taken in turn so that the machine's load falls on both alike.
    const int kStarts = benchmode::Count(15, 1);
    std::vector<double> room_ms, label_ms;
    for (int i = 0; i < kStarts; ++i) {
        const double r = ColdStart("/proc/self/exe", "room");
        const double l = ColdStart("/proc/self/exe", "label");
        if (r < 0 || l < 0) {
            std::fprintf(stderr, "a first-paint child failed\n");
            return benchmode::kNoFigures;
        }
        room_ms.push_back(r);
        label_ms.push_back(l);
    }

    QApplication app(argc, argv);
    LanguageFile* texts = nullptr;
    UseRoomFiles(&texts);
    benchmode::Args args(argc, argv);
    benchmark::Initialize(args.argc(), args.argv());
    if (benchmark::ReportUnrecognizedArguments(*args.argc(), args.argv())) return 1;
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    SetRoomLanguage(nullptr);
    free_lang(texts);
    const double warm_room = recorder.seconds["BM_RoomWindow"];
    const double warm_label = recorder.seconds["BM_OneLabel"];
    if (warm_room > 0 && warm_label > 0)
        std::printf("warm: room window %.1f ms, one-label window %.2f ms (%.0f times)\n",
                    warm_room, warm_label, warm_room / warm_label);

    const double ours = Median(room_ms), base = Median(label_ms);
    if (ours <= 0 || base <= 0) return benchmode::kNoFigures;
    const double ratio = ours / base;
    std::printf(
        "cold start to first paint (median of %d): room window %.1f ms, one-label window "
        "%.1f ms: ratio %.2f (goal at most %.1f) %s\n",
        kStarts, ours, base, ratio, kGoal, ratio <= kGoal ? "met" : "NOT met");
    return benchmode::ExitCode(ratio <= kGoal);
}
