/*
 * Changes the default source and the mute switches of a PulseAudio server, making the asynchronous
 * client library behave like blocking calls on the calling thread. Each mixer call builds a
 * PulseSession, gives up with false unless it is ready, and passes every operation it starts to
 * Wait, which turns the loop until the callback has delivered. The lookup helpers share that
 * session and collect their answers in locals of their own. Nothing but the server address
 * outlasts a call, so names and indexes are looked up afresh.
 */
#include "roomclient/pulsemixer.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Both limits apply per wait, so they add up: SelectMic can connect and then wait three times,
// about 2 + 3 * 2 = 8 seconds on a server that stays connected but silent.
constexpr auto kConnectLimit = std::chrono::seconds(2);
constexpr auto kOperationLimit = std::chrono::seconds(2);

// One short connection: the main loop is run by hand until each operation ends.
class PulseSession {
public:
    // Every early return leaves ready_ false and whatever was created so far in the members, where
    // the destructor finds it. Callers must check ready() before they use the context.
    explicit PulseSession(const std::string& server) {
        loop_ = pa_mainloop_new();
        if (!loop_) return;
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "katopc mixer");
        if (!context_) return;
        // An empty address becomes null, which makes the library choose its default server. The
        // no-autospawn flag keeps a mere mixer call from starting a server.
        if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        const auto end = std::chrono::steady_clock::now() + kConnectLimit;
        while (std::chrono::steady_clock::now() < end) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) {
                ready_ = true;
                return;
            }
            // A failed or terminated context never becomes ready, so waiting for the limit would
            // be pointless.
            if (!PA_CONTEXT_IS_GOOD(state)) return;
            Step();
        }
    }
    // The context works through the loop's API, so it is disconnected and released before the loop
    // is freed.
    ~PulseSession() {
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_mainloop_free(loop_);
    }
    PulseSession(const PulseSession&) = delete;
    PulseSession& operator=(const PulseSession&) = delete;

    bool ready() const { return ready_; }
    pa_context* context() const { return context_; }

    // Runs the loop until the operation is done (or the time is up); false without one.
    bool Wait(pa_operation* op) {
        // The library returns a null operation when a request could not be started, so callers can
        // pass its result straight in.
        if (!op) return false;
        const auto end = std::chrono::steady_clock::now() + kOperationLimit;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
               std::chrono::steady_clock::now() < end &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
            Step();
        // The state is read before the cancel, which would change it. Cancelling guarantees that
        // the callback will not run later, when the caller's local it writes to is gone; the
        // reference is dropped in either case.
        const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
        if (!done) pa_operation_cancel(op);
        pa_operation_unref(op);
        return done;
    }

private:
    void Step() {
        // The iteration does not block, so that the callers' time limits are checked between
        // steps. Nothing dispatched, or an error, gives a 2 ms sleep instead of a busy loop.
        if (pa_mainloop_iterate(loop_, 0, nullptr) <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
};

struct SourceEntry {
    std::string name;
    bool monitor;
};

// Gives the default source's name, or the default sink's when source is false. It stays empty when
// the query fails or the server names none.
std::string DefaultName(PulseSession& s, bool source) {
    struct Out {
        std::string name;
        bool source;
    } out{{}, source};
    s.Wait(pa_context_get_server_info(
        s.context(),
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* o = static_cast<Out*>(data);
            const char* name = info ? (o->source ? info->default_source_name
                                                 : info->default_sink_name)
                                    : nullptr;
            // The server info is valid only during the callback, so the name is copied.
            if (name) o->name = name;
        },
        &out));
    return out.name;
}

std::vector<SourceEntry> Sources(PulseSession& s) {
    std::vector<SourceEntry> out;
    s.Wait(pa_context_get_source_info_list(
        s.context(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            // A list callback runs once per entry and a last time with eol set and no entry.
            if (eol || !info) return;
            static_cast<std::vector<SourceEntry>*>(data)->push_back(
                {info->name ? info->name : "", info->monitor_of_sink != PA_INVALID_INDEX});
        },
        &out));
    return out;
}

// The sink inputs that loop a source back to a sink.
std::vector<uint32_t> LoopBacks(PulseSession& s) {
    // Sink inputs carry only the index of the module that owns them, so the loop-back modules are
    // collected first and the inputs matched against them.
    std::set<uint32_t> modules;
    s.Wait(pa_context_get_module_info_list(
        s.context(),
        [](pa_context*, const pa_module_info* info, int eol, void* data) {
            if (eol || !info || !info->name) return;
            if (std::strcmp(info->name, "module-loopback") == 0)
                static_cast<std::set<uint32_t>*>(data)->insert(info->index);
        },
        &modules));
    struct Out {
        const std::set<uint32_t>* modules;
        std::vector<uint32_t> inputs;
    } out{&modules, {}};
    if (modules.empty()) return {};
    s.Wait(pa_context_get_sink_input_info_list(
        s.context(),
        [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
            if (eol || !info) return;
            auto* o = static_cast<Out*>(data);
            if (o->modules->count(info->owner_module)) o->inputs.push_back(info->index);
        },
        &out));
    return out.inputs;
}

}  // namespace

bool PulseMixer::SelectMic() {
    PulseSession s(server_);
    if (!s.ready()) return false;
    const std::string current = DefaultName(s, true);
    const std::vector<SourceEntry> sources = Sources(s);
    // A default that is already a capture source is left alone, even when it is not the first in
    // the list.
    for (const SourceEntry& e : sources)
        if (e.name == current && !e.monitor) return true;
    for (const SourceEntry& e : sources) {
        if (e.monitor) continue;
        int ok = 0;
        const bool done = s.Wait(pa_context_set_default_source(
            s.context(), e.name.c_str(),
            [](pa_context*, int success, void* data) { *static_cast<int*>(data) = success; },
            &ok));
        // Only the first capture source is tried. With a monitor listed first and two microphones
        // after it, the first microphone decides the result.
        return done && ok;
    }
    return false;
}

// True needs both a finished operation and the server's success flag, since an operation also ends
// normally when the server refuses it.
bool PulseMixer::SetMute(int line, bool mute) {
    PulseSession s(server_);
    if (!s.ready()) return false;
    auto result = [](pa_context*, int success, void* data) { *static_cast<int*>(data) = success; };
    int ok = 0;
    switch (line) {
        case kPlaybackLine: {
            const std::string sink = DefaultName(s, false);
            if (sink.empty()) return false;
            return s.Wait(pa_context_set_sink_mute_by_name(s.context(), sink.c_str(), mute, result,
                                                          &ok)) &&
                   ok;
        }
        case kRecordLine: {
            const std::string source = DefaultName(s, true);
            if (source.empty()) return false;
            return s.Wait(pa_context_set_source_mute_by_name(s.context(), source.c_str(), mute,
                                                            result, &ok)) &&
                   ok;
        }
        case kMonitorLine: {
            const std::vector<uint32_t> inputs = LoopBacks(s);
            // Without any loop-back there is nothing to switch, and the result is false.
            bool all = !inputs.empty();
            for (uint32_t index : inputs) {
                ok = 0;
                // The call stands before "&& all" so that a failure does not stop the rest: if the
                // second of three inputs fails, the third is still switched and the result is
                // false.
                all = s.Wait(pa_context_set_sink_input_mute(s.context(), index, mute, result,
                                                            &ok)) &&
                      ok && all;
            }
            return all;
        }
        default:
            return false;
    }
}
