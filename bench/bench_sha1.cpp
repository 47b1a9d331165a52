// SHA-1 throughput of our digest against OpenSSL's in the same run.
// Goal: for what callers get (the processor's SHA instructions where present, else the portable
// rounds), our bytes per second at least half of OpenSSL's; exits 1 when it is missed. The
// portable rounds on a machine with the instructions are shown for information only: OpenSSL
// uses the instructions there, so the pair compares plain arithmetic with the processor's own
// SHA unit (and the arithmetic, not the unit, shares its ports with a busy sibling thread).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/benchmode.h"
#include "common/sha1.h"

namespace {

constexpr double kGoalRatio = 0.5;

std::vector<uint8_t> Message(size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return bytes;
}

void RunOurs(benchmark::State& state, bool hardware) {
    Sha1SelectHardware(hardware);
    const auto message = Message(size_t(state.range(0)));
    uint8_t digest[kSha1DigestSize];
    Sha1Context context;
    for (auto _ : state) {
        Sha1Reset(&context);
        Sha1Input(&context, message.data(), message.size());
        Sha1Result(&context, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
    Sha1SelectHardware(true);
}

// What callers get: the processor's SHA instructions where present.
void BM_Sha1Ours(benchmark::State& state) {
    RunOurs(state, true);
}
// The portable unrolled rounds, for machines without them.
void BM_Sha1Portable(benchmark::State& state) {
    RunOurs(state, false);
}

void BM_Sha1OpenSSL(benchmark::State& state) {
    const auto message = Message(size_t(state.range(0)));
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    for (auto _ : state) {
        EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
        EVP_DigestUpdate(context, message.data(), message.size());
        EVP_DigestFinal_ex(context, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(context);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// 61440 bytes is what one file fingerprint digests. The three take turns over repetitions (the
// median counts), so that a busy moment does not fall on one of them alone.
void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(61440)->Arg(1 << 20)->Repetitions(benchmode::Count(5, 1))->ReportAggregatesOnly();
}
BENCHMARK(BM_Sha1Ours)->Apply(Sizes);
BENCHMARK(BM_Sha1Portable)->Apply(Sizes);
BENCHMARK(BM_Sha1OpenSSL)->Apply(Sizes);

// Keeps each benchmark's throughput so the ratio can be printed after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end()) continue;
            rates_[run.run_name.function_name + "/" + run.run_name.args] = it->second.value;
        }
    }
    const std::map<std::string, double>& rates() const { return rates_; }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmode::Args args(argc, argv, {"--benchmark_enable_random_interleaving=true"});
    benchmark::Initialize(args.argc(), args.argv());
    if (benchmark::ReportUnrecognizedArguments(*args.argc(), args.argv())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const bool hardware = Sha1SelectHardware(true);
    std::printf("SHA instructions %s\n", hardware ? "in use" : "absent");
    bool met = true;
    int judged = 0;
    // The portable rounds first (judged only where they are what callers get), then ours.
    for (const char* ours : {"BM_Sha1Portable/", "BM_Sha1Ours/"}) {
        const std::string prefix = ours;
        const bool judge = prefix == "BM_Sha1Ours/";
        for (const auto& [name, rate] : reporter.rates()) {
            if (name.rfind(prefix, 0) != 0) continue;
            const std::string size = name.substr(prefix.size());
            auto base = reporter.rates().find("BM_Sha1OpenSSL/" + size);
            if (base == reporter.rates().end() || base->second <= 0) continue;
            const double ratio = rate / base->second;
            std::printf("%s %s bytes: %.0f MB/s, OpenSSL %.0f MB/s, ratio %.2f",
                        judge ? "ours" : "portable rounds", size.c_str(), rate / 1e6,
                        base->second / 1e6, ratio);
            if (judge)
                std::printf(" (goal at least %.2f) %s", kGoalRatio,
                            ratio >= kGoalRatio ? "met" : "NOT met");
            std::printf("\n");
            if (!judge) continue;
            met = met && ratio >= kGoalRatio;
            ++judged;
        }
    }
    if (judged != 2) return benchmode::kNoFigures;  // both sizes
    return benchmode::ExitCode(met);
}
