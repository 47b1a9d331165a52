/*
 * Turns a private-profile layout file into plain structs and keeps no state of its own. A caller
 * gets the slot count, reads each slot's base section, and passes the slot's id on to have the
 * section for a language chosen; that section number then selects the pictures and key colours.
 * Missing keys fall back to 0 or empty text, and overlong texts are cut to their limits.
 */
#include "roomclient/skin/skinlayout.h"

#include <string>

#include "platform/profile.h"

namespace {

std::string Limited(std::string text, size_t limit) {
    if (text.size() > limit) text.resize(limit);
    return text;
}

}  // namespace

int SkinSlotCount(const PrivateProfile& file) {
    const int n = file.GetInt("ui", "buttons", 0);
    if (n <= 0) return 0;
    return n > kMaxSkinButtons ? kMaxSkinButtons : n;
}

SkinSlotLayout ReadSkinSlot(const PrivateProfile& file, int index) {
    SkinSlotLayout slot;
    if (index < 0 || index >= kMaxSkinButtons) return slot;
    const std::string base = std::to_string(kSkinBaseSection + index);
    slot.id = file.GetInt(base, "ID", 0);
    if (slot.id == 0) return slot;
    slot.left = file.GetInt(base, "LEFT", 0);
    slot.top = file.GetInt(base, "TOP", 0);
    slot.width = file.GetInt(base, "WIDTH", 0);
    slot.height = file.GetInt(base, "HEIGHT", 0);
    slot.group = file.GetInt(base, "groupid", 0);
    // Set only for a used slot, so an empty or out-of-range one keeps section 0.
    slot.section = kSkinBaseSection + index;
    slot.caption = Limited(file.GetString(base, "CAPTION", ""), kSkinCaptionChars);
    slot.caption2 = Limited(file.GetString(base, "CAPTION2", ""), kSkinCaptionChars);
    return slot;
}

int SkinLanguageSection(const PrivateProfile& file, int index, int32_t id, int language) {
    if (index < 0 || index >= kMaxSkinButtons || language < 0 || language >= kSkinLanguageCount)
        return -1;
    // Language 1, slot 5 gives 1 * 1000 + 3000 + 5 = 4005.
    const int section = language * kSkinLanguageStride + kSkinBaseSection + index;
    // An absent section reads as ID 0, so it does not match a slot's nonzero id.
    return file.GetInt(std::to_string(section), "ID", 0) == id ? section : -1;
}

int SkinLookSection(const PrivateProfile& file, int index, int32_t id, int language) {
    // Language 0 needs no lookup: its section number equals the base section's.
    const int localised = language > 0 ? SkinLanguageSection(file, index, id, language) : -1;
    return localised >= 0 ? localised : kSkinBaseSection + index;
}

SkinLook ReadSkinLook(const PrivateProfile& file, int section) {
    static const char* const kNames[kSkinPictureCount] = {
        "Normal_fn", "Over_fn", "Down_fn", "Normal_fn1", "Over_fn1", "Down_fn1"};
    const std::string name = std::to_string(section);
    SkinLook look;
    for (int p = 0; p < kSkinPictureCount; ++p)
        look.pictures[p] = Limited(file.GetString(name, kNames[p], ""), kSkinFileNameChars);
    look.colour_key = file.GetInt(name, "UseClrKey", 0) != 0;
    // Without UseClrKey the key texts are not read and all three keys stay kNoColor.
    if (look.colour_key) {
        static const char* const kKeys[3] = {"normal_clrkey", "hover_clrkey", "down_clrkey"};
        for (int k = 0; k < 3; ++k) {
            const std::string text =
                Limited(file.GetString(name, kKeys[k], ""), kSkinKeyColourChars);
            look.keys[k] = text.empty() ? kNoColor : ParseHexColor(text);
        }
    }
    return look;
}
