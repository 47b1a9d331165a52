// The updater's work, as its worker thread runs it: fetch the list, compare it with the
// installed state, then either hand over to the installer or bring each changed file up to
// the listed version. Plain C++ with the network behind Fetcher, so tests drive it directly.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "updater/core/fetch.h"
#include "updater/core/signature.h"
#include "updater/core/updatelist.h"

inline constexpr char kListFile[] = "newupdate.txt";
inline constexpr char kStateFile[] = "update.txt";
inline constexpr char kSettingsFile[] = "katoup.txt";
inline constexpr char kDownloadFolder[] = "update/";
// Inside the download folder: the list while it arrives, and the installer.
inline constexpr char kListPartFile[] = "newupdate.txt.part";
inline constexpr char kInstallerFile[] = "installer";
// A list is text of a few kilobytes; anything far larger is not one.
inline constexpr uint64_t kMaxListBytes = 1 << 20;

struct JobSettings {
    std::string program_dir;  // with its trailing '/'
    std::string list_url;
    std::optional<PublisherKey> publisher_key;
};

enum class JobOutcome {
    kFinished,              // the next program is started as usual
    kInstallerReady,        // start the installer at `installer`, then end with exit code 0
    kSelfReplaced,          // the updater was replaced by a file entry: end at once
    kSelfReplacedRestart,   // … by an exec entry: start the new updater, then end at once
};

struct JobResult {
    JobOutcome outcome = JobOutcome::kFinished;
    std::string installer;  // for kInstallerReady: the verified, executable installer
};

class UpdateJob {
public:
    // ask_installer is called on the job's thread and answers the installer question (true:
    // yes); it may block until the user has answered.
    UpdateJob(JobSettings settings, Fetcher& fetcher, std::function<bool()> ask_installer);
    JobResult Run();

private:
    enum class EntriesResult { kAllUpdated, kSomeFailed, kSelfReplaced };

    void FetchList();
    JobResult RunInstaller(const UpdateList& list);
    EntriesResult UpdateFiles(const std::vector<UpdateEntry>& entries, const std::string& base,
                              InstalledUpdates& state);
    // Size and, for programs and libraries, the signature at the file's own address.
    bool Verify(const std::string& url, const std::string& file, int64_t size, bool program);

    JobSettings settings_;
    Fetcher& fetcher_;
    std::function<bool()> ask_installer_;
    std::string download_dir_;
};
