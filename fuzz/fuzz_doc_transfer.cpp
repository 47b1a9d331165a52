// The shared document handlers: the room client's share requests, the room server's file
// messages and document state, on arbitrary scripts after a set-up that the first byte chooses
// (see relayfuzz.h). Each input gets an empty program folder (the document cache lives there);
// the document the seeds share is written once, at a fixed path, with fixed contents.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz/support/docfile.h"
#include "fuzz/support/relayfuzz.h"
#include "fuzz/support/scratchdir.h"
#include "fuzz/support/tables.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzdoc::WriteSharedDocument();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const std::string base = FuzzScratchDir("doc");
    const std::string dir = base + "/run/";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    {
        fuzzrelay::FuzzRelay relay(nullptr, dir);
        relay.Setup(data[0]);
        relay.Run(data + 1, size - 1, fuzztables::kDocument, fuzzscript::Channel::kServer);
    }
    std::filesystem::remove_all(dir, ec);
    return 0;
}
