// The document page: the movie control filling the panel, showing what the document model
// says (an own document, the room's shared one, or the blank movie) and handing the user's
// paging and zooming back to the model.
#pragma once

#include <QWidget>

#include "roomclient/panels/document/documentmodel.h"

class CShockwaveflash1;
struct RoomContext;

class Cpptdlg : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogId = 166;
    static constexpr int kFlashId = 1078;

    Cpptdlg(QWidget* parent, DocumentModel& model, const RoomContext& context);
    ~Cpptdlg() override;

    // After a language change: the text of the page shown for a movie that cannot be read.
    void RefreshTexts();

    CShockwaveflash1& Flash() { return *flash_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowMovie(const std::string& path);
    // For whoever watches the room from outside: the page on show and the movie's pages.
    void ReportPage();

    DocumentModel& model_;
    const RoomContext& context_;
    CShockwaveflash1* flash_ = nullptr;
    bool initialised_ = false;
};
