// What every benchmark shares: CI's short mode and the exit code of a run.
//
// KATO_BENCH_SHORT=1 (CI, under the sanitizers): a small count, a few seconds a benchmark; the
// figures and the ratio are printed as usual and the run succeeds once they are, whatever the
// ratio, so only a benchmark that hangs, crashes or cannot measure fails there. Without it the
// goal is judged: a missed goal fails the run.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

namespace benchmode {

inline bool ShortMode() {
    const char* value = std::getenv("KATO_BENCH_SHORT");
    return value && std::strcmp(value, "1") == 0;
}

// `full` in a measuring run, `brief` in short mode.
template <class T>
T Count(T full, T brief) {
    return ShortMode() ? brief : full;
}

// The exit code once the figures and the ratio are printed.
inline int ExitCode(bool goal_met) {
    return goal_met || ShortMode() ? 0 : 1;
}

// The exit code of a run that could not print its figures, in either mode.
inline constexpr int kNoFigures = 2;

// The arguments for benchmark::Initialize: in short mode each benchmark that leaves its time to
// the library runs briefly; `defaults` come next, and the command line's own last, so they win.
class Args {
public:
    Args(int argc, char** argv, std::vector<const char*> defaults = {}) {
        args_.push_back(argv[0]);
        if (ShortMode()) args_.push_back(const_cast<char*>("--benchmark_min_time=0.01"));
        for (const char* d : defaults) args_.push_back(const_cast<char*>(d));
        args_.insert(args_.end(), argv + 1, argv + argc);
        argc_ = static_cast<int>(args_.size());
        args_.push_back(nullptr);
    }
    int* argc() { return &argc_; }
    char** argv() { return args_.data(); }

private:
    std::vector<char*> args_;
    int argc_ = 0;
};

}  // namespace benchmode
