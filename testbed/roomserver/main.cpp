// roomserver: the testbed room server.
//   roomserver CONFIG [--address A] [--port N] [--udp-port N] [--store DIR] [--record FILE]
//              [--exit-on-stdin-eof] [--exit-with-parent]
// Prints "roomserver tcp=N udp=M" once both ports are bound, then serves until SIGINT or
// SIGTERM, or until its standard input closes or its parent ends when asked to, so a test
// that dies leaves no server behind.
#include <cstdio>
#include <cstring>
#include <string>

#include "testbed/roomserver/config.h"
#include "testbed/roomserver/recorder.h"
#include "testbed/roomserver/service.h"
#include "testbed/support/serverprocess.h"

using namespace roomserver;

namespace {

int Usage() {
    fprintf(stderr,
            "usage: roomserver CONFIG [--address A] [--port N] [--udp-port N] [--store DIR]\n"
            "                  [--record FILE] [--exit-on-stdin-eof] [--exit-with-parent]\n");
    return 2;
}

bool PortArg(const char* text, uint16_t& out) {
    char* end = nullptr;
    unsigned long v = strtoul(text, &end, 10);
    if (!*text || *end || v > 65535) return false;
    out = static_cast<uint16_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    ServerConfig config;
    std::string error;
    if (!LoadConfig(argv[1], config, error)) {
        fprintf(stderr, "roomserver: %s\n", error.c_str());
        return 1;
    }
    std::string record_path;
    bool watch_stdin = false;
    bool watch_parent = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        bool has_value = i + 1 < argc;
        if (arg == "--exit-on-stdin-eof") {
            watch_stdin = true;
        } else if (arg == "--exit-with-parent") {
            watch_parent = true;
        } else if (!has_value) {
            return Usage();
        } else if (arg == "--address") {
            if (!ParseAddress(argv[++i], config.address)) return Usage();
        } else if (arg == "--port") {
            if (!PortArg(argv[++i], config.tcp_port)) return Usage();
        } else if (arg == "--udp-port") {
            if (!PortArg(argv[++i], config.udp_port)) return Usage();
        } else if (arg == "--store") {
            config.store = argv[++i];
        } else if (arg == "--record") {
            record_path = argv[++i];
        } else {
            return Usage();
        }
    }

    // Every thread inherits the blocked signals; the main thread takes them in WaitForStop.
    if (!testbed::PrepareStopSignals(watch_parent)) return 0;

    FileRecorder recorder;
    if (!record_path.empty() && !recorder.Open(record_path)) {
        fprintf(stderr, "roomserver: cannot write %s\n", record_path.c_str());
        return 1;
    }
    RoomService service;
    if (!service.Start(config, record_path.empty() ? nullptr : &recorder, error)) {
        fprintf(stderr, "roomserver: %s\n", error.c_str());
        return 1;
    }
    printf("roomserver tcp=%u udp=%u\n", service.tcp_port(), service.udp_port());
    fflush(stdout);

    testbed::WaitForStop(watch_stdin);
    service.Stop();
    return 0;
}
