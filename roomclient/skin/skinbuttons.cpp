/*
 * Builds a panel's picture buttons from a skin layout file and changes them afterwards by slot
 * index. LoadSkinButtons must run first: it fills the slots, attaches a button to each control it
 * finds and stores the path that ReloadSkinButton reads again. Each slot keeps the pictures and
 * captions of two states, and its state field says which are in force. Pictures come from the
 * image cache and are not owned here.
 */
#include "roomclient/skin/skinbuttons.h"

#include <QAbstractButton>
#include <QWidget>
#include <string>

#include "common/phrasebank.h"
#include "platform/profile.h"
#include "roomclient/controlid.h"

namespace {

// The fallback when no texts are installed: a tip then shows its key.
class KeyTexts : public SkinTexts {
public:
    int LanguageIndex() const override { return CurrentLangIndex(); }
    QString Text(const std::string& key, int) const override { return QString::fromStdString(key); }
};

const KeyTexts kBuiltInTexts;
// Not owned; the installed object must outlive its use here.
const SkinTexts* g_texts = nullptr;

// The set's own texts come first, then the installed ones, then the built-in ones.
const SkinTexts& TextsOf(const SkinButtonSet& set) {
    return set.texts ? *set.texts : CurrentSkinTexts();
}

// A set with its own cache searches only that one; a miss there does not fall back to the
// process-wide cache.
const SkinImage* LookUp(const SkinButtonSet& set, const std::string& name) {
    if (name.empty()) return nullptr;
    return set.cache ? set.cache->Find(name) : FindCachedImage(name);
}

bool ValidSlot(int index, const SkinButtonSet& set) {
    return index >= 0 && index < set.Count();
}

// Overwrites every picture of the slot, so one that is not found becomes null and does not keep
// its previous value.
void TakeLook(const SkinLook& look, const SkinButtonSet& set, SkinButton& slot) {
    for (int p = 0; p < SkinButton::kPictureCount; ++p)
        slot.pictures[p] = LookUp(set, look.pictures[p]);
}

// The look's keys go into the first set and the second is emptied. After this call the keys are
// therefore those of state 0, whatever the button shows.
void ApplyColourKeys(const SkinLook& look, CWINButton& button) {
    if (!look.colour_key) {
        button.SetColorKey(false);
        return;
    }
    button.SetColorKey(look.keys[0], look.keys[1], look.keys[2]);
    button.SetColorKey2(kNoColor, kNoColor, kNoColor);
    button.SetColorKey(true);
}

// Gives the button the pictures of one state, each only when it exists.
void ShowPictures(SkinButton& slot, int state) {
    // State 0 uses pictures 0 to 2 and state 1 pictures 3 to 5, each time in the order normal,
    // hover, pressed. A null picture leaves the button's current one in place.
    const SkinImage* const* p = slot.pictures + (state == 0 ? 0 : 3);
    if (p[0]) slot.button->SetBackPic(p[0], 1);
    if (p[1]) slot.button->SetHoverPic(p[1]);
    if (p[2]) slot.button->SetPressPic(p[2]);
}

void SetTip(SkinButton& slot, const SkinTexts& texts, int language) {
    // Depends on slot.state, so callers update that first. An empty key clears the tip.
    const std::string& key = slot.state == 0 ? slot.caption : slot.caption2;
    slot.button->SetToolTip(key.empty() ? QString() : texts.Text(key, language));
}

}  // namespace

int LangFileSkinTexts::LanguageIndex() const {
    return CurrentLangIndex();
}

QString LangFileSkinTexts::Text(const std::string& key, int language) const {
    return QString::fromUtf8(get_lang(file_, key.c_str(), language));
}

void SetSkinTexts(const SkinTexts* texts) {
    g_texts = texts;
}

const SkinTexts& CurrentSkinTexts() {
    return g_texts ? *g_texts : kBuiltInTexts;
}

int LoadSkinButtons(const std::string& path, SkinButtonSet& set) {
    set.path = path;
    // Destroys the buttons of an earlier load, so loading again starts afresh even if the new file
    // has no slots.
    set.buttons.clear();
    PrivateProfile file;
    file.Load(path);
    const int n = SkinSlotCount(file);
    if (n == 0) return 0;
    // Sized once, so that a slot's index equals its index in the file. Slots skipped below stay in
    // place without a button, and the indexes after them do not shift.
    set.buttons.resize(static_cast<size_t>(n));

    const SkinTexts& texts = TextsOf(set);
    const int language = texts.LanguageIndex();
    int made = 0;
    for (int i = 0; i < n; ++i) {
        SkinButton& slot = set.buttons[static_cast<size_t>(i)];
        const SkinSlotLayout layout = ReadSkinSlot(file, i);
        slot.id = layout.id;
        if (slot.id == 0) continue;
        slot.left = layout.left;
        slot.top = layout.top;
        slot.width = layout.width;
        slot.height = layout.height;
        slot.group = layout.group;
        slot.section = layout.section;
        slot.state = 0;
        slot.caption = layout.caption;
        slot.caption2 = layout.caption2;

        // A control that the panel does not have gets no button, so that nothing acts on a
        // missing window later.
        QWidget* control = FindControl(set.owner, slot.id);
        if (!control) continue;

        const SkinLook look = ReadSkinLook(file, SkinLookSection(file, i, slot.id, language));
        TakeLook(look, set, slot);

        slot.button = std::make_unique<CWINButton>();
        slot.button->SetItemHandle(control);
        ShowPictures(slot, 0);
        ApplyColourKeys(look, *slot.button);
        SetTip(slot, texts, language);
        // The caption appears as the tip, so the control's own text is removed.
        if (auto* b = qobject_cast<QAbstractButton*>(control)) b->setText(QString());
        control->setGeometry(slot.left, slot.top, slot.width, slot.height);
        control->update();
        // Counts buttons, not slots: a file with five slots, one of id 0 and one whose control is
        // not found, gives 3.
        ++made;
    }
    return made;
}

