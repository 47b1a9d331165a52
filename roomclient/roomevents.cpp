/*
 * Hands each reported event to the installed hook and, when the environment asks for it, to
 * standard output. One mutex guards the hook and stays locked while the hook runs, so a hook must
 * not call back into these functions.
 */
#include "roomclient/roomevents.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

std::mutex g_lock;
RoomEventHook g_hook;

bool ToStandardOutput() {
    // Evaluated once, at the first call, so later changes to the environment have no effect.
    static const bool on = [] {
        const char* v = std::getenv("KATOPC_ROOM_EVENTS");
        return v && *v && std::string(v) != "0";
    }();
    return on;
}

}  // namespace

void SetRoomEventHook(RoomEventHook hook) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_hook = std::move(hook);
}

bool RoomEventsWatched() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_hook || ToStandardOutput();
}

void ReportRoomEvent(std::string_view kind, std::string_view text) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_hook) g_hook(kind, text);
    if (ToStandardOutput()) {
        // One line per event: a text's own line breaks would split it.
        std::string line = "room ";
        line.append(kind).append(" ");
        for (char c : text) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
}
