// The document that the document target's seeds share: fixed path, fixed contents, written
// whole under another name and renamed, so parallel runs never see it half-written.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fuzzdoc {

inline constexpr const char* kSharedDocumentPath = "/tmp/kato-fuzz-document.bin";
// A few upload and download pieces; small, so the seeds stay short to mutate.
inline constexpr size_t kSharedDocumentSize = 20000;

inline std::vector<uint8_t> SharedDocumentBytes() {
    std::vector<uint8_t> bytes(kSharedDocumentSize);
    uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

inline void WriteSharedDocument() {
    std::string temp = std::string(kSharedDocumentPath) + "." + std::to_string(getpid());
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return;
    std::vector<uint8_t> bytes = SharedDocumentBytes();
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), kSharedDocumentPath) != 0) std::remove(temp.c_str());
}

}  // namespace fuzzdoc
