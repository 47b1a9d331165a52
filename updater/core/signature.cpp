/*
 * Decides whether a downloaded file counts as a program and checks a detached signature over its
 * bytes. The two steps are separate: the caller asks IsProgramFile first and calls
 * VerifyFileSignature for files that need it. ParsePublisherKey turns the configured text into the
 * raw key used there, and MappedFile presents the file as one contiguous block. A missing key
 * makes verification fail; it does not switch it off.
 */
#include "updater/core/signature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "updater/core/names.h"

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The file's bytes, mapped for the one-shot verification Ed25519 needs.
class MappedFile {
public:
    explicit MappedFile(const std::string& path) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            size_ = static_cast<size_t>(st.st_size);
            // mmap rejects a length of zero, so an empty file counts as read without a mapping,
            // and data() then returns a non-null pointer to go with size 0.
            if (size_ == 0) {
                ok_ = true;
            } else {
                void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
                if (p != MAP_FAILED) {
                    data_ = static_cast<const uint8_t*>(p);
                    ok_ = true;
                }
            }
        }
        // The mapping outlives the descriptor, so closing it here is correct on every path.
        close(fd);
    }
    ~MappedFile() {
        if (data_) munmap(const_cast<uint8_t*>(data_), size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    bool ok() const { return ok_; }
    const uint8_t* data() const { return data_ ? data_ : reinterpret_cast<const uint8_t*>(""); }
    size_t size() const { return size_; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool ok_ = false;
};

}  // namespace

std::optional<PublisherKey> ParsePublisherKey(std::string_view hex) {
    if (hex.size() != 2 * kPublisherKeyBytes) return std::nullopt;
    PublisherKey key;
    for (size_t i = 0; i < kPublisherKeyBytes; ++i) {
        int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Two digits make one byte, high half first: "1f" gives 1 << 4 | 15 = 31.
        key[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return key;
}

// Any one sign is enough, so a script without a telling suffix is still caught by its first bytes
// or by the execute bits of the file it replaces. Call it before the replacement, while installed
// still names the old file.
bool IsProgramFile(std::string_view local_name, const std::string& downloaded,
                   const std::string& installed) {
    for (std::string_view end : {".so", ".sh", ".exe", ".dll", ".bat"})
        if (local_name.size() >= end.size() &&
            EqualsNoCase(local_name.substr(local_name.size() - end.size()), end))
            return true;
    struct stat st;
    if (stat(installed.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) return true;
    // Unreadable counts as a program: it then needs a signature, which cannot verify either.
    int fd = open(downloaded.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    unsigned char head[4] = {};
    ssize_t n = read(fd, head, sizeof head);
    close(fd);
    // The literal is split because 'E' is a hexadecimal digit and would otherwise be read as part
    // of the \x escape.
    if (n >= 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) return true;
    return n >= 2 && head[0] == '#' && head[1] == '!';
}

bool VerifyFileSignature(const std::optional<PublisherKey>& key, const std::string& path,
                         const std::vector<uint8_t>& signature) {
    if (!key || signature.size() != kSignatureBytes) return false;
    MappedFile file(path);
    if (!file.ok()) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()),
        &EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest is named because Ed25519 does its own hashing; OpenSSL expects null here.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Only 1 means verified; a mismatch or an error gives another value, so the result must not be
    // tested as a plain truth value.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), file.data(),
                            file.size()) == 1;
}
