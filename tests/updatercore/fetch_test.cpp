// Downloads against a real HTTP server on loopback: only a whole 200 body counts, only http and
// https are spoken, and a stalled server ends the transfer in bounded time.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>

#include "support/links/progdir.h"
#include "support/updatertest.h"
#include "updater/core/fetch.h"

namespace {

using Clock = std::chrono::steady_clock;

// Short limits only where a stall is what is tested; elsewhere a loaded machine (the server is a
// separate process, the TLS handshake runs under the sanitizers) must not trip them.
CurlOptions QuickOptions() {
    // The low speed fields decide how soon a silent server is given up. At 1 byte and 2 seconds,
    // the stall test ends well inside the 30 seconds it allows itself.
    CurlOptions o;
    o.connect_timeout_ms = 3000;
    o.low_speed_bytes = 1;
    o.low_speed_seconds = 2;
    return o;
}

CurlOptions PatientOptions() {
    CurlOptions o;
    o.connect_timeout_ms = 30000;
    o.low_speed_bytes = 1;
    o.low_speed_seconds = 30;
    return o;
}

class FetchTest : public ::testing::Test {
protected:
    // The 3000 bytes run through a to z over and over, so a lost or misplaced piece shows up in
    // the comparison. The server already runs at this point, since it is a member built before
    // SetUp, and finds these files because it reads the folder when asked. The signature files
    // have 64 and 65 bytes, one on each side of the limit used below. A failed ASSERT here keeps
    // the test body from running.
    void SetUp() override {
        for (int i = 0; i < 3000; ++i) body.push_back(static_cast<char>('a' + i % 26));
        served.Write("soft/file.bin", body);
        served.Write("soft/file.sig", std::string(64, 's'));
        served.Write("soft/long.sig", std::string(65, 's'));
        ASSERT_TRUE(server.ok());
    }

    // Each call writes to the same file "got", so a check of its content must come before the next
    // download. The default limit of 1 MiB is far above the 3000 byte body and matters only where
    // a test passes its own.
    FetchResult Get(CurlFetcher& f, const std::string& path, uint64_t max = 1 << 20) {
        return f.DownloadUrl(server.Url(path), out.path() + "got", max);
    }

    std::string body;
    // Order matters: server takes its root from served, so served must be built first. Members are
    // destroyed in reverse, so the server is stopped before its folder is deleted.
    ScratchDir served, out;
    HttpTestServer server{served.path()};
};

TEST_F(FetchTest, AWholeBodyWithOrWithoutLength) {
    CurlFetcher f(PatientOptions());
    std::vector<FetchProgress> seen;
    // The callback keeps a reference to seen, so no transfer may run on this fetcher once seen is
    // gone.
    f.on_progress = [&seen](const FetchProgress& p) { seen.push_back(p); };

    EXPECT_EQ(Get(f, "/soft/file.bin"), FetchResult::kDone);
    EXPECT_EQ(out.Read("got"), body);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().received, body.size());
    EXPECT_EQ(seen.back().total, body.size());
    EXPECT_EQ(ProgressPercent(seen.back()), 100);

    // Cleared so that the last report really belongs to the second transfer. Without a length from
    // the server the total stays 0, and a percentage cannot be worked out.
    seen.clear();
    EXPECT_EQ(Get(f, "/nolength/soft/file.bin"), FetchResult::kDone);
    EXPECT_EQ(out.Read("got"), body);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().total, 0u);
    EXPECT_EQ(ProgressPercent(seen.back()), -1);  // the bar stays as it is

    // Redirects within http are followed.
    EXPECT_EQ(Get(f, "/redirect/soft/file.bin"), FetchResult::kDone);
    EXPECT_EQ(out.Read("got"), body);
}

TEST_F(FetchTest, NothingButAWhole200BodyCounts) {
    CurlFetcher f(PatientOptions());
    // A body that breaks off is a read failure, while an error status counts as not opened at all.
    // Callers can tell the two apart by the result.
    EXPECT_EQ(Get(f, "/cut/soft/file.bin"), FetchResult::kReadFailed);
    EXPECT_EQ(Get(f, "/soft/missing"), FetchResult::kCannotOpen);
    EXPECT_EQ(out.Read("got"), "");  // no error page taken for the file
    // The limit is inclusive: 2999 refuses the 3000 byte body, 3000 lets it through.
    EXPECT_EQ(Get(f, "/soft/file.bin", body.size() - 1), FetchResult::kReadFailed);
    EXPECT_EQ(Get(f, "/soft/file.bin", body.size()), FetchResult::kDone);
    // Missing parent folders are not created by the fetcher. This result wins even though the
    // limit of 100 would also be too small for the body.
    EXPECT_EQ(f.DownloadUrl(server.Url("/soft/file.bin"), out.path() + "no/such/folder", 100),
              FetchResult::kCannotCreate);
}

TEST_F(FetchTest, OnlyHttpAndHttpsAreSpokenAlsoOnRedirects) {
    CurlFetcher f(PatientOptions());
    const std::string secret = served.Write("secret", "local file");
    // The path in secret is absolute and begins with a slash, so it can follow "/to-file"
    // directly. The server then redirects to a local file that does exist, so the failure comes
    // from the scheme and not from a missing file.
    EXPECT_EQ(Get(f, "/to-file" + secret), FetchResult::kCannotOpen);
    EXPECT_EQ(out.Read("got"), "");
    EXPECT_EQ(f.DownloadUrl("file://" + secret, out.path() + "got", 100), FetchResult::kCannotOpen);
    // The port is that of the running server, so a refusal cannot be put down to nobody listening
    // there.
    EXPECT_EQ(f.DownloadUrl("ftp://127.0.0.1:" + std::to_string(server.port()) + "/soft/file.bin",
                            out.path() + "got", 100),
              FetchResult::kCannotOpen);
    EXPECT_EQ(out.Read("got"), "");
    // Only the redirecting request reached the server. The file and ftp addresses led to no
    // request.
    EXPECT_EQ(server.Requests(), std::vector<std::string>{"/to-file" + secret});
}

