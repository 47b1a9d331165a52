// Hash table add and lookup against std::unordered_map over the same keys, in one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/hashtable.h"

namespace {

const std::vector<std::string>& Keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (int i = 0; i < 4096; ++i) k.push_back("member-" + std::to_string(i * 2654435761u));
        return k;
    }();
    return keys;
}

void HashTableAddGet(benchmark::State& state) {
    const auto& keys = Keys();
    for (auto _ : state) {
        HashTable* t = hash_init(50);
        for (auto& k : keys) hash_add(t, k.data(), int(k.size()), (void*)&k);
        for (auto& k : keys) benchmark::DoNotOptimize(hash_get(t, k.data(), int(k.size())));
        hash_destroy(t, 0, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * keys.size() * 2);
}

void UnorderedMapAddGet(benchmark::State& state) {
    const auto& keys = Keys();
    for (auto _ : state) {
        std::unordered_map<std::string_view, const void*> m(50);
        for (auto& k : keys) m.emplace(k, &k);
        for (auto& k : keys) benchmark::DoNotOptimize(m.find(k));
    }
    state.SetItemsProcessed(state.iterations() * keys.size() * 2);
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

BENCHMARK(HashTableAddGet);
BENCHMARK(UnorderedMapAddGet);
BENCHMARK(HashTableGet);
BENCHMARK(UnorderedMapGet);

// Prints ours/baseline time ratios once every benchmark has run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (auto& r : runs) times_[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        Ratio("add+get", "HashTableAddGet", "UnorderedMapAddGet");
        Ratio("get", "HashTableGet", "UnorderedMapGet");
    }

private:
    void Ratio(const char* what, const char* ours, const char* base) {
        if (!times_.count(ours) || !times_.count(base)) return;
        std::printf("ratio %s: hash table time / unordered_map time = %.2f\n", what,
                    times_[ours] / times_[base]);
    }
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
