// The top tool bar: the strip above the centre of the room window that switches the centre's
// page, full screen and the language of every text, and opens the help page.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "roomclient/panels/toptool/toptoolmodel.h"
#include "roomclient/skin/skinbitmap.h"
#include "roomclient/skin/skinbuttons.h"

class ImageCache;
class SkinTexts;

// What the bar takes from the room window.
struct TopToolContext {
    // The skin folder (the program directory's ui) that holds tool.txt.
    std::string skin_folder;
    // Null: the process-wide picture cache and tooltip texts.
    const ImageCache* cache = nullptr;
    const SkinTexts* skin_texts = nullptr;
    // The help page, opened with the desktop's handler for its scheme; empty: none, and the
    // button says so in the chat.
    std::string help_url;
    // The process-wide language index; none: read and set through the language texts' index.
    TopToolModel::Language language;
    // A language text (UTF-8) in the current language, for buttons the layout file does not
    // skin; none answers with the key.
    std::function<std::string(const char* key)> text;
};

class CTopTool : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogId = 136;
    // Control ids.
    enum : int {
        kFullScreenId = 1024,
        kHallId = 1020,
        kBoardId = 1021,
        kDocId = 1022,
        kFolderId = 1023,
        kHelpId = 1066,
        kSimplifiedId = 1082,
        kTraditionalId = 1083,
        kEnglishId = 1084,
    };

    // room: the room's services (not owned; they outlive the bar).
    CTopTool(QWidget* parent, RoomServices& room, TopToolContext context);
    ~CTopTool() override;

    // A button's command by control id.
    void OnCommand(int id);
    // Set by the room window when it changes the view page: the flag and the look of the
    // full-screen button (on: its second look).
    void SetFullScreen(bool on);
    // After a language change: every button's pictures and tooltip in the current language.
    void RefreshTexts();

    SkinButtonSet& Buttons() { return buttons_; }
    const TopToolModel& Model() const { return model_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void PlaceButtons();
    void OpenHelp();

    TopToolContext context_;
    TopToolModel model_;
    SkinBitmap back_;
    SkinButtonSet buttons_;
    bool initialised_ = false;
};
