/*
 * Runs one update: fetches the list, compares it with the recorded state, and either prepares the
 * full installer or replaces files one by one. Run leads through FetchList, then RunInstaller or
 * two passes of UpdateFiles, and returns an outcome that tells the caller whether the process must
 * end. InstalledUpdates carries progress between runs: a version is recorded after its file is in
 * place, the stamp only when nothing is left over. A failed entry is therefore tried again next
 * time, while finished ones are skipped.
 */
#include "updater/core/updatejob.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "common/sysutil.h"
#include "platform/debuglog.h"
#include "updater/core/names.h"
#include "updater/core/replace.h"

namespace {

// The file's size, or -1 when it is not a regular file.
int64_t SizeOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool ReadText(const std::string& path, std::string& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    char buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    // fread returns 0 both at the end and on an error; ferror tells them apart, so a partly read
    // list is not used.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

}  // namespace

// download_dir_ is built from settings_, as the parameter has been moved from by then; settings_
// must therefore be declared before it in the class. The fetcher is held by reference and must
// outlive the job.
UpdateJob::UpdateJob(JobSettings settings, Fetcher& fetcher, std::function<bool()> ask_installer)
    : settings_(std::move(settings)),
      fetcher_(fetcher),
      ask_installer_(std::move(ask_installer)),
      download_dir_(settings_.program_dir + kDownloadFolder) {}

JobResult UpdateJob::Run() {
    FetchList();
    // A list that did not arrive leaves the one of an earlier run in effect.
    std::string text;
    if (!ReadText(settings_.program_dir + kListFile, text) || !IsUpdateList(text)) return {};
    PrivateProfile profile;
    profile.LoadText(text);
    const UpdateList list = ReadUpdateList(profile);

    InstalledUpdates state(settings_.program_dir + kStateFile);
    // A higher down number in the list calls for the full installer, and the single files are then
    // left alone whether or not the user agrees. With 3 recorded, a list saying 4 goes this way; a
    // list saying 3 goes on to the stamp.
    if (state.Down() < list.down) return RunInstaller(list);
    if (state.Stamp() == list.stamp) return {};

    // Both kinds run even when the first had a failure; the stamp waits for both.
    EntriesResult files = UpdateFiles(list.files, list.base, state);
    // The second pass is skipped and the stamp stays unrecorded, so the next run takes up the
    // remaining entries.
    if (files == EntriesResult::kSelfReplaced) return {JobOutcome::kSelfReplaced, {}};
    EntriesResult execs = UpdateFiles(list.execs, list.base, state);
    if (execs == EntriesResult::kSelfReplaced) return {JobOutcome::kSelfReplacedRestart, {}};
    if (files == EntriesResult::kAllUpdated && execs == EntriesResult::kAllUpdated) {
        if (state.RecordStamp(list.stamp))
            DebugLog("All done.");
        else
            DebugLog("cannot record the stamp in %s", state.path().c_str());
    }
    return {};
}

void UpdateJob::FetchList() {
    MakeDirs(download_dir_);
    const std::string part = download_dir_ + kListPartFile;
    // Only a whole list replaces the one in effect.
    FetchResult r = fetcher_.DownloadUrl(settings_.list_url, part, kMaxListBytes);
    if (r == FetchResult::kDone &&
        rename(part.c_str(), (settings_.program_dir + kListFile).c_str()) == 0)
        return;
    // A printed 0 means the download was complete but the rename failed.
    DebugLog("list %s not taken (%d)", settings_.list_url.c_str(), static_cast<int>(r));
    unlink(part.c_str());
}

JobResult UpdateJob::RunInstaller(const UpdateList& list) {
    // Calling an empty std::function would throw, so a job without a question callback counts as a
    // no.
    if (!ask_installer_ || !ask_installer_()) return {};
    MakeDirs(download_dir_);
    // A fixed name: the address chooses nothing on this machine.
    const std::string file = download_dir_ + kInstallerFile;
    unlink(file.c_str());
    // The order matters: downsize must be positive before the cast, since a negative value would
    // turn into a huge limit, and the file becomes executable only after its signature has been
    // verified.
    bool ok = list.downsize > 0 &&
              fetcher_.DownloadUrl(list.downurl, file, static_cast<uint64_t>(list.downsize)) ==
                  FetchResult::kDone &&
              Verify(list.downurl, file, list.downsize, true) && chmod(file.c_str(), 0755) == 0;
    if (!ok) {
        DebugLog("installer %s refused", list.downurl.c_str());
        unlink(file.c_str());
        return {};
    }
    return {JobOutcome::kInstallerReady, file};
}

bool UpdateJob::Verify(const std::string& url, const std::string& file, int64_t size,
                       bool program) {
    // The download limit only caps the length, so a shorter body is caught here. A missing file
    // gives -1, which never matches because both callers rule out negative sizes.
    if (SizeOf(file) != size) return false;
    if (!program) return true;
    if (!settings_.publisher_key) return false;
    std::vector<uint8_t> signature;
    // The limit lets in at most 64 bytes; VerifyFileSignature then refuses anything shorter.
    if (!fetcher_.FetchSmall(url + std::string(kSignatureSuffix), kSignatureBytes, signature))
        return false;
    return VerifyFileSignature(settings_.publisher_key, file, signature);
}

UpdateJob::EntriesResult UpdateJob::UpdateFiles(const std::vector<UpdateEntry>& entries,
                                                const std::string& base, InstalledUpdates& state) {
    MakeDirs(download_dir_);
    size_t needed = 0, updated = 0;
    for (const UpdateEntry& e : entries) {
        if (e.name.empty()) continue;
        // Older and newer alike: the list says which version belongs here.
        if (e.ver == state.Ver(e.name)) continue;
        // Counted before the checks, so a refused or failed entry keeps the totals apart: with
        // three entries needed and one refused, updated ends at 2 and the stamp is not recorded.
        ++needed;
        const std::string url = EntryAddress(base, e.name);
        // Checked before anything is deleted, downloaded or created.
        const std::optional<EntryTarget> target =
            ResolveEntryTarget(settings_.program_dir, e.name, e.path);
        if (!target || e.size < 0) {
            DebugLog("%s: name \"%s\" path \"%s\" refused", e.section.c_str(), e.name.c_str(),
                     e.path.c_str());
            continue;
        }
        // Only the local name is used, so entries for different folders can share this path. That
        // works because each one is installed before the next is downloaded.
        const std::string download = download_dir_ + target->local;
        unlink(download.c_str());
        const FetchResult r = fetcher_.DownloadUrl(url, download, static_cast<uint64_t>(e.size));
        // A failed download stays in the download folder and is not recorded.
        const bool program = IsProgramFile(target->local, download, target->file);
        if (r != FetchResult::kDone || !Verify(url, download, e.size, program)) {
            DebugLog("down %s --> %s FAIL", url.c_str(), download.c_str());
            continue;
        }
        DebugLog("down %s --> %s OK", url.c_str(), download.c_str());
        MakeDirs(target->folder);
        if (!ReplaceFile(download, target->file, program)) {
            DebugLog("copy %s --> %s FAIL", download.c_str(), target->file.c_str());
            continue;
        }
        if (IsOwnFileName(target->local)) {
            // The running updater's file is replaced: nothing more in this process.
            state.RecordVer(e.name, e.ver);
            DebugLog("updating myself(katoup).");
            return EntriesResult::kSelfReplaced;
        }
        // The file is already in place here, but without a record it counts as not updated and is
        // fetched again next run.
        if (!state.RecordVer(e.name, e.ver)) {
            DebugLog("cannot record %s in %s", e.name.c_str(), state.path().c_str());
            continue;
        }
        ++updated;
        DebugLog("copy %s --> %s OK", download.c_str(), target->file.c_str());
    }
    // With nothing needed both counts are 0, so an empty or fully current list counts as all
    // updated and does not hold back the stamp.
    return updated == needed ? EntriesResult::kAllUpdated : EntriesResult::kSomeFailed;
}
