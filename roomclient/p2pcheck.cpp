/*
 * Recognises running programs by file name against a fixed table and ends those that belong to one
 * user. FindP2pPrograms filters a process list, HoldP2pPrograms takes a hold on each finding and
 * checks it again, and EndP2pPrograms ends what is held. The table row ties the stages together: a
 * process counts as the same program only while its name still leads to the same row.
 */
#include "roomclient/p2pcheck.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

// A row's index is its identity in findings and also their sort order. Case is free here because
// names are lowered before comparing. The longest name has 19 characters, so the 31-character cut
// below shortens none of them.
const std::array<P2pProgramEntry, kP2pProgramCount> kP2pPrograms = {{
    {"thunder5.exe", "迅雷下载"},
    {"thunder.exe", "迅雷下载"},
    {"thunderplatform.exe", "迅雷下载"},
    {"ThunderMini.exe", "迅雷下载"},
    {"thunderservice.exe", "迅雷看看"},
    {"xmp.exe", "迅雷看看"},
    {"bitcomet.exe", "比特慧星"},
    {"ppstream.exe", "PPS影音"},
    {"ppsap.exe", "PPS影音"},
    {"pplive.exe", "PPTV网络电视"},
    {"ppap.exe", "PPTV网络电视"},
    {"qqlive.exe", "腾讯视频"},
    {"KuGoo.exe", "酷狗音乐"},
    {"KGDaemon.exe", "酷狗音乐"},
    {"KwMusic.exe", "酷我音乐"},
    {"KwMV.exe", "酷我音乐"},
    {"vagaa.exe", "哇嘎下载"},
    {"VExplorer.exe", "哇嘎下载"},
    {"emule.exe", "电驴下载"},
    {"storm.exe", "暴风影音"},
    {"Stormtray.exe", "暴风影音"},
    {"stline.exe", "暴风影音"},
    {"StormPlayer.exe", "暴风影音"},
    {"BaofengPlatform.exe", "暴风影音"},
    {"QvodPlayer.exe", "快播"},
    {"QvodTerminal.exe", "快播"},
    {"QvodTip.exe", "快播"},
    {"Funshion.exe", "风行"},
    {"FunshionService.exe", "风行"},
    {"BitTorrent.exe", "BitTorrent"},
    {"utorrent.exe", "uTorrent"},
    {"QQDownload.exe", "QQ旋风"},
    {"flashget.exe", "快车下载"},
    {"Flashget3.exe", "快车下载"},
}};

namespace {

// Table names are looked up by their first 31 characters.
constexpr size_t kNameChars = 31;

// Changes only ASCII letters, whatever the locale, and leaves the bytes of UTF-8 names alone:
// KuGoo.exe becomes kugoo.exe.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

const std::unordered_map<std::string, size_t>& NameTable() {
    // Built once, on the first call. emplace keeps the existing entry, so if two names became
    // equal after lowering, the earlier row would win.
    static const auto table = [] {
        std::unordered_map<std::string, size_t> names;
        for (size_t row = 0; row < kP2pPrograms.size(); ++row)
            names.emplace(Lower(std::string_view(kP2pPrograms[row].executable).substr(0, kNameChars)),
                          row);
        return names;
    }();
    return table;
}

int RowOf(std::string_view path) {
    if (path.empty()) return -1;
    const auto& names = NameTable();
    auto it = names.find(Lower(ProgramFileName(path)));
    return it == names.end() ? -1 : static_cast<int>(it->second);
}

// The row and the path it was found by.
int Match(const ProcessInfo& process, std::string* path) {
    int row = RowOf(process.exe_path);
    if (row >= 0) {
        if (path) *path = process.exe_path;
        return row;
    }
    // Reached when the executable's path is empty or not in the table, for example when a loader
    // runs the program and only argv0 names it. Without a match in either, path is left unchanged.
    row = RowOf(process.argv0);
    if (row >= 0 && path) *path = process.argv0;
    return row;
}

}  // namespace

int P2pProgramRow(const ProcessInfo& process) {
    return Match(process, nullptr);
}

std::vector<P2pFinding> FindP2pPrograms(const std::vector<ProcessInfo>& processes, uid_t user) {
    std::vector<P2pFinding> found;
    for (const ProcessInfo& process : processes) {
        if (process.uid != user) continue;
        P2pFinding f;
        const int row = Match(process, &f.path);
        if (row < 0) continue;
        f.row = static_cast<size_t>(row);
        f.process = process;
        found.push_back(std::move(f));
    }
    // Stable, so processes of one row keep their order from the list: rows 18, 2, 18 become 2, 18,
    // 18.
    std::stable_sort(found.begin(), found.end(),
                     [](const P2pFinding& a, const P2pFinding& b) { return a.row < b.row; });
    return found;
}

std::vector<HeldP2pProgram> HoldP2pPrograms(const std::vector<ProcessInfo>& processes,
                                            uid_t user) {
    std::vector<HeldP2pProgram> held;
    for (P2pFinding& f : FindP2pPrograms(processes, user)) {
        std::optional<HeldProcess> process = HeldProcess::Hold(f.process.pid);
        // A process that cannot be held is left out, so the result may be shorter than the
        // findings.
        if (!process) continue;
        // What the hold read is what ending it will compare against.
        const ProcessInfo& now = process->Info();
        // The list is a snapshot: by now the process may have exited and its pid gone to another,
        // or it may run a different program. Match also refreshes the path from the newer reading.
        if (now.uid != user || Match(now, &f.path) != static_cast<int>(f.row)) continue;
        f.process = now;
        held.push_back({std::move(f), std::move(*process)});
    }
    return held;
}

int EndP2pPrograms(std::vector<HeldP2pProgram>& programs) {
    int ended = 0;
    for (HeldP2pProgram& p : programs) {
        // Still the user's process of the program found (it may have replaced its program).
        auto same = [&p](const ProcessInfo& now) {
            // The row must be equal, not just the display name: storm.exe (row 19) that has turned
            // into Stormtray.exe (row 20) no longer matches.
            return now.uid == p.finding.process.uid &&
                   Match(now, nullptr) == static_cast<int>(p.finding.row);
        };
        // Other outcomes are not counted, and the entries stay in the vector either way.
        if (p.process.End(same) == HeldProcess::EndResult::kEnded) ++ended;
    }
    return ended;
}