TEST_F(FetchTest, SmallBodiesAreTakenOnlyWholeAndWithinTheirLimit) {
    CurlFetcher f(PatientOptions());
    std::vector<uint8_t> got;
    EXPECT_TRUE(f.FetchSmall(server.Url("/soft/file.sig"), 64, got));
    EXPECT_EQ(got, std::vector<uint8_t>(64, 's'));
    // One byte over the limit fails, and the 64 bytes left in got by the call before are cleared,
    // so a caller never sees an old or partial signature after this failure.
    EXPECT_FALSE(f.FetchSmall(server.Url("/soft/long.sig"), 64, got));
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(f.FetchSmall(server.Url("/soft/none.sig"), 64, got));
    EXPECT_FALSE(f.FetchSmall(server.Url("/cut/soft/file.sig"), 64, got));
}

TEST_F(FetchTest, AStalledServerEndsTheTransferAndIsNotAskedAgain) {
    CurlFetcher f(QuickOptions());
    auto start = Clock::now();
    // The first stall comes in the middle of a body. The fetcher remembers it, so the next call
    // fails with kCannotOpen without sending anything, which the request list below confirms. A
    // run over many files thus waits for a dead server once and not once per file.
    EXPECT_EQ(Get(f, "/stall-body/soft/file.bin"), FetchResult::kReadFailed);
    EXPECT_EQ(Get(f, "/stall/soft/file.bin"), FetchResult::kCannotOpen);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(server.Requests(), std::vector<std::string>{"/stall-body/soft/file.bin"});

    // A server that never answers at all.
    CurlFetcher g(QuickOptions());
    EXPECT_EQ(g.DownloadUrl(server.Url("/stall/soft/file.bin"), out.path() + "got", 100),
              FetchResult::kReadFailed);
    std::vector<uint8_t> sig;
    EXPECT_FALSE(g.FetchSmall(server.Url("/soft/file.sig"), 64, sig));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
}

TEST_F(FetchTest, NoServerListening) {
    CurlFetcher f(PatientOptions());
    // A refused connection gives kCannotOpen, unlike the silent server above, which gives
    // kReadFailed.
    EXPECT_EQ(f.DownloadUrl("http://127.0.0.1:" + std::to_string(FreePort(SOCK_STREAM)) + "/x",
                            out.path() + "got", 100),
              FetchResult::kCannotOpen);
}

TEST(FetchTls, CertificatesAreCheckedAndRedirectsCrossBetweenHttpAndHttps) {
    ScratchDir served, out;
    const std::string cert = out.path() + "cert.pem", key = out.path() + "key.pem";
    ASSERT_TRUE(WriteSelfSignedCertificate(cert, key));
    served.Write("file.bin", "over tls");
    HttpTestServer server(served.path(), cert, key);
    ASSERT_TRUE(server.ok());

    // No ca_file is set here, so the self-signed certificate has nothing to vouch for it and the
    // download must fail before any byte is written.
    CurlFetcher untrusting(PatientOptions());
    EXPECT_EQ(untrusting.DownloadUrl(server.TlsUrl("/file.bin"), out.path() + "got", 100),
              FetchResult::kCannotOpen);
    EXPECT_EQ(out.Read("got"), "");

    CurlOptions trusting_options = PatientOptions();
    trusting_options.ca_file = cert;
    CurlFetcher trusting(trusting_options);
    EXPECT_EQ(trusting.DownloadUrl(server.TlsUrl("/file.bin"), out.path() + "got", 100),
              FetchResult::kDone);
    EXPECT_EQ(out.Read("got"), "over tls");
    // Each redirect test writes to a file of its own, so the content left by an earlier download
    // cannot make a later check pass.
    EXPECT_EQ(trusting.DownloadUrl(server.Url("/redirect-tls/file.bin"), out.path() + "got2", 100),
              FetchResult::kDone);
    EXPECT_EQ(out.Read("got2"), "over tls");
    EXPECT_EQ(trusting.DownloadUrl(server.TlsUrl("/redirect/file.bin"), out.path() + "got3", 100),
              FetchResult::kDone);
    EXPECT_EQ(out.Read("got3"), "over tls");
}

TEST(FetchProgressText, CountsInSixtyFourBits) {
    FetchProgress p;
    p.received = 5ull << 30;  // 5 GiB of 8
    p.total = 8ull << 30;
    p.elapsed_ms = 1000;
    // 5 GiB is 5368709120 bytes, more than 32 bits hold, and divided by 1024 gives 5242880 KB;
    // over 1000 ms the rate is the same number. The percentage is 62.5 and is cut to 62, not
    // rounded.
    EXPECT_EQ(ProgressText(p), "5242880 KB / 8388608 KB @ 5242880.0 KB/s");
    EXPECT_EQ(ProgressPercent(p), 62);
    p = FetchProgress{2048, 0, 0};  // the first piece: 10 ms counted
    // An elapsed time of 0 would divide by zero, so it counts as 10 ms: 2 KB in 0.01 s is 200
    // KB/s.
    EXPECT_EQ(ProgressText(p), "2 KB / 0 KB @ 200.0 KB/s");
}

}  // namespace
