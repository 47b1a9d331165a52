/*
 * Reads and changes volume, mute and the default microphone through a PulseAudio server. Each
 * public call opens its own connection, turns a line and its selected index into a device name,
 * runs its queries one after another and disconnects on return, so no server state is kept between
 * calls. PulseAudio answers through callbacks, which here run only while the calling thread turns
 * the main loop; results therefore land in local variables without any locking. The calls block,
 * and time limits on the connection and on each operation bound the wait.
 */
#include "roomclient/room/pulsemixer.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr auto kConnectLimit = std::chrono::seconds(2);
// Applies to each operation, not to a whole call: reading the default device's volume takes a
// connection and two operations, so it can block for about 6 seconds.
constexpr auto kOperationLimit = std::chrono::seconds(2);

// One short connection: the main loop is run by hand until each operation ends.
class PulseSession {
public:
    // Connects and turns the loop until the context is ready, has failed or the time is up. An
    // early return leaves ready_ false and the destructor frees whatever was made, so callers must
    // check ready() before they use the context.
    explicit PulseSession(const std::string& server) {
        loop_ = pa_mainloop_new();
        if (!loop_) return;
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "katopc mixer");
        if (!context_) return;
        // An empty server name lets the library choose its default server. The flag keeps it from
        // starting a daemon when none is running.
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
            if (!PA_CONTEXT_IS_GOOD(state)) return;
            Step();
        }
    }
    ~PulseSession() {
        // The context works through the loop's interface, so it has to go before the loop is
        // freed.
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
        // The library returns no operation when a request could not be issued; callers can pass
        // its result straight in without a check.
        if (!op) return false;
        const auto end = std::chrono::steady_clock::now() + kOperationLimit;
        // A lost connection ends the wait too, as no answer could come any more.
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
               std::chrono::steady_clock::now() < end &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
            Step();
        const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
        // The callbacks write to variables on the caller's stack. Cancelling makes sure that a
        // late answer does not reach them after the caller has returned.
        if (!done) pa_operation_cancel(op);
        pa_operation_unref(op);
        return done;
    }

private:
    void Step() {
        // The iteration does not block, so that the time limits are looked at regularly; the short
        // sleep keeps an idle loop from using a whole processor core.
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

// The default source's or sink's name, copied inside the callback because the server info is valid
// only there. Stays empty when no answer comes or no default is set, which callers take as no
// device.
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
            // List callbacks come once per entry and then once more with eol set and no entry; a
            // negative eol reports an error.
            if (eol || !info) return;
            // A source with a valid monitor_of_sink records what a sink plays, so it is not a
            // microphone.
            static_cast<std::vector<SourceEntry>*>(data)->push_back(
                {info->name ? info->name : "", info->monitor_of_sink != PA_INVALID_INDEX});
        },
        &out));
    return out;
}

// The sink inputs that loop a source back to a sink.
std::vector<uint32_t> LoopBacks(PulseSession& s) {
    // Takes two queries: first the indexes of the loaded loopback modules, then the sink inputs
    // whose owner is one of them.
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
    // Without a loopback module no sink input can match, so the second query is spared.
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

void AddDevice(std::vector<SoundDeviceEntry>& out, const char* name, const char* description) {
    const std::string n = name ? name : "";
    // A device without a description is shown under its name.
    out.push_back({n, description && *description ? std::string(description) : n});
}

std::vector<SoundDeviceEntry> Devices(PulseSession& s, bool capture) {
    std::vector<SoundDeviceEntry> out;
    if (capture) {
        s.Wait(pa_context_get_source_info_list(
            s.context(),
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                // Monitors are left out, so the position in this list, which LineDevice counts by,
                // covers real inputs only.
                if (eol || !info || info->monitor_of_sink != PA_INVALID_INDEX) return;
                AddDevice(*static_cast<std::vector<SoundDeviceEntry>*>(data), info->name,
                          info->description);
            },
            &out));
    } else {
        s.Wait(pa_context_get_sink_info_list(
            s.context(),
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                if (eol || !info) return;
                AddDevice(*static_cast<std::vector<SoundDeviceEntry>*>(data), info->name,
                          info->description);
            },
            &out));
    }
    return out;
}

// The device a line acts on: index 0 (or below) the default, n the n-th listed device.
std::string LineDevice(PulseSession& s, bool capture, int32_t index) {
    // Index 1 is devices[0]. With two devices listed, index 3 is out of range and falls through to
    // the default, as happens when a selected device has been unplugged.
    if (index > 0) {
        const std::vector<SoundDeviceEntry> devices = Devices(s, capture);
        if (static_cast<size_t>(index) <= devices.size())
            return devices[static_cast<size_t>(index) - 1].name;
    }
    return DefaultName(s, capture);
}

struct LineState {
    bool found = false;
    pa_cvolume volume{};
    bool mute = false;
};

// Asks for one device by name. found stays false for an empty name, an unknown device or a missing
// answer, so callers test it before they use the other fields.
LineState ReadLine(PulseSession& s, bool capture, const std::string& name) {
    LineState out;
    if (name.empty()) return out;
    // One body for the source's and the sink's answer: the fields read are named alike.
    auto take = [](pa_context*, const auto* info, int eol, void* data) {
        if (eol || !info) return;
        auto* o = static_cast<LineState*>(data);
        o->found = true;
        o->volume = info->volume;
        o->mute = info->mute != 0;
    };
    if (capture)
        s.Wait(pa_context_get_source_info_by_name(s.context(), name.c_str(), take, &out));
    else
        s.Wait(pa_context_get_sink_info_by_name(s.context(), name.c_str(), take, &out));
    return out;
}

}  // namespace

