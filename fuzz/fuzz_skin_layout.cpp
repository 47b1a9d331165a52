// The skin layout reader and the room client's settings readers on arbitrary file contents:
// the layout files place and picture the panels' buttons, cfg.txt colours the panels and
// user.txt picks the devices and the relay's port. Whatever a file holds, the slots stay within
// the slot limit with their captions and picture names cut to their fields, a language's
// pictures come only from a section naming the slot's control, key colours are colours, and
// the settings stay within their ranges.
//
// Input: u8 the language (0 to 2, else outside them), then the file's bytes; the same file is
// read as a layout file, as cfg.txt and as user.txt.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/support/check.h"
#include "fuzz/support/scratchdir.h"
#include "platform/profile.h"
#include "roomclient/roomsettings.h"
#include "roomclient/skin/skinlayout.h"

namespace {

bool IsColour(ColorRef c) {
    return c <= 0xFFFFFFu;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const std::string path = FuzzScratchDir("skin_layout") + "/layout.txt";
    const int language = data[0] < kSkinLanguageCount ? data[0] : int(int8_t(data[0]));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    PrivateProfile file;
    FUZZ_CHECK(file.Load(path));
    const int count = SkinSlotCount(file);
    FUZZ_CHECK(count >= 0 && count <= kMaxSkinButtons);
    for (int i = 0; i < count; ++i) {
        const SkinSlotLayout slot = ReadSkinSlot(file, i);
        FUZZ_CHECK(slot.caption.size() <= kSkinCaptionChars &&
                   slot.caption2.size() <= kSkinCaptionChars);
        if (slot.id == 0) {
            FUZZ_CHECK(slot.section == 0 && slot.caption.empty());
            continue;
        }
        FUZZ_CHECK(slot.section == kSkinBaseSection + i);
        const int section = SkinLookSection(file, i, slot.id, language);
        const int localised = SkinLanguageSection(file, i, slot.id, language);
        if (section != slot.section) {
            FUZZ_CHECK(language > 0 && language < kSkinLanguageCount && section == localised);
            FUZZ_CHECK(file.GetInt(std::to_string(section), "ID", 0) == slot.id);
        }
        for (const int s : {section, localised}) {
            if (s < 0) continue;
            const SkinLook look = ReadSkinLook(file, s);
            for (const std::string& picture : look.pictures)
                FUZZ_CHECK(picture.size() <= kSkinFileNameChars);
            for (const ColorRef key : look.keys)
                FUZZ_CHECK(look.colour_key ? key == kNoColor || IsColour(key) : key == kNoColor);
        }
    }
    // Slots past the limit, and before the first, are empty.
    FUZZ_CHECK(ReadSkinSlot(file, kMaxSkinButtons).id == 0 && ReadSkinSlot(file, -1).id == 0);

    ColourSettings colours;
    if (LoadColourSettings(path, colours))
        for (ColorRef c : {colours.toolcolor, colours.listcolor, colours.boardcolor,
                           colours.chatcolor1, colours.chatcolor2, colours.chatinput,
                           colours.vtext_color, colours.vback_color, colours.chattips_color,
                           colours.chatmy_color, colours.chatchk_color, colours.chatback_color,
                           colours.leftbk_color, colours.lefttxt_color})
            FUZZ_CHECK(IsColour(c));
    const UserSettings user = LoadUserSettings(path);
    FUZZ_CHECK(user.record_device >= 0 && user.play_device >= 0 && user.camera_device >= -1);
    FUZZ_CHECK(user.RelayPort >= 1 && user.RelayPort <= kMaxRelayPort);
    return 0;
}
