// Downloaded programs and libraries must carry a detached Ed25519 signature by the publisher
// configured for this deployment; this decides which files need one and checks it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t kPublisherKeyBytes = 32;
inline constexpr size_t kSignatureBytes = 64;
// A file's signature lives at the file's own address followed by this.
inline constexpr std::string_view kSignatureSuffix = ".sig";

using PublisherKey = std::array<uint8_t, kPublisherKeyBytes>;

// Exactly 64 hexadecimal digits (either case), the raw public key; anything else: none.
std::optional<PublisherKey> ParsePublisherKey(std::string_view hex);

// A program or a library: the file starts with the ELF magic or "#!", its local name ends in
// .so, .sh, .exe, .dll or .bat (any case), or the installed file it would replace is
// executable. `installed` may name a file that does not exist.
bool IsProgramFile(std::string_view local_name, const std::string& downloaded,
                   const std::string& installed);

// Plain Ed25519 over the whole file. False for a signature of any length but 64 bytes, a
// missing key, a file that cannot be read, or a signature that does not verify.
bool VerifyFileSignature(const std::optional<PublisherKey>& key, const std::string& path,
                         const std::vector<uint8_t>& signature);
