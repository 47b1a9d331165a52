/*
 * Keeps one route per message number: its row in the step table, the function that decodes its
 * body, and its handlers sorted by rank. Registering turns the step into a rank, the step's index
 * in the row, and inserts the handler at that place. Dispatching looks up the route and calls its
 * decoder, which passes the record to the loop that runs the handlers in rank order and stops
 * where a gate refuses.
 */
#include "roomclient/room/roomrouter.h"

#include <algorithm>

#include "platform/debuglog.h"

namespace {

using namespace proto::local_out;

// The record arrives untyped, so this may stand only in the login result's row; in another row the
// cast would read a different type.
bool LoginAccepted(const void* record) {
    return static_cast<const proto::LoginResult*>(record)->result == 0;
}

}  // namespace

const std::vector<StepOrder>& SharedMessageSteps() {
    // The order in which the room window acted on each message: the chat needs the leaver's
    // name, so it goes before the member is removed; a refused login touches nothing else.
    static const std::vector<StepOrder> table = {
        {kLoginResult,
         {Step::kLogin, Step::kRoster, Step::kMemberCount, Step::kTeacherName, Step::kMediaVolume,
          Step::kChat},
         Step::kLogin,
         &LoginAccepted},
        {kUserEnter,
         {Step::kRoster, Step::kChat, Step::kTeacherName, Step::kMemberCount,
          Step::kNewMemberSound}},
        {kUserPresent, {Step::kRoster, Step::kChat, Step::kTeacherName, Step::kMemberCount}},
        {kUserLeave,
         {Step::kChat, Step::kMemberCount, Step::kRoster, Step::kVideoCell, Step::kTeacherLeft}},
        {kRoomInfo, {Step::kRoomEntered, Step::kRoomFlags}},
    };
    return table;
}

const StepOrder* FindStepOrder(uint16_t type) {
    for (const StepOrder& order : SharedMessageSteps())
        if (order.type == type) return &order;
    return nullptr;
}

namespace {

// The step's place in the message's order; -1 when the message has no such step.
int Rank(const StepOrder* order, Step step) {
    // A message without a row takes kOnly alone, at rank 0. With a row, kUserLeave's kRoster gives
    // 2 and its kLogin gives -1.
    if (!order) return step == Step::kOnly ? 0 : -1;
    auto it = std::find(order->steps.begin(), order->steps.end(), step);
    return it == order->steps.end() ? -1 : static_cast<int>(it - order->steps.begin());
}

}  // namespace

bool RoomRouter::Add(uint16_t type, Step step, Erased handler, Runner runner) {
    const StepOrder* order = FindStepOrder(type);
    const int rank = Rank(order, step);
    if (rank < 0) {
        DebugLog("katopc: message %u has no step %d\n", type, static_cast<int>(step));
        return false;
    }
    Route& route = routes_[type];
    for (const Handler& h : route.handlers) {
        if (h.step == step) {
            DebugLog("katopc: message %u step %d is taken\n", type, static_cast<int>(step));
            return false;
        }
    }
    route.order = order;
    route.runner = runner;
    auto at = std::upper_bound(route.handlers.begin(), route.handlers.end(), rank,
                               [](int r, const Handler& h) { return r < h.rank; });
    route.handlers.insert(at, Handler{rank, step, std::move(handler)});
    return true;
}

bool RoomRouter::Dispatch(uint16_t type, std::span<const uint8_t> body) const {
    auto it = routes_.find(type);
    if (it == routes_.end() || !it->second.runner) return false;
    return it->second.runner(it->second, body);
}

void RoomRouter::RunHandlers(const Route& route, const void* record) {
    const StepOrder* order = route.order;
    // For a login the gate is kLogin at rank 0: with a nonzero result its handler still runs, and
    // the first handler of rank 1 or more ends the loop.
    const int gate = order && order->proceeds ? Rank(order, order->gate_after) : -1;
    for (const Handler& h : route.handlers) {
        if (gate >= 0 && h.rank > gate && !order->proceeds(record)) return;
        h.run(record);
    }
}
