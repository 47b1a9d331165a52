// What happens in the room, as one line per event (kind and text), for whoever watches from
// outside: a test's hook in process, or standard output when the environment variable
// KATOPC_ROOM_EVENTS is set (end-to-end tests read it from the katopc process). Kinds: "system"
// (a system line of the chat), "chat" (a chat line: its header and text, faces as [n]),
// "message" (a message box), "members" (the rows the member list shows, joined by '|'),
// "count", "teacher", "relay" (starts, losses and reconnections of the relay service),
// "login", "sound", "board" (whiteboard operations sent and those received and applied, as
// "sent <hex>" and "received <hex>" from the operation byte on), "document" (the document
// page's movie: "movie <path>", and "page <n> of <pages>" whenever it changes), "mic" (the own
// microphone "open" or "closed"), "question" (a question the member list asks), "status" (a
// label of the status bar as it now reads: the member count or the teacher).
#pragma once

#include <functional>
#include <string_view>

using RoomEventHook = std::function<void(std::string_view kind, std::string_view text)>;

// Replaces the hook (an empty one removes it). Not while events are reported.
void SetRoomEventHook(RoomEventHook hook);

// Whether anybody watches (a hook or standard output): a costly text need not be made otherwise.
bool RoomEventsWatched();
// Called on the user-interface thread.
void ReportRoomEvent(std::string_view kind, std::string_view text);
