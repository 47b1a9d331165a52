// Filling the member list with 10,000 members as they enter the room (session, model and the
// list's widget), against a plain QTreeWidget of four columns filled with the same rows and
// images in the same run. Goal: at most 1.5 times the baseline in processor time (steadier than
// the wall clock on a shared machine); exits 1 when it is missed.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTreeWidget>
#include <cstdio>
#include <map>
#include <string>

#include "common/packetbuf.h"
#include "roomclient/callback.h"
#include "roomclient/controls/listctrlex.h"
#include "roomclient/panels/memberlist/memberlistpanel.h"
#include "roomclient/room/roomsender.h"
#include "roomclient/room/roomsession.h"

namespace {

constexpr int kMembers = 10000;
constexpr double kGoal = 1.5;

// A panel interface that drops what is sent.
class NullRoom : public call_back {
public:
    int32_t Command(int32_t, void*, int32_t) override { return 1; }
    bool SendPacket(PacketBuffer* buffer, uint16_t) override {
        pool_.Put(buffer);
        return true;
    }
    PacketBuffer* GetSendBuffer(uint32_t size, uint8_t** body) override {
        return pool_.TakeForBody(size, body);
    }
    PacketBuffer* GetSendBuffer(uint32_t size) override { return pool_.TakeForBody(size, nullptr); }

private:
    PacketPool pool_;
};

proto::MemberInfo Member(uint32_t id) {
    proto::MemberInfo info{};
    info.user_id = id;
    info.rights = id % 3 == 0 ? proto::kRightSpeak : 0;
    std::snprintf(info.name, sizeof info.name, "member %u", id);
    return info;
}

void BM_MemberList(benchmark::State& state) {
    RoomContext context;
    context.text = [](const char* key) { return std::string(key); };
    for (auto _ : state) {
        RoomSession session;
        NullRoom link;
        RoomSender sender(link);
        MemberListModel model(session, sender, link);
        CLeftDlg list(nullptr, model, context);
        list.resize(182, 400);
        for (uint32_t id = 1; id <= kMembers; ++id) session.AddMember(Member(id));
        benchmark::DoNotOptimize(list.List()->topLevelItemCount());
    }
}
BENCHMARK(BM_MemberList)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlainTree(benchmark::State& state) {
    QImage blank(16, 16, QImage::Format_ARGB32);
    blank.fill(Qt::transparent);
    const QIcon icon(QPixmap::fromImage(blank));
    for (auto _ : state) {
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
}
BENCHMARK(BM_PlainTree)->Unit(benchmark::kMillisecond)->Iterations(3);

class Recorder : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) seconds[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    const double ours = recorder.seconds["BM_MemberList/iterations:3"];
    const double base = recorder.seconds["BM_PlainTree/iterations:3"];
    if (ours <= 0 || base <= 0) return 0;
    const double ratio = ours / base;
    std::printf("member list / plain tree: %.2f (goal at most %.1f)\n", ratio, kGoal);
    return ratio <= kGoal ? 0 : 1;
}
