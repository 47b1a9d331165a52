// Messages of the relay service to their owners: each owner registers a typed handler for the
// records it takes, and the router decodes a body once and runs the handlers. A message that
// several owners handle runs their handlers in the fixed order of its steps (the table below),
// whatever order they registered in. Everything here runs on the user-interface thread; the
// handlers are registered before the link connects and stay for the window's life.
//
//   router.On<proto::to_client::ChatReceive>([&m](const auto& r) { m.ShowChatMessage(r); });
//   router.On<proto::to_client::UserLeave>(Step::kChat,
//                                          [&m](const auto& r) { m.RemoveChatRecipient(r); });
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "proto/linkmessages.h"

// The owners' steps of the messages that several owners handle.
enum class Step : uint8_t {
    kOnly,            // the one handler of a message that no other owner handles
    kLogin,           // the room window: the login's outcome; a refused login ends here
    kRoster,          // the room's members (RoomSession)
    kMemberCount,     // the member count (RoomSession)
    kTeacherName,     // the teacher's name (RoomSession)
    kChat,            // the chat panel: its recipients and its system line
    kMediaVolume,     // the media panel: the playback volume the login reports
    kNewMemberSound,  // the room window: the sound of a member who entered
    kVideoCell,       // the video wall: the leaver's video cell
    kTeacherLeft,     // the room flows: a leaving teacher ends teacher control
    kRoomEntered,     // the room flows: the room was entered (microphone, camera)
    kRoomFlags,       // the room flows: the room's flags (teacher control at entry)
};

// The steps of one shared message in the order they run. When `proceeds` is set, the steps after
// `gate_after` run only when it answers true for the decoded record.
struct StepOrder {
    uint16_t type;
    std::vector<Step> steps;
    Step gate_after = Step::kOnly;
    bool (*proceeds)(const void* record) = nullptr;
};

// UserEnter, UserPresent, UserLeave, LoginResult and RoomInfo.
const std::vector<StepOrder>& SharedMessageSteps();
// The row of a shared message; null for the others.
const StepOrder* FindStepOrder(uint16_t type);

class RoomRouter {
public:
    // Registers the handler of message M (a proto::to_client type) for a step. A shared message
    // takes one handler per step of its table; any other message one handler under kOnly.
    // False, and nothing registered, for a step the message does not have or one already taken.
    template <class M>
    bool On(Step step, std::function<void(const M&)> handler) {
        if (!handler) return false;
        return Add(M::kType, step,
                   [h = std::move(handler)](const void* record) {
                       h(*static_cast<const M*>(record));
                   },
                   &RunDecoded<M>);
    }
    template <class M>
    bool On(std::function<void(const M&)> handler) {
        return On<M>(Step::kOnly, std::move(handler));
    }

    // Decodes the body as the number's record and runs its handlers in step order. A number
    // without handlers, or a body that does not decode, runs nothing: false.
    bool Dispatch(uint16_t type, std::span<const uint8_t> body) const;
    bool Handles(uint16_t type) const { return routes_.count(type) != 0; }
    // Drops every handler (the window's teardown: the owners go first).
    void Clear() { routes_.clear(); }

private:
    using Erased = std::function<void(const void*)>;
    struct Handler {
        int rank;
        Step step;
        Erased run;
    };
    struct Route;
    using Runner = bool (*)(const Route&, std::span<const uint8_t>);
    struct Route {
        const StepOrder* order = nullptr;
        Runner runner = nullptr;
        std::vector<Handler> handlers;  // by rank
    };

    template <class M>
    static bool RunDecoded(const Route& route, std::span<const uint8_t> body) {
        M record{};
        if (!Decode(body, static_cast<typename M::Body&>(record))) return false;
        RunHandlers(route, &record);
        return true;
    }
    static void RunHandlers(const Route& route, const void* record);
    bool Add(uint16_t type, Step step, Erased handler, Runner runner);

    std::map<uint16_t, Route> routes_;
};
