/*
 * Joins the movie control to the document model in both directions: the model's on_movie and
 * on_move callbacks drive the control, and the control's commands go back through OnFlashCommand.
 * The page on show is reported after each of these, so an observer learns of new movies, the
 * sharer's moves and the user's own paging alike. The model is held by reference and must outlive
 * the panel, whose destructor still writes to it.
 */
#include "roomclient/panels/document/documentpanel.h"

#include <QKeyEvent>
#include <QPalette>
#include <string>

#include "common/phrasebank.h"
#include "roomclient/controlid.h"
#include "roomclient/controls/swfviewer.h"
#include "roomclient/qtcolour.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/roomevents.h"
#include "roomclient/roomsettings.h"

Cpptdlg::Cpptdlg(QWidget* parent, DocumentModel& model, const RoomContext& context)
    : QWidget(parent), model_(model), context_(context) {
    setObjectName("Cpptdlg");
    if (context_.colours) {
        QPalette p = palette();
        p.setColor(QPalette::Window, ToQColor(context_.colours->boardcolor));
        setPalette(p);
        setAutoFillBackground(true);
    }
    flash_ = new CShockwaveflash1(this);
    SetControlId(flash_, kFlashId);
    flash_->on_fs_command = [this](const std::string& command, const std::string& args) {
        model_.OnFlashCommand(command, args);
        ReportPage();
    };
    RefreshTexts();

    model_.on_movie = [this](const std::string& path) { ShowMovie(path); };
    model_.on_move = [this](proto::DocViewKind kind, int32_t value) {
        // A kind other than kPage is taken as a zoom; page 3 arrives as vCurrentPage with the text
        // "3".
        flash_->SetVariable(kind == proto::DocViewKind::kPage ? "vCurrentPage" : "vCurrentZoom",
                            std::to_string(value));
        ReportPage();
    };
    // Until this is set, resizeEvent leaves the control alone, as flash_ may still be null.
    initialised_ = true;
}

Cpptdlg::~Cpptdlg() {
    // Both callbacks capture this, so a model that lives on would otherwise call into a destroyed
    // panel.
    model_.on_movie = nullptr;
    model_.on_move = nullptr;
}

void Cpptdlg::ShowMovie(const std::string& path) {
    flash_->SetMovie(path);
    flash_->SetQuality(1);
    flash_->SetAllowScriptAccess("always");
    ReportRoomEvent("document", "movie " + path);
    ReportPage();
}

void Cpptdlg::ReportPage() {
    const SwfViewState& view = flash_->View();
    // A movie without pages reports "page 0 of 0", whatever page the view holds.
    ReportRoomEvent("document", "page " + std::to_string(view.page_count() ? view.page() : 0) +
                                    " of " + std::to_string(view.page_count()));
}

void Cpptdlg::RefreshTexts() {
    flash_->SetUnreadableText(QString::fromStdString(context_.Text(LangKey("kpc_doc_unreadable"))));
}

void Cpptdlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!initialised_) return;
    flash_->setGeometry(0, 0, width(), height());
    flash_->setFocus(Qt::OtherFocusReason);
}

void Cpptdlg::keyPressEvent(QKeyEvent* event) {
    // The panel never closes on Enter or Escape.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Escape) {
        // Accepting the key keeps it from travelling on to the parent widget.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
