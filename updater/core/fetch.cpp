/*
 * Downloads a URL over libcurl into a file or a byte vector, and turns progress figures into text
 * and a percentage. DownloadUrl and FetchSmall each fill a Sink with a destination and a byte
 * limit and hand it to Run, which performs the transfer. During it, curl passes each piece of the
 * body to Sink::Write, which checks, stores and counts it. A refused piece leaves its reason in
 * the Sink, and Run weighs that before curl's own result. Servers that timed out are remembered in
 * the fetcher, and later runs to them end before connecting.
 */
#include "updater/core/fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/debuglog.h"

namespace {

using Clock = std::chrono::steady_clock;

// Floor for the time that ProgressText divides by: 1024 bytes after 0 ms count as 10 ms and read
// 100.0 KB/s.
constexpr uint64_t kMinElapsedMs = 10;

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// host:port of an address, to recognise a server again; empty when it does not parse.
std::string ServerOf(const std::string& url) {
    std::string out;
    CURLU* u = curl_url();
    if (!u) return out;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
            out = std::string(host) + ":" + port;
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return out;
}

// write may take fewer bytes than offered, so the rest is offered again. A return of zero counts
// as failure, which keeps the loop from spinning.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string ProgressText(const FetchProgress& p) {
    const uint64_t elapsed = p.elapsed_ms < kMinElapsedMs ? kMinElapsedMs : p.elapsed_ms;
    // The average since the start, not the current speed: 2048000 of 4096000 bytes after 4000 ms
    // give "2000 KB / 4000 KB @ 500.0 KB/s".
    const double rate = static_cast<double>(p.received) / (static_cast<double>(elapsed) / 1000.0) /
                        1024.0;
    char text[96];
    std::snprintf(text, sizeof text, "%" PRIu64 " KB / %" PRIu64 " KB @ %1.1f KB/s",
                  p.received >> 10, p.total >> 10, rate);
    return text;
}

// Gives -1 when the total is unknown. The result is rounded down, so 999 of 1000 gives 99, and the
// 128-bit product cannot overflow.
int ProgressPercent(const FetchProgress& p) {
    if (p.total == 0) return -1;
    if (p.received >= p.total) return 100;
    return static_cast<int>(static_cast<unsigned __int128>(p.received) * 100 / p.total);
}

// Where a transfer's body goes, and why it was stopped.
struct CurlFetcher::Sink {
    int fd = -1;                    // a file, or
    std::vector<uint8_t>* memory = nullptr;
    uint64_t max_bytes = 0;
    uint64_t received = 0;
    CURL* curl = nullptr;
    Clock::time_point start;
    const std::function<void(const FetchProgress&)>* progress = nullptr;
    enum class Stop { kNone, kStatus, kTooLong, kWrite } stop = Stop::kNone;

    // Returning less than the size offered makes curl abort the transfer with a general write
    // error, so the real reason is put in stop first.
    static size_t Write(char* data, size_t one, size_t count, void* self) {
        auto* s = static_cast<Sink*>(self);
        const size_t size = one * count;
        long status = 0;
        curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &status);
        // An error page is never taken for the file.
        if (status != 200) {
            s->stop = Stop::kStatus;
            return 0;
        }
        // received never passes max_bytes, so the subtraction cannot wrap. With a limit of 1000
        // and 900 received, 100 more bytes fit; 101 stop the transfer before any of them is
        // stored.
        if (size > s->max_bytes - s->received) {
            s->stop = Stop::kTooLong;
            return 0;
        }
        if (s->memory) {
            s->memory->insert(s->memory->end(), data, data + size);
        } else if (!WriteAll(s->fd, data, size)) {
            s->stop = Stop::kWrite;
            return 0;
        }
        s->received += size;
        if (s->progress && *s->progress) {
            FetchProgress p;
            p.received = s->received;
            curl_off_t length = -1;
            curl_easy_getinfo(s->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            // Without an announced length curl reports -1; the total then becomes 0, which
            // ProgressPercent answers with -1.
            p.total = length > 0 ? static_cast<uint64_t>(length) : 0;
            p.elapsed_ms = static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s->start)
                    .count());
            (*s->progress)(p);
        }
        return size;
    }
};

