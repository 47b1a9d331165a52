/*
 * Builds the bar's buttons, dresses them from tool.txt and passes clicks to TopToolModel, whose
 * answer says which button to show pressed. Clicks arrive in OnCommand as control ids and are
 * translated to slots through kButtons, while the skin functions work on slots alone. The room can
 * also set the full-screen look and reload the texts from outside, without a click.
 */
#include "roomclient/panels/toptool/toptoolpanel.h"

#include <QDesktopServices>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <iterator>

#include "common/phrasebank.h"
#include "roomclient/controlid.h"
#include "roomclient/skin/imagecache.h"

namespace {

struct ButtonDef {
    int id;
    int slot;
    const char* key;  // the text of a button the layout file does not skin
};

// Ties each control id to its slot. The language rows follow the language index: Simplified 0,
// Traditional 1, English 2.
constexpr ButtonDef kButtons[] = {
    {CTopTool::kFullScreenId, toptool::kFullScreenSlot, LangKey("kpc_tip_fullscreen")},
    {CTopTool::kHallId, toptool::kHallSlot, LangKey("kpc_tip_hall")},
    {CTopTool::kBoardId, toptool::kBoardSlot, LangKey("kpc_tip_board")},
    {CTopTool::kDocId, toptool::kDocSlot, LangKey("kpc_tip_doc")},
    {CTopTool::kFolderId, toptool::kFolderSlot, LangKey("kpc_tip_videos")},
    {CTopTool::kHelpId, toptool::kHelpSlot, LangKey("kpc_tip_help")},
    {CTopTool::kSimplifiedId, toptool::kFirstLanguageSlot, LangKey("kpc_tip_lang_sc")},
    {CTopTool::kTraditionalId, toptool::kFirstLanguageSlot + 1, LangKey("kpc_tip_lang_tc")},
    {CTopTool::kEnglishId, toptool::kFirstLanguageSlot + 2, LangKey("kpc_tip_lang_en")},
};
// Catches a slot added without a row here; it compares only the number, not whether the slots
// differ.
static_assert(std::size(kButtons) == toptool::kSlotCount);

constexpr char kBackPicture[] = "tool_back.bmp";

// Each missing half is filled in separately, so a caller may supply just get or just set.
TopToolModel::Language WithDefaults(TopToolModel::Language language) {
    if (!language.get) language.get = [] { return CurrentLangIndex(); };
    if (!language.set) language.set = [](int index) { SetCurrentLangIndex(index); };
    return language;
}

}  // namespace

// The language is taken from context_, since the parameter has already been moved from. This
// relies on context_ being declared before model_ in the class.
CTopTool::CTopTool(QWidget* parent, RoomServices& room, TopToolContext context)
    : QWidget(parent),
      context_(std::move(context)),
      model_(room, WithDefaults(context_.language)) {
    setObjectName("CTopTool");
    AttachSkinBitmap(context_.cache ? context_.cache->Find(kBackPicture)
                                    : FindCachedImage(kBackPicture),
                     back_);

    for (const ButtonDef& def : kButtons) {
        // Without a text callback the key itself becomes the caption.
        const std::string text = context_.text ? context_.text(def.key) : std::string(def.key);
        auto* button = new QPushButton(QString::fromStdString(text), this);
        SetControlId(button, def.id);
        button->setFocusPolicy(Qt::NoFocus);
        const int id = def.id;
        connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
    }

    buttons_.owner = this;
    buttons_.folder = context_.skin_folder;
    buttons_.texts = context_.skin_texts;
    buttons_.cache = context_.cache;
    LoadSkinButtons(context_.skin_folder + "/tool.txt", buttons_);
    if (buttons_.Count() > toptool::kFolderSlot)
        ShowSkinButton(toptool::kFolderSlot, buttons_, false);
    // Shows the current language as pressed from the start; index 2, for example, presses slot 8.
    PressSkinButton(true, buttons_, toptool::kFirstLanguageSlot + model_.LanguageIndex());
    initialised_ = true;
}

CTopTool::~CTopTool() = default;

void CTopTool::OnCommand(int id) {
    int slot = -1;
    for (const ButtonDef& def : kButtons)
        if (def.id == id) slot = def.slot;
    // An id that is not in the table leaves slot at -1 and is ignored.
    if (slot < 0) return;

    // The state passed is the inverse of the flag: false selects the second look. If the room
    // refuses, the button stays as it was.
    if (slot == toptool::kFullScreenSlot) {
        // The second look shows while full screen is on.
        if (model_.OnFullScreen())
            SetSkinButtonState(toptool::kFullScreenSlot, buttons_, !model_.FullScreen());
    } else if (slot == toptool::kHelpSlot) {
        OpenHelp();
    } else if (slot >= toptool::kFirstLanguageSlot) {
        // Slot 7 becomes index 1, and the answer is slot 7 again. Choosing the current language
        // gives -1 and changes nothing. The press comes after the room has been told to reload its
        // texts.
        const int press = model_.OnLanguage(slot - toptool::kFirstLanguageSlot);
        if (press >= 0) PressSkinButton(true, buttons_, press);
    } else {
        const int press = model_.OnPage(slot);
        if (press >= 0) PressSkinButton(true, buttons_, press);
    }
}

// Takes over a state the room has already set, so it does not ask the room again as a click does.
void CTopTool::SetFullScreen(bool on) {
    model_.SetFullScreen(on);
    SetSkinButtonState(toptool::kFullScreenSlot, buttons_, !on);
}

void CTopTool::RefreshTexts() {
    const int language = model_.LanguageIndex();
    for (int i = 0; i < buttons_.Count(); ++i) ReloadSkinButton(i, buttons_, language);
}

void CTopTool::OpenHelp() {
    if (context_.help_url.empty()) {
        const char* key = LangKey("kpc_no_helppage");
        model_.OnHelpWithoutPage(context_.text ? context_.text(key) : std::string(key));
        return;
    }
    const QUrl url(QString::fromStdString(context_.help_url), QUrl::StrictMode);
    // An address without a scheme, such as "help/index.html", can be valid as a relative URL but
    // is not opened.
    if (url.isValid() && !url.scheme().isEmpty()) QDesktopServices::openUrl(url);
}

// The sizes are collected in slot order because PlaceTopToolButtons looks them up by slot. Page
// buttons are not in its answer, so this never moves them.
void CTopTool::PlaceButtons() {
    if (!initialised_ || buttons_.Count() < 1) return;
    std::vector<ButtonSize> sizes;
    for (const SkinButton& b : buttons_.buttons) sizes.push_back({b.width, b.height});
    for (const ButtonPlace& p : PlaceTopToolButtons(width(), height(), sizes))
        MoveSkinButton(p.slot, buttons_, p.x, p.y, p.width, p.height);
    update();
}

void CTopTool::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceButtons();
}

void CTopTool::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawSkinBitmap(rect(), back_, painter);
}
