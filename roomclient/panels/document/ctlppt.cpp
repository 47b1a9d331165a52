/*
 * Connects the document model with the user: button presses become model calls, and the model's
 * callbacks become a conversion window, a message box or a new look of the share button. A chosen
 * file goes to the model, which may ask for a conversion; its result goes back to the model once
 * the window is put away. The constructor installs the callbacks and the destructor removes them,
 * so the model must outlive this widget.
 */
#include "roomclient/panels/document/ctlppt.h"

#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <iterator>

#include "common/phrasebank.h"
#include "roomclient/controlid.h"
#include "roomclient/controls/pictureex.h"
#include "roomclient/docflash/docflash.h"
#include "roomclient/qtcolour.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/roomevents.h"
#include "roomclient/roomsettings.h"

namespace {

struct ButtonDef {
    int id;
    const char* key;  // the text of a button the layout file does not skin
};

constexpr ButtonDef kButtons[] = {
    {CCtlppt::kOpenDocumentId, LangKey("kpc_tip_opendoc")},
    {CCtlppt::kOpenPictureId, LangKey("kpc_tip_openpic")},
    {CCtlppt::kShareId, LangKey("kpc_tip_sharestart")},
};

std::string PickWithQtDialog(QWidget* owner, const std::string& title, const std::string& filter) {
    // Runs its own event loop until the user answers, so room records can still arrive meanwhile.
    // Cancelling gives an empty path.
    QFileDialog dialog(owner, QString::fromStdString(title), QString(),
                       QString::fromStdString(filter));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front().toStdString();
}

// The conversion window goes later when it is replaced from inside its own callback.
void DeleteLaterDlg(CConvertDlg* dlg) {
    if (dlg) dlg->deleteLater();
}

}  // namespace

CCtlppt::CCtlppt(QWidget* parent, DocumentModel& model, const RoomContext& context)
    : QWidget(parent), model_(model), context_(context) {
    setObjectName("CCtlppt");
    if (context_.colours) {
        QPalette p = palette();
        p.setColor(QPalette::Window, ToQColor(context_.colours->toolcolor));
        setPalette(p);
        setAutoFillBackground(true);
    }
    // The buttons get their control ids before the layout file is loaded below. Each handler holds
    // its own copy of the id.
    for (const ButtonDef& def : kButtons) {
        auto* button = new QPushButton(QString::fromStdString(context_.Text(def.key)), this);
        SetControlId(button, def.id);
        button->setFocusPolicy(Qt::NoFocus);
        const int id = def.id;
        connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
    }
    buttons_.owner = this;
    buttons_.folder = context_.skin_folder;
    buttons_.texts = context_.skin_texts;
    buttons_.cache = context_.pictures;
    LoadSkinButtons(context_.skin_folder + "/docview.txt", buttons_);

    pick_file = [this](const std::string& title, const std::string& filter) {
        return PickWithQtDialog(this, title, filter);
    };
    show_box = [this](const std::string& caption, const std::string& text) {
        ReportRoomEvent("message", text);
        QMessageBox::information(this, QString::fromStdString(caption),
                                 QString::fromStdString(text));
    };
    converter = &ConvertFileToSwf;

    model_.on_share_look = [this](bool sharing) { ShowShareLook(sharing); };
    // The box function is looked up at each notice, so a replacement set after construction takes
    // effect.
    model_.on_notice = [this](const std::string& text) {
        if (show_box) show_box(context_.Text(LangKey("kpc_msg_1")), text);
    };
    model_.on_convert = [this](const ConvertJob& job) { StartConversion(job); };
    initialised_ = true;
}

CCtlppt::~CCtlppt() {
    // The callbacks hold this widget's address, so they are cleared before it goes; the same holds
    // for the conversion window's on_done.
    model_.on_share_look = nullptr;
    model_.on_notice = nullptr;
    model_.on_convert = nullptr;
    if (convert_) convert_->on_done = nullptr;
    // A conversion still running is waited for here (the converter's own time limit bounds it).
    convert_.reset();
}

void CCtlppt::OnCommand(int id) {
    switch (id) {
        case kOpenDocumentId:
            // Documents and pictures take the same path; only the dialog's title and filter
            // differ.
            LoadDocumentFile(LangKey("kpc_msg_20"), LangKey("kpc_msg_21"));
            break;
        case kOpenPictureId:
            LoadDocumentFile(LangKey("kpc_msg_22"), LangKey("kpc_msg_23"));
            break;
        case kShareId:
            model_.ToggleDocShare();
            break;
        default:
            break;
    }
}

void CCtlppt::LoadDocumentFile(const char* title_key, const char* filter_key) {
    // Asked before the dialog opens, so the user does not pick a file in vain. OnFileChosen asks
    // again, because the state may change while the dialog is open.
    if (!model_.MayLoad() || !pick_file) return;
    const std::string path =
        pick_file(context_.Text(title_key), UnescapeText(context_.Text(filter_key)));
    if (!path.empty()) model_.OnFileChosen(path);
}

void CCtlppt::StartConversion(const ConvertJob& job) {
    CConvertDlg::Job run;
    run.cc_folder = model_.ConverterFolder();
    run.source = job.source;
    run.dest = job.dest;
    // Background conversion is the default: only settings that are present with cc_inback off give
    // 0.
    run.in_background = context_.settings && !context_.settings->cc_inback ? 0 : 1;
    run.tooltip = context_.Text(LangKey("kpc_msg_14"));
    // The deleter defers deletion because the window is released from its own on_done, while its
    // OnWorkerDone is still on the stack.
    convert_ = std::unique_ptr<CConvertDlg, void (*)(CConvertDlg*)>(
        new CConvertDlg(this, std::move(run), converter), &DeleteLaterDlg);
    // Set after the worker has started, yet in time: the result is delivered through the event
    // loop, which has not run since.
    convert_->on_done = [this](int result) { ConversionEnded(result); };
    convert_->show();
}

void CCtlppt::ConversionEnded(int result) {
    // The window goes before a failure's message box shows.
    if (convert_) {
        // The window lives on until its deferred deletion, so it is silenced and hidden first.
        // OnConvertDone comes last because a failure opens a modal box.
        convert_->on_done = nullptr;
        convert_->hide();
        convert_.reset();
    }
    model_.OnConvertDone(result);
}

void CCtlppt::ShowShareLook(bool sharing) {
    // The state is inverted: true is the look for not sharing.
    SetSkinButtonState(kShareSlot, buttons_, !sharing);
}

void CCtlppt::ReloadDocTexts() {
    // Language 0 stands in when the context has no language function. A conversion window already
    // open gets its tooltip renewed as well.
    const int language = context_.language ? context_.language() : 0;
    for (int i = 0; i < buttons_.Count(); ++i) ReloadSkinButton(i, buttons_, language);
    if (convert_) convert_->SetToolTipText(context_.Text(LangKey("kpc_msg_14")));
}

void CCtlppt::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
