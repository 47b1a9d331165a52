// Filling the member list with 10,000 members as they enter the room (session, model and the
// list's widget), against a plain QTreeWidget of four columns filled with the same rows and
// images in the same run. Goal: at most 1.5 times the baseline in processor time (steadier than
// the wall clock on a shared machine); exits 1 when it is missed.
//
// Whichever of the two runs first in a process pays alone for what the second finds ready: the
// heap's growth (fresh pages) and Qt's first use of item views and icons. So each fills once
// before its clock starts, and the two take turns over several repetitions (the median counts).
// The members' records, the input that arrives from the link, are made before either clock.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTreeWidget>
#include <cstdio>
#include <map>
#include <string>

#include "bench/benchmode.h"
#include "roomclient/controls/listctrlex.h"
#include "roomclient/panels/memberlist/memberlistpanel.h"
#include "roomclient/room/roomsender.h"
#include "roomclient/room/roomsession.h"
#include "tests/roommodels/support/fakeroom.h"

namespace {

constexpr int kMembers = 10000;
constexpr double kGoal = 1.5;

proto::MemberInfo Member(uint32_t id) {
    proto::MemberInfo info{};
    info.user_id = id;
    info.rights = id % 3 == 0 ? uint32_t(proto::kRightSpeak) : 0u;
    std::snprintf(info.name, sizeof info.name, "member %u", id);
    return info;
}

// The members as they come from the link: the input, made once.
const std::vector<proto::MemberInfo>& Members() {
    static const std::vector<proto::MemberInfo> members = [] {
        std::vector<proto::MemberInfo> out;
        for (uint32_t id = 1; id <= kMembers; ++id) out.push_back(Member(id));
        return out;
    }();
    return members;
}

void FillMemberList(const RoomContext& context) {
    RoomSession session;
    FakeRoom room;
    RoomSender sender(room);
    MemberListModel model(session, sender, room);
    CLeftDlg list(nullptr, model, context);
    list.resize(182, 400);
    for (const proto::MemberInfo& member : Members()) session.AddMember(member);
    benchmark::DoNotOptimize(list.List()->topLevelItemCount());
}

void FillPlainTree(const QIcon& icon) {
    QTreeWidget tree;
    tree.setColumnCount(4);
    tree.resize(182, 400);
    tree.insertTopLevelItem(0, new QTreeWidgetItem(QStringList{"placeholder"}));
    for (uint32_t id = 1; id <= kMembers; ++id) {
        auto* item = new QTreeWidgetItem;
        item->setText(0, QString::fromStdString("member " + std::to_string(id)));
        item->setIcon(0, icon);
        item->setIcon(2, icon);
        tree.addTopLevelItem(item);
    }
    benchmark::DoNotOptimize(tree.topLevelItemCount());
}

// Each fills once before its clock starts (not in the short mode, where figures are not judged).
void BM_MemberList(benchmark::State& state) {
    RoomContext context;
    context.text = [](const char* key) { return std::string(key); };
    if (!benchmode::ShortMode()) FillMemberList(context);
    for (auto _ : state) FillMemberList(context);
}

void BM_PlainTree(benchmark::State& state) {
    QImage blank(16, 16, QImage::Format_ARGB32);
    blank.fill(Qt::transparent);
    const QIcon icon(QPixmap::fromImage(blank));
    if (!benchmode::ShortMode()) FillPlainTree(icon);
    for (auto _ : state) FillPlainTree(icon);
}

// Three fills a repetition; the two take turns (random interleaving) over the repetitions.
void Measured(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)
        ->Iterations(benchmode::Count(3, 1))
        ->Repetitions(benchmode::Count(15, 1))
        ->ReportAggregatesOnly();
}
BENCHMARK(BM_MemberList)->Apply(Measured);
BENCHMARK(BM_PlainTree)->Apply(Measured);

// Each benchmark's processor time per fill: the median over the repetitions (a single run's own
// figure where there is one repetition).
class Recorder : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            ms[r.run_name.function_name] = r.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmode::Args args(argc, argv, {"--benchmark_enable_random_interleaving=true"});
    benchmark::Initialize(args.argc(), args.argv());
    if (benchmark::ReportUnrecognizedArguments(*args.argc(), args.argv())) return 1;
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    const double ours = recorder.ms["BM_MemberList"];
    const double base = recorder.ms["BM_PlainTree"];
    if (ours <= 0 || base <= 0) return benchmode::kNoFigures;
    const double ratio = ours / base;
    std::printf(
        "%d members: member list %.1f ms, plain tree %.1f ms (processor time): ratio %.2f "
        "(goal at most %.1f) %s\n",
        kMembers, ours, base, ratio, kGoal, ratio <= kGoal ? "met" : "NOT met");
    return benchmode::ExitCode(ratio <= kGoal);
}
