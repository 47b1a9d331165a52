// The top tool bar without its widgets: where its buttons go, and what its buttons ask of the
// room. Plain C++; the bar's widget only shows what this decides.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class RoomServices;

// Button slots of ui/tool.txt; the numbers are fixed and the layout file follows them.
namespace toptool {
inline constexpr int kFullScreenSlot = 0;
inline constexpr int kHallSlot = 1;
inline constexpr int kBoardSlot = 2;
inline constexpr int kDocSlot = 3;
inline constexpr int kFolderSlot = 4;  // hidden by the bar
inline constexpr int kHelpSlot = 5;
inline constexpr int kFirstLanguageSlot = 6;  // 6, 7, 8: language index 0, 1, 2
inline constexpr int kSlotCount = 9;
}  // namespace toptool

struct ButtonSize {
    int32_t width = 0;
    int32_t height = 0;
};

struct ButtonPlace {
    int slot = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const ButtonPlace&, const ButtonPlace&) = default;
};

// The right-aligned buttons of a bar of the given size, from the right edge leftwards: full
// screen, help, then the languages English, Traditional, Simplified; each at its own size and
// vertically centred, directly left of the one placed before. sizes[i] is slot i's size; slots
// the set does not have are not placed. Nothing for an empty set.
std::vector<ButtonPlace> PlaceTopToolButtons(int32_t width, int32_t height,
                                             const std::vector<ButtonSize>& sizes);

// The layout mode a page slot selects (1 to 4), or -1 for any other slot.
int32_t PageSlotMode(int slot);

class TopToolModel {
public:
    // The process-wide language index, read and set.
    struct Language {
        std::function<int()> get;
        std::function<void(int)> set;
    };
    // room: the room's services (not owned).
    TopToolModel(RoomServices& room, Language language);

    // A page button (slots 1 to 4): the room switches the layout mode unless teacher control
    // refuses it. The slot to press, or -1 when nothing changed.
    int OnPage(int slot);
    // The full-screen button: true when the room switched (the flag is then inverted).
    bool OnFullScreen();
    // A language button (index 0 to 2): unless it is the current language, the index changes
    // and the room reloads every text. The slot to press, or -1 when nothing changed.
    int OnLanguage(int index);

    // The help button without a help page: the text as a system line of the chat.
    void OnHelpWithoutPage(const std::string& text);

    bool FullScreen() const { return full_screen_; }
    // Set by the room when it changes the view page.
    void SetFullScreen(bool on) { full_screen_ = on; }
    int LanguageIndex() const { return language_.get ? language_.get() : 0; }

private:
    RoomServices& room_;
    Language language_;
    bool full_screen_ = false;
};
