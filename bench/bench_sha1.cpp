// SHA-1 throughput of our digest against OpenSSL's in the same run.
// Goal: our bytes per second at least half of OpenSSL's, for what callers get (the processor's
// SHA instructions where present) and for the portable rounds; exits 1 when it is missed.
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

    std::printf("SHA instructions %s\n", Sha1SelectHardware(true) ? "in use" : "absent");
    bool met = true;
    int printed = 0;
    for (const char* ours : {"BM_Sha1Ours/", "BM_Sha1Portable/"}) {
        const std::string prefix = ours;
        for (const auto& [name, rate] : reporter.rates()) {
            if (name.rfind(prefix, 0) != 0) continue;
            const std::string size = name.substr(prefix.size());
            auto base = reporter.rates().find("BM_Sha1OpenSSL/" + size);
            if (base == reporter.rates().end() || base->second <= 0) continue;
            const double ratio = rate / base->second;
            std::printf("%s %s bytes: %.0f MB/s, OpenSSL %.0f MB/s, ratio %.2f (goal at least %.2f) %s\n",
                        prefix.substr(3, prefix.size() - 4).c_str(), size.c_str(), rate / 1e6,
                        base->second / 1e6, ratio, kGoalRatio,
                        ratio >= kGoalRatio ? "met" : "NOT met");
            met = met && ratio >= kGoalRatio;
            ++printed;
        }
    }
    if (printed != 4) return benchmode::kNoFigures;  // both paths at both sizes
    return benchmode::ExitCode(met);
}
