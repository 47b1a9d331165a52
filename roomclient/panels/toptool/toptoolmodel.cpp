/*
 * Computes the places of the right-aligned buttons and turns button slots into requests to the
 * room. Page and full-screen requests can be refused, and the answer decides what the widget then
 * shows.
 */
#include "roomclient/panels/toptool/toptoolmodel.h"

#include "roomclient/room/roomservices.h"

namespace {

// Layout modes of the page slots 1 to 4.
constexpr int32_t kPageModes[] = {0, 2, 3, 5};
constexpr int kLanguageCount = 3;

}  // namespace

std::vector<ButtonPlace> PlaceTopToolButtons(int32_t width, int32_t height,
                                             const std::vector<ButtonSize>& sizes) {
    using namespace toptool;
    // From right to left; the page slots are absent and get no place here.
    static constexpr int kOrder[] = {kFullScreenSlot, kHelpSlot, kFirstLanguageSlot + 2,
                                     kFirstLanguageSlot + 1, kFirstLanguageSlot};
    std::vector<ButtonPlace> places;
    int64_t right = width;
    for (int slot : kOrder) {
        if (slot >= static_cast<int>(sizes.size())) continue;
        const ButtonSize& s = sizes[static_cast<size_t>(slot)];
        // With a width of 100 and buttons 30 and 20 wide, x is 70, then 50. A bar that is too
        // narrow gives negative x.
        right -= s.width;
        places.push_back({slot, static_cast<int32_t>(right), (height - s.height) / 2, s.width,
                          s.height});
    }
    return places;
}

// Slot 3 reads index 2, which is mode 3; slot 4 gives 5.
int32_t PageSlotMode(int slot) {
    if (slot < toptool::kHallSlot || slot > toptool::kFolderSlot) return -1;
    return kPageModes[slot - toptool::kHallSlot];
}

TopToolModel::TopToolModel(RoomServices& room, Language language)
    : room_(room), language_(std::move(language)) {}

int TopToolModel::OnPage(int slot) {
    const int32_t mode = PageSlotMode(slot);
    if (mode < 0) return -1;
    return room_.SetLayoutMode(mode) ? slot : -1;
}

bool TopToolModel::OnFullScreen() {
    // The flag flips only after the room accepts.
    if (!room_.SetFullScreen(!full_screen_)) return false;
    full_screen_ = !full_screen_;
    return true;
}

int TopToolModel::OnLanguage(int index) {
    if (index < 0 || index >= kLanguageCount || index == LanguageIndex()) return -1;
    // Set before RefreshTexts, so the reload already sees the new index.
    if (language_.set) language_.set(index);
    room_.RefreshTexts();
    return toptool::kFirstLanguageSlot + index;
}

void TopToolModel::OnHelpWithoutPage(const std::string& text) {
    room_.AddSystemMessage(text);
}
