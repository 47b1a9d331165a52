// What the updater's tests share: a scratch folder, files in it, a real HTTP server on free
// loopback ports, and a publisher key that signs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"

// A folder of its own under the temporary folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    // With a trailing '/'.
    const std::string& path() const { return path_; }
    // Writes a file (folders on the way are created); returns its full path.
    std::string Write(const std::string& relative, const std::string& bytes, int mode = 0644) const;
    std::string Read(const std::string& relative) const;
    bool Exists(const std::string& relative) const;
    // The names directly in a folder (".", ".." left out), sorted.
    std::vector<std::string> List(const std::string& relative = "") const;

private:
    std::string path_;
};

std::string ReadFileBytes(const std::string& path);

// python3's HTTP server with the handler in httpserve.py, serving root on 127.0.0.1.
class HttpTestServer {
public:
    // With cert and key files (PEM), it also serves https.
    explicit HttpTestServer(const std::string& root, const std::string& cert = "",
                            const std::string& key = "");
    ~HttpTestServer();
    bool ok() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    // "http://127.0.0.1:port" + path (path starts with '/').
    std::string Url(const std::string& path) const;
    std::string TlsUrl(const std::string& path) const;
    // The paths asked for so far, in order.
    std::vector<std::string> Requests() const;

private:
    ScratchDir work_;
    ProcessHandle process_;
    uint16_t port_ = 0;
    uint16_t tls_port_ = 0;
};

// An Ed25519 key pair made for the test.
class TestPublisher {
public:
    TestPublisher();
    ~TestPublisher();
    TestPublisher(const TestPublisher&) = delete;
    TestPublisher& operator=(const TestPublisher&) = delete;
    // The public key as katoup.txt holds it: 64 hexadecimal digits.
    std::string KeyHex() const;
    // The 64-byte signature of the bytes.
    std::string Sign(const std::string& bytes) const;

private:
    void* key_;  // EVP_PKEY
};

// A self-signed certificate for 127.0.0.1 and its key, written as PEM files.
bool WriteSelfSignedCertificate(const std::string& cert_path, const std::string& key_path);

// A test name from a row's description: its letters and digits.
std::string ParamName(const char* what);

// Polls until the file exists and is not empty, up to the time.
bool WaitForFile(const std::string& path, int timeout_ms);
