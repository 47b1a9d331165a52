// Time to the first page shown of a 10-page text document made here: our way (convert to a
// document movie, record it in the cache, load it in the viewer and draw page 1) against the
// office suite's own PDF export plus `pdftoppm -f 1 -l 1` of the same file, in the same run;
// then a second load of the same document (a cache hit) against the first.
// Goals: first page at most 1.2 times the baseline; a cache hit at most 0.25 times the first.
// Each time is the median of several rounds (one in the short mode), and each ratio the median
// of the rounds' own ratios, so that a busy moment weighs on both sides of a round alike; exits 1
// when a goal is missed, 2 when a round could not be measured.

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchmode.h"
#include "common/convertedcache.h"
#include "common/sysutil.h"
#include "platform/process.h"
#include "roomclient/controls/swfviewer.h"
#include "roomclient/docflash/docflash.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFirstPageGoal = 1.2;
constexpr double kCacheHitGoal = 0.25;
constexpr int kPages = 10;
const int kRounds = benchmode::Count(5, 1);

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

bool Run(const std::string& program, const std::vector<std::string>& args, const std::string& dir) {
    const std::string quiet = "/dev/null";
    ProcessHandle p = StartProgramGroup(program, args, dir, {"HOME=" + dir}, &quiet);
    int code = -1;
    if (!p.valid() || !p.Wait(300000, &code)) {
        p.TerminateGroup();
        return false;
    }
    return code == 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const OfficeSuite office = FindOfficeSuite();
    if (office.program.empty()) {
        std::fprintf(stderr, "bench_docview: no office suite on this machine\n");
        return benchmode::kNoFigures;
    }
    char pattern[] = "/tmp/kato-docview-XXXXXX";
    if (!mkdtemp(pattern)) return benchmode::kNoFigures;
    const std::string dir = pattern;
    const std::string odt = dir + "/ten.odt";
    if (!Run("/usr/bin/python3",
             {KATO_SOURCE_DIR "/tests/roomclient/support/make_odt.py", odt, std::to_string(kPages)},
             dir)) {
        std::fprintf(stderr, "bench_docview: cannot make the document\n");
        return benchmode::kNoFigures;
    }
    const std::string files = dir + "/files";
    MakeDirs(files);

    CShockwaveflash1 viewer;
    viewer.resize(800, 600);
    std::vector<double> base, first, hit;
    bool ok = true;
    for (int round = 0; round < kRounds && ok; ++round) {
        // Baseline: the suite's export with a fresh profile (as ours has), then page 1 rasterised.
        const std::string work = dir + "/base" + std::to_string(round);
        MakeDirs(work);
        auto t0 = Clock::now();
        ok = Run(office.program,
                 {"--headless", "--norestore", "-env:UserInstallation=file://" + work + "/profile",
                  "--convert-to", "pdf", "--outdir", work, odt},
                 work) &&
             Run("/usr/bin/pdftoppm", {"-f", "1", "-l", "1", work + "/ten.pdf", work + "/page"}, work);
        base.push_back(Seconds(t0));

        // Ours: convert, record, load and draw page 1.
        const std::string swf = files + "/ten.swf";
        std::filesystem::remove(swf);
        t0 = Clock::now();
        ok = ok && ConvertDocument(odt, swf) == ConvertStatus::kOk &&
             RecordConvertedDoc(odt, swf, files);
        viewer.SetMovie(swf);
        (void)viewer.grab();
        first.push_back(Seconds(t0));
        ok = ok && viewer.View().page_count() == kPages && !viewer.ShownPage().isNull();

        // Again: the cache finds the movie.
        t0 = Clock::now();
        std::string found;
        ok = ok && FindConvertedDoc(&found, odt, files);
        viewer.SetMovie(found);
        (void)viewer.grab();
        hit.push_back(Seconds(t0));
        ok = ok && !viewer.ShownPage().isNull();
        viewer.SetMovie("");
        std::filesystem::remove_all(work);
    }
    std::filesystem::remove_all(dir);
    if (!ok) {
        std::fprintf(stderr, "bench_docview: a run failed\n");
        return benchmode::kNoFigures;
    }
    std::vector<double> first_ratios, hit_ratios;
    for (size_t i = 0; i < base.size(); ++i) {
        if (base[i] <= 0 || first[i] <= 0) {
            std::fprintf(stderr, "bench_docview: no time measured\n");
            return benchmode::kNoFigures;
        }
        first_ratios.push_back(first[i] / base[i]);
        hit_ratios.push_back(hit[i] / first[i]);
    }
    const double b = Median(base), f = Median(first), h = Median(hit);
    const double first_ratio = Median(first_ratios), hit_ratio = Median(hit_ratios);
    const bool first_met = first_ratio <= kFirstPageGoal, hit_met = hit_ratio <= kCacheHitGoal;
    std::printf("%d-page text document, median of %d rounds\n", kPages, kRounds);
    std::printf(
        "  second load (cache hit, view) %.3f s, first load %.3f s: ratio %.3f "
        "(goal at most %.2f) %s\n",
        h, f, hit_ratio, kCacheHitGoal, hit_met ? "met" : "NOT met");
    std::printf(
        "  first page shown (convert, record, view) %.3f s, baseline (office PDF export + "
        "pdftoppm page 1) %.3f s: ratio %.2f (goal at most %.2f) %s\n",
        f, b, first_ratio, kFirstPageGoal, first_met ? "met" : "NOT met");
    return benchmode::ExitCode(first_met && hit_met);
}
