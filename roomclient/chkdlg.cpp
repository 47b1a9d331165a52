/*
 * Shows the conflicting programs in a modal table and lets the user end them or carry on.
 * CheckConflictingPrograms collects them, returns without a dialog when there are none, and
 * otherwise blocks until the dialog closes. The dialog keeps a reference to the caller's vector
 * and passes it to EndP2pPrograms, so the vector must outlive the dialog.
 */
#include "roomclient/chkdlg.h"

#include <unistd.h>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "common/phrasebank.h"
#include "roomclient/controlid.h"
#include "roomclient/controls/lxstatic.h"
#include "roomclient/katopcapp.h"
#include "roomclient/qtcolour.h"

namespace {

// The heading's text key, the width in pixels and the alignment that heading and cells share. The
// order of kColumns must match the cells array in the constructor.
struct Column {
    const char* key;
    int width;
    Qt::Alignment align;
};
const Column kColumns[] = {
    {LangKey("kpc_msg_9"), 50, Qt::AlignCenter},
    {LangKey("kpc_msg_10"), 80, Qt::AlignLeft | Qt::AlignVCenter},
    {LangKey("kpc_msg_11"), 100, Qt::AlignLeft | Qt::AlignVCenter},
    {LangKey("kpc_msg_12"), 200, Qt::AlignLeft | Qt::AlignVCenter},
};

// The flags leave out ItemIsEditable, so the user can select a cell but not change its text.
QTableWidgetItem* Cell(const QString& text, Qt::Alignment align) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(align);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

}  // namespace

CChkDlg::CChkDlg(std::vector<HeldP2pProgram>& programs,
                 std::function<std::string(const char* key)> text, QWidget* parent)
    : QDialog(parent), programs_(programs), text_(std::move(text)) {
    setObjectName("CChkDlg");
    setWindowTitle(Text(LangKey("kpc_chk_title")));
    // Over every other window, so that it is not lost behind them before the room opens.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToQColor(kBackground));
    setPalette(pal);
    setAutoFillBackground(true);

    tips_ = new ClxStatic(this);
    SetControlId(tips_, kTipsId);
    tips_->SetTransparent(true);
    tips_->setWordWrap(true);
    tips_->setText(Text(LangKey("kpc_chk_tips")));

    list_ = new QTableWidget(0, static_cast<int>(std::size(kColumns)), this);
    SetControlId(list_, kListId);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setShowGrid(true);
    list_->setMouseTracking(true);
    list_->verticalHeader()->hide();
    // The path column takes whatever width is left over, so its 200 in kColumns does not fix its
    // final width.
    list_->horizontalHeader()->setStretchLastSection(true);
    for (int c = 0; c < static_cast<int>(std::size(kColumns)); ++c) {
        auto* head = new QTableWidgetItem(Text(kColumns[c].key));
        head->setTextAlignment(kColumns[c].align);
        list_->setHorizontalHeaderItem(c, head);
        list_->setColumnWidth(c, kColumns[c].width);
    }
    for (const HeldP2pProgram& p : programs_) {
        // finding.row is an index into kP2pPrograms, not a row of this table.
        const P2pProgramEntry& entry = kP2pPrograms[p.finding.row];
        const int row = list_->rowCount();
        list_->insertRow(row);
        const QString cells[] = {
            QString::number(static_cast<unsigned>(p.finding.process.pid)),
            QString::fromUtf8(entry.executable),
            QString::fromUtf8(entry.display_name),
            QString::fromStdString(p.finding.path).left(kMaxPathChars),
        };
        for (int c = 0; c < static_cast<int>(std::size(kColumns)); ++c)
            list_->setItem(row, c, Cell(cells[c], kColumns[c].align));
    }

    auto* end = new QPushButton(Text(LangKey("kpc_ok")), this);
    SetControlId(end, kEndId);
    auto* ignore = new QPushButton(Text(LangKey("kpc_ingored")), this);
    SetControlId(ignore, kIgnoreId);
    // Enter ends the programs; ignoring them takes a deliberate choice.
    end->setDefault(true);
    connect(end, &QPushButton::clicked, this, &CChkDlg::OnEndPrograms);
    connect(ignore, &QPushButton::clicked, this, &CChkDlg::OnIgnore);

    auto* buttons = new QHBoxLayout;
    // The stretch pushes both buttons to the right edge.
    buttons->addStretch(1);
    buttons->addWidget(end);
    buttons->addWidget(ignore);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tips_);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    resize(480, 280);
}

// Tests the function first, because calling an empty std::function throws.
QString CChkDlg::Text(const char* key) const {
    return QString::fromStdString(text_ ? text_(key) : std::string(key));
}

void CChkDlg::OnEndPrograms() {
    EndP2pPrograms(programs_);
    // 0 is also the result of closing the dialog with Escape, so the result does not tell whether
    // the programs were ended.
    done(0);
}

// If the user cancels the question, this dialog stays open and both choices remain.
void CChkDlg::OnIgnore() {
    if (ConfirmIgnore()) accept();
}

// Virtual, so a derived class can answer without opening a message box.
bool CChkDlg::ConfirmIgnore() {
    QMessageBox box(QMessageBox::Information, Text(LangKey("kpc_msg_1")),
                    Text(LangKey("kpc_msg_13")), QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Cancel);
    // Closing the box with Escape counts as Cancel, so only a press of OK goes on.
    return box.exec() == QMessageBox::Ok;
}

void CheckConflictingPrograms() {
    // The vector lives until this function returns, so the holds last through the whole dialog.
    std::vector<HeldP2pProgram> programs = HoldP2pPrograms(ListProcesses(), getuid());
    if (programs.empty()) return;
    // The language is looked up at each call: the confirmation's texts are fetched when it opens,
    // the dialog's own when it is built.
    CChkDlg dialog(programs, [](const char* key) {
        return std::string(get_lang(RoomLanguage(), key, CurrentLangIndex()));
    });
    dialog.exec();
}
