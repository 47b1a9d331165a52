// What every panel's wiring function gets from the room window: the router to register its
// records with, the shared session, the one sender, the room's services, the window to parent
// its widgets, the context they are built from, the hooks through which the room reaches a
// panel, and the two calls that keep a panel's model and place its widget.
//
//   void WireChat(RoomParts& p) {
//       auto& m = p.Keep(std::make_unique<ChatModel>(p.session, p.sender, p.services, p.context));
//       p.router.On<proto::to_client::ChatReceive>([&m](const auto& r) { m.ShowChatMessage(r); });
//       p.Place(PanelId::kChat, new CChatDlg(p.window, m, p.context));
//   }
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proto/memberrecord.h"
#include "roomclient/room/roomlayout.h"
#include "roomclient/room/roomservices.h"

class QWidget;
class ImageCache;
class SkinTexts;
struct SkinButtonSet;
class RoomRouter;
class RoomSender;
class RoomSession;
class VideoSink;
struct ColourSettings;
struct UserSettings;
namespace proto {
struct MemberInfo;
}

// What a panel's widgets are built from, in place of the process-wide values.
struct RoomContext {
    std::string program_dir;  // with its trailing '/'
    std::string skin_folder;  // the program directory's ui folder (layout files and pictures)
    const ColourSettings* colours = nullptr;
    const UserSettings* settings = nullptr;
    const ImageCache* pictures = nullptr;   // the skin's pictures, loaded before the panels
    const SkinTexts* skin_texts = nullptr;  // the skinned buttons' tooltips
    // The system's default locale is Chinese (PRC).
    bool chinese_prc = false;
    // A language text (UTF-8) in the current language; the key itself when there is none.
    std::function<std::string(const char* key)> text;
    // The current language index (0 Simplified, 1 Traditional Chinese, 2 English).
    std::function<int()> language;

    std::string Text(const char* key) const { return text ? text(key) : std::string(key); }
};

// What the room asks of its panels: the panel that offers it fills the slot in its wiring. An
// empty slot is skipped (its panel is a stand-in).
struct PanelHooks {
    // Layout: the top tool bar's page button n (1 to 4) and full-screen look; the chat panel's
    // strip state and its button set (whose fold button is the height of the folded strip);
    // the video wall's columns; the status bar's marked view item.
    std::function<void(int)> press_page_button;
    std::function<void(bool)> set_full_screen_state;
    std::function<void(bool)> set_chat_strip_expanded;
    std::function<const SkinButtonSet*()> chat_buttons;
    std::function<void(int32_t)> set_video_columns;
    std::function<void(int32_t)> set_marked_view_item;
    // Placement: the status bar shows the subject; the media panel probes the sound device
    // (true: echo cancellation is not available).
    std::function<void(const std::string&)> show_subject;
    std::function<bool()> echo_cancellation_missing;
    // The media panel: its microphone button as the room presses it (at entry, on a change of
    // the speak right), the own camera (its capture devices, starting or stopping it with the
    // send switch, the send switch alone) and the recording device. Empty: the room's stand-ins
    // (the flows press the button themselves; no camera).
    std::function<void()> press_mic_button;
    std::function<int32_t()> capture_device_count;
    std::function<bool(int32_t index, bool start, bool send)> start_own_video;
    std::function<void(bool on)> set_camera_send;
    std::function<void(int32_t index)> set_record_device;
    // The video wall: a cell for a watched member (false: none free) and its release. Empty:
    // a stand-in cell that is always free.
    std::function<bool(uint32_t user_id, uint32_t room_id, const std::string& caption,
                       const proto::MemberInfo& info)>
        bind_video_cell;
    std::function<void(uint32_t user_id, uint32_t room_id)> release_video_cell;
    // After a language change each panel reloads its texts; the window calls them in its fixed
    // order.
    std::array<std::function<void()>, kPanelCount> refresh_texts;
    // The chat panel's services to the others (RoomServices' AddSystemMessage and
    // AppendChatText): a system line as it stands, and a line for the history (false: not
    // taken). Empty: nobody shows them.
    std::function<void(std::string_view text)> add_system_message;
    std::function<bool(std::string_view header, uint32_t header_colour,
                       std::string_view coded_text, const ChatFormat& format)>
        append_chat_text;
    // The media panel's sound-off switch (its speaker is muted). Empty: sounds are off.
    std::function<bool()> sounds_off;
};

struct RoomParts {
    RoomRouter& router;
    RoomSession& session;
    RoomSender& sender;
    RoomServices& services;  // the room's services, which every panel but the hall holds
    QWidget* window;         // the parent of every panel
    const RoomContext& context;
    PanelHooks& hooks;
    // Members' video frames on the link's thread (the video wall's decoder).
    std::function<void(VideoSink*)> set_video_sink;

    // Keeps a panel's model (or any part) for the window's life; its widgets go first.
    template <class T>
    T& Keep(std::unique_ptr<T> part) {
        T& kept = *part;
        keep(std::shared_ptr<void>(std::move(part)));
        return kept;
    }
    // Takes the panel's widget (made a child of the window) into the layout.
    void Place(PanelId panel, QWidget* widget) { place(panel, widget); }

    std::function<void(std::shared_ptr<void>)> keep;
    std::function<void(PanelId, QWidget*)> place;
};

// A panel folder's wiring function (panels/<panel>/<panel>wiring.cpp). The build collects
// them; the window runs each once, after the skin is loaded and before the first layout.
struct PanelWiring {
    const char* folder;
    void (*wire)(RoomParts& parts);
};
const std::vector<PanelWiring>& PanelWirings();