bool SetSkinButtonState(int index, SkinButtonSet& set, bool first) {
    if (!ValidSlot(index, set)) return false;
    SkinButton& slot = set.buttons[static_cast<size_t>(index)];
    // True says only that the index is valid; without a button there is nothing to change.
    if (!slot.button) return true;
    const int state = first ? 0 : 1;
    ShowPictures(slot, state);
    // The key sets are exchanged only on a real change: choosing the state the button already
    // has would otherwise put the other state's keys in force.
    if (slot.state != state) slot.button->SwapColorKey();
    // Stored after the comparison, which needs the old state, and before SetTip, which chooses the
    // caption by the new one.
    slot.state = state;
    const SkinTexts& texts = TextsOf(set);
    SetTip(slot, texts, texts.LanguageIndex());
    return true;
}

bool MoveSkinButton(int index, SkinButtonSet& set, int x, int y, int width, int height) {
    if (!ValidSlot(index, set)) return false;
    SkinButton& slot = set.buttons[static_cast<size_t>(index)];
    // Unlike a change of state, moving reports false for a slot without a button. The position
    // stored in the slot stays as the file gave it.
    QWidget* control = slot.button ? slot.button->GetItemHandle() : nullptr;
    if (!control) return false;
    control->setGeometry(x, y, width, height);
    control->update();
    return true;
}

bool PressSkinButton(bool down, SkinButtonSet& set, int index) {
    if (!ValidSlot(index, set)) return false;
    SkinButton& pressed = set.buttons[static_cast<size_t>(index)];
    if (!pressed.button) return true;
    pressed.button->SetDown(down);
    // Releasing a button affects no other one; only pressing goes on to the group.
    if (!down) return true;
    // Keeps at most one button of a group down after a press. With groups 1, 1 and 2, pressing
    // slot 0 releases slot 1 and leaves slot 2 alone. Group 0 is compared like any other number.
    for (int i = 0; i < set.Count(); ++i) {
        SkinButton& other = set.buttons[static_cast<size_t>(i)];
        if (i != index && other.button && other.group == pressed.group)
            other.button->SetDown(false);
    }
    return true;
}

bool ReloadSkinButton(int index, SkinButtonSet& set, int language) {
    if (!ValidSlot(index, set)) return false;
    SkinButton& slot = set.buttons[static_cast<size_t>(index)];
    if (!slot.button) return true;
    PrivateProfile file;
    file.Load(set.path);
    const int section = SkinLanguageSection(file, index, slot.id, language);
    bool reloaded = false;
    // Without a section for this language the pictures and keys stay as they are, and only the tip
    // changes.
    if (section >= 0) {
        const SkinLook look = ReadSkinLook(file, section);
        TakeLook(look, set, slot);
        // Only the current state's pictures reach the button now; those of the other state wait in
        // the slot for SetSkinButtonState.
        ShowPictures(slot, slot.state);
        ApplyColourKeys(look, *slot.button);
        reloaded = true;
    }
    SetTip(slot, TextsOf(set), language);
    // Fresh keys are those of state 0; a button showing state 1 takes the other set again.
    if (reloaded && slot.state == 1) slot.button->SwapColorKey();
    return true;
}

bool ShowSkinButton(int index, SkinButtonSet& set, bool show) {
    if (!ValidSlot(index, set)) return false;
    SkinButton& slot = set.buttons[static_cast<size_t>(index)];
    // A slot without a button has no control to show or hide, so the result is false.
    QWidget* control = slot.button ? slot.button->GetItemHandle() : nullptr;
    if (!control) return false;
    control->setVisible(show);
    return true;
}

bool SkinButtonDown(int index, const SkinButtonSet& set) {
    if (!ValidSlot(index, set)) return false;
    const SkinButton& slot = set.buttons[static_cast<size_t>(index)];
    // A slot without a button counts as not pressed.
    return slot.button && slot.button->GetDown();
}
