// The skin layout files (ui/<name>.txt) read without windows: how many button slots a file has,
// each slot's control, place, group and captions, and the pictures and key colours of a slot's
// section. The skinned button sets (skinbuttons.h) build their buttons from these.
//
// Layout file grammar (private-profile file): [ui] buttons=N; for slot i the base section
// [3000+i] with ID, LEFT, TOP, WIDTH, HEIGHT, groupid, CAPTION, CAPTION2 and the picture keys;
// for language L the section [L*1000+3000+i] supplies the pictures and key colours when its ID
// equals the base section's: Normal_fn, Over_fn, Down_fn (state 0), Normal_fn1, Over_fn1,
// Down_fn1 (state 1), UseClrKey, normal_clrkey, hover_clrkey, down_clrkey (RRGGBB).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "roomclient/skin/colortext.h"

class PrivateProfile;

inline constexpr int kSkinBaseSection = 3000;
inline constexpr int kSkinLanguageStride = 1000;
inline constexpr int kSkinLanguageCount = 3;
// More slots than this would run into the next language's sections.
inline constexpr int kMaxSkinButtons = kSkinLanguageStride;
inline constexpr size_t kSkinCaptionChars = 23;
inline constexpr size_t kSkinFileNameChars = 259;
inline constexpr size_t kSkinKeyColourChars = 15;
inline constexpr int kSkinPictureCount = 6;

// One slot's base section. A slot whose ID is 0 is empty: nothing else of it is read.
struct SkinSlotLayout {
    int32_t id = 0;
    int32_t left = 0, top = 0, width = 0, height = 0;
    int32_t group = 0;
    int32_t section = 0;
    std::string caption;   // at most kSkinCaptionChars
    std::string caption2;  // at most kSkinCaptionChars
};

// A section's pictures (state 0: normal, hover, down; then state 1) and key colours.
struct SkinLook {
    std::string pictures[kSkinPictureCount];  // file names, each at most kSkinFileNameChars
    bool colour_key = false;
    ColorRef keys[3] = {kNoColor, kNoColor, kNoColor};  // normal, hover, down
};

// [ui] buttons, limited to 0 to kMaxSkinButtons.
int SkinSlotCount(const PrivateProfile& file);
SkinSlotLayout ReadSkinSlot(const PrivateProfile& file, int index);
// The section of the slot for the language: [L*1000+3000+i] when its ID is the slot's, else the
// base section (also for a language outside 0 to 2).
int SkinLookSection(const PrivateProfile& file, int index, int32_t id, int language);
// The section for a language only when it names the slot's control; -1 otherwise.
int SkinLanguageSection(const PrivateProfile& file, int index, int32_t id, int language);
SkinLook ReadSkinLook(const PrivateProfile& file, int section);
