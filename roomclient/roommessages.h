// Numbers of the room client's posted messages (ids of UiMessageEvent). One number may mean
// different things to different receivers.
#pragma once

#include <optional>
#include <string>

// The standard close request: the receiving window closes as if the user had closed it.
inline constexpr int WM_CLOSE = 0x0010;

// To the room window.
inline constexpr int WM_RELAY_LOST = 0x416;    // the relay service lost the room server
inline constexpr int WM_SHOW_MESSAGE = 0x417;  // payload ShowMessageText
inline constexpr int WM_LOGIN_FAILED = 0x418;  // wparam: reason code
inline constexpr int WM_USER_COMMAND = 0x419;
inline constexpr int WM_MEDIA_EVENT = 0x41a;
inline constexpr int WM_VIEW_SYNC = 0x41b;  // wparam: kind, lparam: value
// A message from the relay service, copied on the link's thread: wparam its number, lparam the
// connection it came on, payload its body (std::vector<uint8_t>).
inline constexpr int WM_RELAY_PACKET = 0x41f;

// To the member list.
inline constexpr int WM_MEMBER_ADD = 0x41a;
inline constexpr int WM_MEMBER_REMOVE = 0x41b;
inline constexpr int WM_MEMBER_UPDATE = 0x41c;

// To single panels and controls.
inline constexpr int WM_MEDIA_VOLUME = 2024;       // media panel
inline constexpr int WM_VIEWER_COMMAND = 1044;     // document viewer
inline constexpr int WM_COMMIT_BOARD_TEXT = 1045;  // whiteboard
inline constexpr int WM_FACE_CHOSEN = 1122;        // emoticon picker's owner
inline constexpr int WM_PICTURE_CLICKED = 1122;    // animated picture's owner
inline constexpr int WM_INSERT_FACE = 1135;        // chat rich edit
inline constexpr int WM_CLOSE_ZOOM = 3135;         // zoomed video
inline constexpr int WM_SLIDER_MOVING = 10449;     // bitmap slider's owner
inline constexpr int WM_SLIDER_RELEASED = 10450;

// Payload of WM_SHOW_MESSAGE: the text and the caption (none: an error box with the program's
// own title).
struct ShowMessageText {
    std::string text;
    std::optional<std::string> caption;
};
