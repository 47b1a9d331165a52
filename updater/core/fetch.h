// Downloads over http and https (redirects too, and nothing else) with time limits, so that a
// stalled or failing server ends a run in bounded time.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

// The results of a download, numbered as the updater's diagnostics print them.
enum class FetchResult : int {
    kDone = 0,
    kCannotOpen = 1,    // refused address or scheme, no connection, a status other than 200
    kCannotCreate = 2,  // the file cannot be created
    kReadFailed = 3,    // the transfer broke off, stalled, ran past its size, or was cut short
    kNoHandle = 4,      // no transfer handle
};

struct FetchProgress {
    uint64_t received = 0;
    uint64_t total = 0;  // 0: the server gave no length
    uint64_t elapsed_ms = 0;
};

// "%llu KB / %llu KB @ %1.1f KB/s": received and total in KiB, the rate since the transfer
// started (at least 10 ms counted).
std::string ProgressText(const FetchProgress& p);
// received × 100 / total, at most 100; -1 when the total is unknown.
int ProgressPercent(const FetchProgress& p);

class Fetcher {
public:
    virtual ~Fetcher() = default;
    // Fetches the address into the file at path (created or truncated). kDone only for status
    // 200 and a complete body (as long as Content-Length says, when given) of at most max_bytes.
    virtual FetchResult DownloadUrl(const std::string& url, const std::string& path,
                                    uint64_t max_bytes) = 0;
    // A small body into memory, under the same rules; false when it is not whole.
    virtual bool FetchSmall(const std::string& url, size_t max_bytes,
                            std::vector<uint8_t>& out) = 0;
};

struct CurlOptions {
    long connect_timeout_ms = 15000;
    // Slower than this many bytes a second for this long ends a transfer.
    long low_speed_bytes = 512;
    long low_speed_seconds = 30;
    long max_redirects = 5;
    // Trust store for certificate checks; empty: the system's.
    std::string ca_file;
};

class CurlFetcher : public Fetcher {
public:
    explicit CurlFetcher(CurlOptions options = {});
    FetchResult DownloadUrl(const std::string& url, const std::string& path,
                            uint64_t max_bytes) override;
    bool FetchSmall(const std::string& url, size_t max_bytes, std::vector<uint8_t>& out) override;

    // Called on the downloading thread after every piece of a DownloadUrl.
    std::function<void(const FetchProgress&)> on_progress;

private:
    struct Sink;
    FetchResult Run(const std::string& url, Sink& sink);

    CurlOptions options_;
    // A server that let a transfer time out is not asked again in this run: each further
    // request would only wait out its own time limit.
    std::set<std::string> stalled_servers_;
};
