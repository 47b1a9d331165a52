// dirserver: the testbed directory server.
//   dirserver SEED [--address A] [--port N] [--db FILE] [--record FILE] [--max-users N]
//             [--exit-on-stdin-eof] [--exit-with-parent]
//   dirserver SEED [--db FILE] --dump
// Prints "dirserver address=A port=N" once it listens, then serves until SIGINT or SIGTERM (or
// until its standard input closes or its parent ends, when asked to). Exit code 3: the address
// and port could not be had (a launcher then tries another loopback address). With --dump it
// serves nothing: it writes the store (seeded first when it holds nothing yet) as seed lines on
// standard output and ends; a running server's --db file may be dumped so.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "testbed/dirserver/recorder.h"
#include "testbed/dirserver/seed.h"
#include "testbed/dirserver/service.h"
#include "testbed/support/serverprocess.h"

using namespace dirserver;

namespace {

int Usage() {
    fprintf(stderr,
            "usage: dirserver SEED [--address A] [--port N] [--db FILE] [--record FILE]\n"
            "                 [--max-users N] [--exit-on-stdin-eof] [--exit-with-parent]\n"
            "       dirserver SEED [--db FILE] --dump\n");
    return 2;
}

bool NumberArg(const char* text, unsigned long max, unsigned long& out) {
    char* end = nullptr;
    unsigned long v = strtoul(text, &end, 10);
    if (!*text || *end || v > max) return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    Seed seed;
    std::string error;
    if (!LoadSeed(argv[1], seed, error)) {
        fprintf(stderr, "dirserver: %s\n", error.c_str());
        return 1;
    }
    ServiceConfig config;
    std::string record_path;
    bool watch_stdin = false;
    bool watch_parent = false;
    bool dump = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        bool has_value = i + 1 < argc;
        unsigned long number = 0;
        if (arg == "--exit-on-stdin-eof") {
            watch_stdin = true;
        } else if (arg == "--exit-with-parent") {
            watch_parent = true;
        } else if (arg == "--dump") {
            dump = true;
        } else if (!has_value) {
            return Usage();
        } else if (arg == "--address") {
            in_addr a{};
            if (inet_pton(AF_INET, argv[++i], &a) != 1) return Usage();
            config.address = a.s_addr;
        } else if (arg == "--port") {
            if (!NumberArg(argv[++i], 65535, number)) return Usage();
            config.port = uint16_t(number);
        } else if (arg == "--db") {
            config.database = argv[++i];
        } else if (arg == "--record") {
            record_path = argv[++i];
        } else if (arg == "--max-users") {
            if (!NumberArg(argv[++i], 0xFFFFFFFFul, number)) return Usage();
            config.server.registered_max_users = uint32_t(number);
        } else {
            return Usage();
        }
    }

    if (dump) {
        DirStore store;
        if (!store.Open(config.database, error) ||
            (!store.HasCompanies() && !ApplySeed(seed, store, error))) {
            fprintf(stderr, "dirserver: %s\n", error.c_str());
            return 1;
        }
        std::string text = DumpSeed(store, seed.codepage);
        return fwrite(text.data(), 1, text.size(), stdout) == text.size() && fflush(stdout) == 0
                   ? 0
                   : 1;
    }

    if (!testbed::PrepareStopSignals(watch_parent)) return 0;

    FileRecorder recorder;
    if (!record_path.empty() && !recorder.Open(record_path)) {
        fprintf(stderr, "dirserver: cannot write %s\n", record_path.c_str());
        return 1;
    }
    DirServerService service;
    if (!service.Start(config, seed, record_path.empty() ? nullptr : &recorder, error)) {
        fprintf(stderr, "dirserver: %s\n", error.c_str());
        return error.rfind("cannot listen", 0) == 0 ? 3 : 1;
    }
    char address[INET_ADDRSTRLEN] = "?";
    in_addr a{};
    a.s_addr = config.address;
    inet_ntop(AF_INET, &a, address, sizeof address);
    printf("dirserver address=%s port=%u\n", address, service.port());
    fflush(stdout);

    testbed::WaitForStop(watch_stdin);
    service.Stop();
    return 0;
}
