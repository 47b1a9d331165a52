/*
 * Gives the updater tests real surroundings: temporary folders, a local HTTP and HTTPS server,
 * Ed25519 signers and a self-signed certificate. The server is a Python process that writes its
 * ports and its request log into a scratch folder of its own; the constructor waits for the ports,
 * the address methods use them, and Requests reads the log back. For HTTPS the certificate must be
 * written before the server is built, and a client can take the same file as its authority. Folder
 * paths end in a slash, so names are appended to them directly.
 */
#include "updatertest.h"

#include <dirent.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/sysutil.h"

namespace {

// Takes the first python3 in PATH that may be executed, as a shell would. If none is found the
// fixed path is returned unchecked, and a wrong guess shows up only when the server fails to
// start.
std::string FindPython() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = dir + "/python3";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "/usr/bin/python3";
}

}  // namespace

ScratchDir::ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one. mkdtemp needs the six X at the end and
    // replaces them in place, so pattern holds the real name afterwards.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/katoup-test.XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern + "/";
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The form with an error code does not throw for file system errors, which matters in a
    // destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::Write(const std::string& relative, const std::string& bytes,
                              int mode) const {
    std::string full = path_ + relative;
    size_t slash = full.rfind('/');
    // Everything up to the last slash is created first, so "update/installer" works in a new
    // folder.
    MakeDirs(full.substr(0, slash + 1));
    std::ofstream(full, std::ios::binary | std::ios::trunc) << bytes;
    // The stream was a temporary and is closed by now, so the bytes are on file and a script can
    // be run at once. Setting the mode separately makes it exact: on creation the umask would
    // narrow it, and an existing file would keep its old mode.
    chmod(full.c_str(), static_cast<mode_t>(mode));
    return full;
}

std::string ScratchDir::Read(const std::string& relative) const {
    return ReadFileBytes(path_ + relative);
}

bool ScratchDir::Exists(const std::string& relative) const {
    struct stat st;
    // lstat does not follow links, so a link that points nowhere still counts as existing.
    return lstat((path_ + relative).c_str(), &st) == 0;
}

std::vector<std::string> ScratchDir::List(const std::string& relative) const {
    std::vector<std::string> names;
    if (DIR* d = opendir((path_ + relative).c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    // readdir gives no fixed order, so the names are sorted to make them comparable with an
    // expected list. A folder that cannot be opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened reads as an empty string, the same as an empty file. Tests that
// need to tell them apart must use Exists.
std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// googletest allows only letters, digits and underscores in test names. "empty with call" becomes
// "emptywithcall", so texts that differ only in punctuation collide.
std::string ParamName(const char* what) {
    std::string name;
    for (const char* p = what; *p; ++p)
        if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))
            name.push_back(*p);
    return name;
}

bool WaitForFile(const std::string& path, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        struct stat st;
        // The size is checked because a shell creates the file of a redirection before anything is
        // written to it. The test comes before the deadline check, so even a timeout of 0 looks
        // once.
        if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

HttpTestServer::HttpTestServer(const std::string& root, const std::string& cert,
                               const std::string& key) {
    const std::string out = work_.path() + "server.out";
    std::vector<std::string> args = {KATO_SOURCE_DIR "/tests/updatercore/support/httpserve.py",
                                     root, work_.path() + "requests.log"};
    if (!cert.empty()) {
        args.push_back(cert);
        args.push_back(key);
    }
    // The output goes to a file, which the loop below reads again from the start on each round
    // until the ports are there.
    process_ = StartProgram(FindPython(), args, work_.path(), &out);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (process_.valid() && std::chrono::steady_clock::now() < deadline) {
        std::string text = ReadFileBytes(out);
        // Complete once its last line is out.
        if (text.find('\n') != std::string::npos && (cert.empty() || text.find("TLSPORT") != std::string::npos)) {
            std::istringstream lines(text);
            std::string word;
            unsigned value;
            // The output is read as pairs of a word and a number, so "PORT 8080" sets port_ to
            // 8080. Unknown words are skipped together with their number.
            while (lines >> word >> value) {
                if (word == "PORT") port_ = static_cast<uint16_t>(value);
                if (word == "TLSPORT") tls_port_ = static_cast<uint16_t>(value);
            }
            return;
        }
        // A server that has already ended will not print anything more, so there is no point in
        // waiting out the 20 seconds. No exception is thrown; the ports simply stay unset here.
        if (!process_.Running()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

HttpTestServer::~HttpTestServer() {
    // Runs before the members are destroyed, so the process is told to stop while its work folder
    // still exists.
    process_.Terminate();
}

std::string HttpTestServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string HttpTestServer::TlsUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(tls_port_) + path;
}

std::vector<std::string> HttpTestServer::Requests() const {
    std::vector<std::string> out;
    // The log has one request per line in the order of arrival. If it does not exist yet, the list
    // is empty.
    std::istringstream lines(ReadFileBytes(work_.path() + "requests.log"));
    std::string line;
    while (std::getline(lines, line)) out.push_back(line);
    return out;
}

// Each object makes a new random key, so two publishers in one test never vouch for each other.
TestPublisher::TestPublisher() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
    if (!key_) throw std::runtime_error("Ed25519 key");
}

TestPublisher::~TestPublisher() {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

std::string TestPublisher::KeyHex() const {
    // A raw Ed25519 public key has 32 bytes, which gives the 64 hex digits that ParsePublisherKey
    // insists on.
    unsigned char raw[32];
    size_t size = sizeof raw;
    EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_), raw, &size);
    return HexString(raw, size);
}

std::string TestPublisher::Sign(const std::string& bytes) const {
    unsigned char sig[64];
    size_t size = sizeof sig;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // No digest is named because Ed25519 does its own hashing and takes the whole message in a
    // single call. size goes in as the room in sig and comes back as the length written, 64.
    bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) == 1 &&
              EVP_DigestSign(ctx, sig, &size, reinterpret_cast<const unsigned char*>(bytes.data()),
                             bytes.size()) == 1;
    // Freed before the result is looked at, so the exception below leaks nothing.
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("Ed25519 sign");
    return std::string(reinterpret_cast<char*>(sig), size);
}

bool WriteSelfSignedCertificate(const std::string& cert_path, const std::string& key_path) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* cert = X509_new();
    bool ok = key && cert;
    if (ok) {
        // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from an hour ago, so a small difference between clocks does not make it look not
        // yet valid.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer and subject are the same name, which is what makes the certificate self-signed.
        X509_set_issuer_name(cert, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                  std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            // X509_add_ext stores a copy, so ext is freed in each round. The trailing ok keeps an
            // earlier failure from being overwritten by a later success.
            ok = ext && X509_add_ext(cert, ext, -1) == 1 && ok;
            X509_EXTENSION_free(ext);
        }
        // Signing comes last because the signature covers all fields set above; a later change
        // would invalidate it.
        ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
    }
    if (ok) {
        FILE* c = std::fopen(cert_path.c_str(), "w");
        FILE* k = std::fopen(key_path.c_str(), "w");
        // The key is written without a passphrase, so the server process can load it unattended.
        ok = c && k && PEM_write_X509(c, cert) == 1 &&
             PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        if (c) std::fclose(c);
        if (k) std::fclose(k);
    }
    // Both calls accept null, so this also cleans up when one of the objects could not be made.
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}
