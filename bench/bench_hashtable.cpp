// Hash table add and lookup against std::unordered_map over the same 4096 keys, in one run.
//
// Judged: a table filled and searched (made for its keys, as the system's callers make theirs
// for the count they expect, and the map reserved alike), at most 1.5 times the map's time; and
// lookups in a full table, at most 3 times the map's. Lookups are bounded by the table's key
// rule: each key's three hashes are taken byte by byte, the third a chain of four dependent
// operations per byte, where the map hashes eight bytes at a step once; the hashing alone is
// measured beside them (HashKeys against StdHash) to show that share.
// For information: the same fill from a table made for 50 keys, which grows eight times, each
// time into a fresh zero-filled array as the table's growth rule asks; on a machine where fresh
// pages are dear the faults (counted) weigh more than the work. Exits 1 when a goal is missed.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/benchmode.h"
#include "common/hashtable.h"

namespace {

constexpr int kKeys = 4096;
constexpr double kFillGoal = 1.5;
constexpr double kLookupGoal = 3.0;

const std::vector<std::string>& Keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (int i = 0; i < kKeys; ++i) k.push_back("member-" + std::to_string(i * 2654435761u));
        return k;
    }();
    return keys;
}

long PageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Fills a table made for `expected` keys and finds every key once.
void TableFill(benchmark::State& state, uint32_t expected) {
    const auto& keys = Keys();
    const long faults = PageFaults();
    for (auto _ : state) {
        HashTable* t = hash_init(expected);
        for (auto& k : keys) hash_add(t, k.data(), int(k.size()), (void*)&k);
        for (auto& k : keys) benchmark::DoNotOptimize(hash_get(t, k.data(), int(k.size())));
        hash_destroy(t, 0, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * keys.size() * 2);
    state.counters["faults_per_fill"] = double(PageFaults() - faults) / double(state.iterations());
}

void MapFill(benchmark::State& state, size_t expected) {
    const auto& keys = Keys();
    const long faults = PageFaults();
    for (auto _ : state) {
        std::unordered_map<std::string_view, const void*> m;
        m.reserve(expected);
        for (auto& k : keys) m.emplace(k, &k);
        for (auto& k : keys) benchmark::DoNotOptimize(m.find(k));
    }
    state.SetItemsProcessed(state.iterations() * keys.size() * 2);
    state.counters["faults_per_fill"] = double(PageFaults() - faults) / double(state.iterations());
}

void HashTableAddGet(benchmark::State& state) {
    TableFill(state, kKeys);
}
void UnorderedMapAddGet(benchmark::State& state) {
    MapFill(state, kKeys);
}
void HashTableGrowAddGet(benchmark::State& state) {
    TableFill(state, 50);
}
void UnorderedMapGrowAddGet(benchmark::State& state) {
    MapFill(state, 50);
}

void HashTableGet(benchmark::State& state) {
    const auto& keys = Keys();
    HashTable* t = hash_init(50);
    for (auto& k : keys) hash_add(t, k.data(), int(k.size()), (void*)&k);
    for (auto _ : state)
        for (auto& k : keys) benchmark::DoNotOptimize(hash_get(t, k.data(), int(k.size())));
    hash_destroy(t, 0, nullptr, nullptr);
    state.SetItemsProcessed(state.iterations() * keys.size());
}

void UnorderedMapGet(benchmark::State& state) {
    const auto& keys = Keys();
    std::unordered_map<std::string_view, const void*> m;
    for (auto& k : keys) m.emplace(k, &k);
    for (auto _ : state)
        for (auto& k : keys) benchmark::DoNotOptimize(m.find(k));
    state.SetItemsProcessed(state.iterations() * keys.size());
}

void HashKeys(benchmark::State& state) {
    const auto& keys = Keys();
    uint32_t h[3];
    for (auto _ : state)
        for (auto& k : keys) {
            hash_keys(k.data(), int(k.size()), h);
            benchmark::DoNotOptimize(h);
        }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

void StdHash(benchmark::State& state) {
    const auto& keys = Keys();
    const std::hash<std::string_view> hash;
    for (auto _ : state)
        for (auto& k : keys) benchmark::DoNotOptimize(hash(k));
    state.SetItemsProcessed(state.iterations() * keys.size());
}

// The library's own timing, briefly in the short mode; the pairs take turns over repetitions.
void Measured(benchmark::internal::Benchmark* b) {
    b->Repetitions(benchmode::Count(9, 1))->ReportAggregatesOnly();
}
BENCHMARK(HashTableAddGet)->Apply(Measured);
BENCHMARK(UnorderedMapAddGet)->Apply(Measured);
BENCHMARK(HashTableGet)->Apply(Measured);
BENCHMARK(UnorderedMapGet)->Apply(Measured);
BENCHMARK(HashTableGrowAddGet)->Apply(Measured);
BENCHMARK(UnorderedMapGrowAddGet)->Apply(Measured);
BENCHMARK(HashKeys)->Apply(Measured);
BENCHMARK(StdHash)->Apply(Measured);

// Keeps each benchmark's processor time (the median over the repetitions) and its faults.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            const std::string name = r.run_name.function_name;
            times_[name] = r.GetAdjustedCPUTime();
            auto f = r.counters.find("faults_per_fill");
            if (f != r.counters.end()) faults_[name] = f->second.value;
        }
    }
    // The ratio of ours to the baseline, printed with both figures; 0 when either is missing.
    double Ratio(const char* what, const char* ours, const char* base, double goal) {
        if (!times_.count(ours) || !times_.count(base) || times_[base] <= 0) return 0;
        const double ratio = times_[ours] / times_[base];
        std::printf("%s: hash table %.1f us, unordered_map %.1f us", what, times_[ours] / 1e3,
                    times_[base] / 1e3);
        if (faults_.count(ours) && faults_.count(base))
            std::printf(" (page faults per fill %.0f and %.0f)", faults_[ours], faults_[base]);
        std::printf(": ratio %.2f", ratio);
        if (goal > 0)
            std::printf(" (goal at most %.1f) %s", goal, ratio <= goal ? "met" : "NOT met");
        std::printf("\n");
        return ratio;
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, double> faults_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmode::Args args(argc, argv, {"--benchmark_enable_random_interleaving=true"});
    benchmark::Initialize(args.argc(), args.argv());
    if (benchmark::ReportUnrecognizedArguments(*args.argc(), args.argv())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // For information first, the judged figures last.
    reporter.Ratio("hashing 4096 keys only", "HashKeys", "StdHash", 0);
    reporter.Ratio("fill and find 4096 keys from a table made for 50 (grows)",
                   "HashTableGrowAddGet", "UnorderedMapGrowAddGet", 0);
    const double fill = reporter.Ratio("fill and find 4096 keys, table made for them",
                                       "HashTableAddGet", "UnorderedMapAddGet", kFillGoal);
    const double lookup = reporter.Ratio("find 4096 keys in a full table", "HashTableGet",
                                         "UnorderedMapGet", kLookupGoal);
    if (fill <= 0 || lookup <= 0) return benchmode::kNoFigures;
    return benchmode::ExitCode(fill <= kFillGoal && lookup <= kLookupGoal);
}
