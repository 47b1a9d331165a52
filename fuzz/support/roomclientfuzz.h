// The room client's script table: every message number the relay service sends it, then the
// user's intents between them. The room dispatch target reads its input through this table and
// the seed generator writes its seeds through it. An intent is a Channel::kWait entry whose
// type is the intent and whose body is as noted.
#pragma once

#include <cstdint>
#include <vector>

#include "fuzz/support/script.h"
#include "roomclient/room/roomlink.h"

namespace fuzzroom {

enum Intent : uint16_t {
    kToggleMic,        // the microphone button
    kToggleCamera,     // the camera button
    kApplyToSpeak,     // the hand button
    kStopWatching,     // u32 member: the video cell's close button
    kWatch,            // u32 member: the member list's camera cell (command 20, op 0)
    kRunMediaEvents,   // the window's next turn: the posted media events run
    kTakePictures,     // the wall's widgets fetch their pictures; a snapshot is asked for
    kSendChat,         // u32 recipient chosen (an id not listed keeps the choice), u8 private,
                       // then the text: the chat's send button
    kClickMember,      // u8 row, u8 column, u8 answer: a click on the member list
    kRoomLeft,         // the relay lost the room (the window's LeaveRoom)
    kToggleShare,      // the document bar's share button
    kDropLink,         // the link is dropped: what it delivered and was not handled is stale
    kIntentCount,
};

// The setup byte: bits 0-4 the own rights, bit 5 a login is dispatched first, bit 6 the own
// member is the room's teacher at login, bit 7 language 0 and code page 936 instead of
// language 2 and code page 1252.
inline constexpr uint32_t kOwnUserId = 7;
inline constexpr uint32_t kOwnRoomId = 100;

inline const std::vector<fuzzscript::Entry>& Table() {
    static const std::vector<fuzzscript::Entry> table = [] {
        std::vector<fuzzscript::Entry> t;
        for (const InboundMessage& m : InboundMessages())
            t.push_back({fuzzscript::Channel::kLocal, m.type});
        for (uint16_t i = 0; i < kIntentCount; ++i) t.push_back({fuzzscript::Channel::kWait, i});
        return t;
    }();
    return table;
}

}  // namespace fuzzroom
