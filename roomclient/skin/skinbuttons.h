// Skinned button sets: a panel's layout file (ui/<name>.txt, read by skinlayout.h) places and
// pictures the panel's push buttons; the set switches, moves, groups and relabels them.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "roomclient/skin/colortext.h"
#include "roomclient/skin/imagecache.h"
#include "roomclient/skin/skinlayout.h"
#include "roomclient/skin/winbutton.h"

class QWidget;
class PrivateProfile;

// Where the button sets take tooltip texts and the current language index from. The room
// window installs one over the language texts; the built-in one shows the keys themselves in
// the process-wide language index.
class SkinTexts {
public:
    virtual ~SkinTexts() = default;
    virtual int LanguageIndex() const = 0;
    virtual QString Text(const std::string& key, int language) const = 0;
};
// Tooltip texts from a language file (not owned) in the process-wide language index.
struct LanguageFile;
class LangFileSkinTexts : public SkinTexts {
public:
    explicit LangFileSkinTexts(LanguageFile* file) : file_(file) {}
    int LanguageIndex() const override;
    QString Text(const std::string& key, int language) const override;

private:
    LanguageFile* file_;
};

// Process-wide; null restores the built-in one. The object must outlive every set using it.
void SetSkinTexts(const SkinTexts* texts);
const SkinTexts& CurrentSkinTexts();

struct SkinButton {
    enum Picture { kNormal0, kHover0, kDown0, kNormal1, kHover1, kDown1, kPictureCount };

    std::unique_ptr<CWINButton> button;  // none for an empty or skipped slot
    int32_t id = 0;
    int32_t left = 0, top = 0, width = 0, height = 0;
    int32_t group = 0;
    int32_t section = 0;
    int32_t state = 0;  // 0 shows the first picture set and CAPTION, 1 the second and CAPTION2
    const SkinImage* pictures[kPictureCount] = {};
    static_assert(kPictureCount == kSkinPictureCount);
    std::string caption;
    std::string caption2;
};

struct SkinButtonSet {
    std::vector<SkinButton> buttons;
    QWidget* owner = nullptr;           // the panel; set before loading
    std::string folder;                 // the skin folder; set before loading
    std::string path;                   // the layout file, kept for relabelling
    const SkinTexts* texts = nullptr;   // null: the process-wide texts
    const ImageCache* cache = nullptr;  // null: the process-wide cache

    int Count() const { return static_cast<int>(buttons.size()); }
};

// Reads the layout file and skins the owner's buttons; returns the number of buttons made.
// A slot whose ID names no control of the owner makes no button (it is kept, empty).
int LoadSkinButtons(const std::string& path, SkinButtonSet& set);
// first true: state 0, else state 1. False for an index out of range.
bool SetSkinButtonState(int index, SkinButtonSet& set, bool first);
// Moves the button's window; the slot's stored rectangle stays. False out of range or without
// a button.
bool MoveSkinButton(int index, SkinButtonSet& set, int x, int y, int width, int height);
// Sets the pressed look; pressing releases every other button of the same group.
bool PressSkinButton(bool down, SkinButtonSet& set, int index);
// Takes the pictures of the given language when its section names the same control, and the
// tooltip of the current state in that language.
bool ReloadSkinButton(int index, SkinButtonSet& set, int language);
// Shows or hides the slot's button. False out of range or without a button.
bool ShowSkinButton(int index, SkinButtonSet& set, bool show);
// The slot's pressed look (false out of range or without a button).
bool SkinButtonDown(int index, const SkinButtonSet& set);