std::vector<SoundDeviceEntry> PulseMixer::ListDevices(bool capture) const {
    PulseSession s(server_);
    if (!s.ready()) return {};
    return Devices(s, capture);
}

std::optional<int> PulseMixer::GetVolume(int line) const {
    if (line != kPlaybackLine && line != kRecordLine) return std::nullopt;
    PulseSession s(server_);
    if (!s.ready()) return std::nullopt;
    const bool capture = line == kRecordLine;
    const LineState state =
        ReadLine(s, capture, LineDevice(s, capture, capture ? input_index_ : output_index_));
    if (!state.found || !pa_cvolume_valid(&state.volume)) return std::nullopt;
    // Rounded to the nearest percent of the normal volume; amplification above it reads 100.
    const uint64_t avg = pa_cvolume_avg(&state.volume);
    // Adding half the divisor rounds to nearest. SetVolume turns 33 into 21626 of 65536, which
    // reads back as 33 here; plain division would give 32.
    const uint64_t percent = (avg * 100 + PA_VOLUME_NORM / 2) / PA_VOLUME_NORM;
    return static_cast<int>(std::min<uint64_t>(percent, 100));
}

bool PulseMixer::SetVolume(int line, int volume) {
    if (line != kPlaybackLine && line != kRecordLine) return false;
    PulseSession s(server_);
    if (!s.ready()) return false;
    const bool capture = line == kRecordLine;
    const std::string name = LineDevice(s, capture, capture ? input_index_ : output_index_);
    // The present state is read first because the new volume must have the device's channel count.
    LineState state = ReadLine(s, capture, name);
    if (!state.found) return false;
    const int clamped = std::clamp(volume, 0, 100);
    const pa_volume_t v =
        static_cast<pa_volume_t>(static_cast<uint64_t>(PA_VOLUME_NORM) * clamped / 100);
    // Sets every channel to the same level, so a difference between left and right is levelled
    // out.
    pa_cvolume_set(&state.volume, std::max<uint8_t>(state.volume.channels, 1), v);
    int ok = 0;
    auto result = [](pa_context*, int success, void* data) { *static_cast<int*>(data) = success; };
    pa_operation* op =
        capture ? pa_context_set_source_volume_by_name(s.context(), name.c_str(), &state.volume,
                                                       result, &ok)
                : pa_context_set_sink_volume_by_name(s.context(), name.c_str(), &state.volume,
                                                     result, &ok);
    // Wait tells only that the server answered; ok holds whether it accepted the change. The order
    // matters, since ok is filled in while Wait runs.
    return s.Wait(op) && ok;
}

std::optional<bool> PulseMixer::GetMute(int line) const {
    if (line != kPlaybackLine && line != kRecordLine) return std::nullopt;
    PulseSession s(server_);
    if (!s.ready()) return std::nullopt;
    const bool capture = line == kRecordLine;
    const LineState state =
        ReadLine(s, capture, LineDevice(s, capture, capture ? input_index_ : output_index_));
    if (!state.found) return std::nullopt;
    return state.mute;
}

// Makes sure the default source is a real input. A default that is no monitor is kept; otherwise
// the first listed source that is no monitor becomes the default, and the result is false if there
// is none.
bool PulseMixer::SelectMic() {
    PulseSession s(server_);
    if (!s.ready()) return false;
    const std::string current = DefaultName(s, true);
    const std::vector<SourceEntry> sources = Sources(s);
    for (const SourceEntry& e : sources)
        if (e.name == current && !e.monitor) return true;
    for (const SourceEntry& e : sources) {
        if (e.monitor) continue;
        int ok = 0;
        const bool done = s.Wait(pa_context_set_default_source(
            s.context(), e.name.c_str(),
            [](pa_context*, int success, void* data) { *static_cast<int*>(data) = success; },
            &ok));
        return done && ok;
    }
    return false;
}

bool PulseMixer::SetMute(int line, bool mute) {
    PulseSession s(server_);
    if (!s.ready()) return false;
    auto result = [](pa_context*, int success, void* data) { *static_cast<int*>(data) = success; };
    int ok = 0;
    switch (line) {
        case kPlaybackLine: {
            const std::string sink = LineDevice(s, false, output_index_);
            if (sink.empty()) return false;
            return s.Wait(pa_context_set_sink_mute_by_name(s.context(), sink.c_str(), mute, result,
                                                          &ok)) &&
                   ok;
        }
        case kRecordLine: {
            const std::string source = LineDevice(s, true, input_index_);
            if (source.empty()) return false;
            return s.Wait(pa_context_set_source_mute_by_name(s.context(), source.c_str(), mute,
                                                            result, &ok)) &&
                   ok;
        }
        // This line has no device of its own: muting it mutes each loopback stream that plays a
        // source back to a sink.
        case kMonitorLine: {
            const std::vector<uint32_t> inputs = LoopBacks(s);
            // With no loopback stream there is nothing to mute, and the call reports false.
            bool all = !inputs.empty();
            for (uint32_t index : inputs) {
                // Reset for each stream, so that an earlier success is not taken for this one's.
                ok = 0;
                // all stands last in the condition so that the request is still sent for the
                // remaining streams after one has failed.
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