CurlFetcher::CurlFetcher(CurlOptions options) : options_(std::move(options)) {
    GlobalInit();
}

FetchResult CurlFetcher::Run(const std::string& url, Sink& sink) {
    const std::string server = ServerOf(url);
    // An address that did not parse has no server name; it goes on to curl, which judges it.
    if (!server.empty() && stalled_servers_.count(server)) return FetchResult::kCannotOpen;

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return FetchResult::kNoHandle;
    CURL* c = curl.get();
    sink.curl = c;
    sink.start = Clock::now();

    char agent[32];
    std::snprintf(agent, sizeof agent, "Agent%lld",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             sink.start.time_since_epoch())
                                             .count()));
    // Always from the server, nothing from a cache on the way.
    curl_slist* list = nullptr;
    for (const char* h : {"Accept: */*", "Cache-Control: no-cache", "Pragma: no-cache"}) {
        // A failed append leaves the old list intact, so it is still held in list and can be
        // freed.
        curl_slist* next = curl_slist_append(list, h);
        if (!next) {
            curl_slist_free_all(list);
            return FetchResult::kNoHandle;
        }
        list = next;
    }
    // curl does not copy the list, so it has to live until the transfer is over.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, &curl_slist_free_all);

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, options_.max_redirects);
    // Keeps curl's timeouts from using signals, which would disturb a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options_.connect_timeout_ms);
    // A transfer is given up when it stays below this speed for low_speed_seconds. No limit on the
    // whole duration is set here, so a long but steady download may finish.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options_.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options_.low_speed_seconds);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Sink::Write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    DebugLog("katoup: %s: %s, status %ld, %llu bytes", url.c_str(), curl_easy_strerror(rc), status,
             static_cast<unsigned long long>(sink.received));

    // Both the connect timeout and the low speed limit end with this code. The server noted is
    // that of the requested address, even after a redirect.
    if (rc == CURLE_OPERATION_TIMEDOUT && !server.empty()) stalled_servers_.insert(server);
    // Tested before rc, because a refusal by Write would otherwise fall to the default case and a
    // wrong status would read as kReadFailed.
    if (sink.stop == Sink::Stop::kStatus) return FetchResult::kCannotOpen;
    if (sink.stop != Sink::Stop::kNone) return FetchResult::kReadFailed;
    switch (rc) {
        case CURLE_OK:
            break;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
            return FetchResult::kCannotOpen;
        case CURLE_OUT_OF_MEMORY:
        case CURLE_FAILED_INIT:
            return FetchResult::kNoHandle;
        default:
            return FetchResult::kReadFailed;
    }
    // Write sees the status only when a body arrives; an error answer with an empty body is caught
    // here.
    if (status != 200) return FetchResult::kCannotOpen;
    if (length >= 0 && static_cast<uint64_t>(length) != sink.received)
        return FetchResult::kReadFailed;
    return FetchResult::kDone;
}

FetchResult CurlFetcher::DownloadUrl(const std::string& url, const std::string& path,
                                     uint64_t max_bytes) {
    Sink sink;
    sink.max_bytes = max_bytes;
    sink.progress = &on_progress;
    // An existing file is emptied before the transfer begins, and after a failure whatever was
    // written stays at path.
    sink.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (sink.fd < 0) return FetchResult::kCannotCreate;
    FetchResult r = Run(url, sink);
    // What is kept must be on the disk before it is renamed into place.
    if (r == FetchResult::kDone && fsync(sink.fd) != 0) r = FetchResult::kReadFailed;
    // The descriptor is closed on failure too, but a close error replaces only a success, so the
    // first failure is the one reported.
    if (close(sink.fd) != 0 && r == FetchResult::kDone) r = FetchResult::kReadFailed;
    return r;
}

bool CurlFetcher::FetchSmall(const std::string& url, size_t max_bytes, std::vector<uint8_t>& out) {
    out.clear();
    Sink sink;
    sink.max_bytes = max_bytes;
    sink.memory = &out;
    if (Run(url, sink) == FetchResult::kDone) return true;
    // Pieces stored before the failure are dropped, so the caller gets the whole body or nothing.
    out.clear();
    return false;
}
