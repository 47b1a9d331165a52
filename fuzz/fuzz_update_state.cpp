// update.txt on arbitrary contents: the updater reads its state from whatever the file holds,
// and what it records reads back while the other values stay as they were.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/support/scratchdir.h"
#include "updater/core/updatelist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The file, then after a NUL the name of a listed file to record.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string text = input.substr(0, nul);
    std::string name = nul == std::string::npos ? "katopc" : input.substr(nul + 1);
    if (name.size() > kEntryNameChars) name.resize(kEntryNameChars);

    static const std::string path = FuzzScratchDir("update-state") + "/update.txt";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);

    InstalledUpdates state(path);
    const int32_t down = state.Down();
    const int32_t stamp = state.Stamp();
    state.Ver(name);

    if (state.RecordVer(name, 7)) {
        if (state.Ver(name) != 7 || state.Down() != down || state.Stamp() != stamp) std::abort();
    }
    const int32_t ver = state.Ver(name);
    const int32_t next = static_cast<int32_t>(static_cast<uint32_t>(stamp) + 1);
    if (!state.RecordStamp(next)) std::abort();
    if (state.Stamp() != next || state.Down() != down || state.Ver(name) != ver) std::abort();
    return 0;
}
