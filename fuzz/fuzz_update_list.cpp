// The update list on arbitrary contents, read and then acted on by the updater's whole run
// against a network that answers every address: whatever the list says, nothing is written
// outside the program directory, the updater's own files are never replaced, and no program
// is installed without a signature.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/support/scratchdir.h"
#include "updater/core/names.h"
#include "updater/core/updatejob.h"
#include "updater/core/updatelist.h"

namespace {

// The list comes from the input; every other address answers with as many bytes as asked.
class AnsweringFetcher : public Fetcher {
public:
    explicit AnsweringFetcher(const std::string& list) : list_(list) {}
    FetchResult DownloadUrl(const std::string& url, const std::string& path,
                            uint64_t max_bytes) override {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return FetchResult::kCannotCreate;
        std::string body = first_ ? list_ : std::string(max_bytes < 64 ? max_bytes : 64, 'x');
        first_ = false;
        std::fwrite(body.data(), 1, body.size(), f);
        std::fclose(f);
        return FetchResult::kDone;
    }
    bool FetchSmall(const std::string&, size_t max_bytes, std::vector<uint8_t>& out) override {
        out.assign(max_bytes, 0);
        return true;
    }

private:
    std::string list_;
    bool first_ = true;
};

// Every path under dir, relative to it.
void Walk(const std::string& dir, const std::string& prefix, std::vector<std::string>& out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        out.push_back(prefix + n);
        if (e->d_type == DT_DIR) Walk(dir + "/" + n, prefix + n + "/", out);
    }
    closedir(d);
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    PrivateProfile profile;
    profile.LoadText(text);
    const UpdateList list = ReadUpdateList(profile);
    const size_t sections = profile.SectionNames().size();
    if (list.files.size() > sections || list.execs.size() > sections) std::abort();
    for (const auto* entries : {&list.files, &list.execs})
        for (const UpdateEntry& e : *entries)
            if (e.name.size() > kEntryNameChars || e.path.size() > kEntryNameChars) std::abort();
    if (list.base.size() > kListUrlChars || list.downurl.size() > kInstallerUrlChars) std::abort();

    // The whole run, in a program directory inside a folder of its own; its settings and a
    // program are installed beforehand.
    static const std::string root = FuzzScratchDir("update-list");
    const std::string prog = root + "/prog/";
    std::filesystem::remove_all(prog);
    mkdir(prog.c_str(), 0755);
    const std::string settings = "[set]\nupurl=http://h/list\n";
    const std::string program = "#!/bin/sh\n";
    for (auto [name, body] : {std::pair{"katoup.txt", settings}, std::pair{"katopc", program}}) {
        FILE* f = std::fopen((prog + name).c_str(), "wb");
        if (!f) std::abort();
        std::fwrite(body.data(), 1, body.size(), f);
        std::fclose(f);
    }
    chmod((prog + "katopc").c_str(), 0755);

    AnsweringFetcher net(text);
    JobSettings s;
    s.program_dir = prog;
    s.list_url = "http://h/list";
    UpdateJob job(s, net, [] { return true; });
    const JobResult r = job.Run();
    // Without a publisher key nothing executable can pass.
    if (r.outcome == JobOutcome::kInstallerReady) std::abort();

    std::vector<std::string> outside;
    Walk(root, "", outside);
    for (const std::string& p : outside)
        if (p != "prog" && p.compare(0, 5, "prog/") != 0) std::abort();
    std::vector<std::string> inside;
    Walk(prog, "", inside);
    auto read = [&prog](const char* name) {
        std::string out;
        if (FILE* f = std::fopen((prog + name).c_str(), "rb")) {
            char buf[256];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
            std::fclose(f);
        }
        return out;
    };
    if (read("katoup.txt") != settings || read("katopc") != program) std::abort();
    if (read(kListFile) != text) std::abort();
    return 0;
}
