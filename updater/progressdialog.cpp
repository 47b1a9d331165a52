/*
 * Shows a transfer's text and percentage in a window of fixed size that stays open until Finish()
 * is called. While finishing_ is false, closeEvent() and reject() turn away attempts to close it.
 * The flag has no lock, so the methods belong on the window's own thread.
 */
#include "updater/progressdialog.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The window's size in dialog units, and the margin inside it.
constexpr int kWidthUnits = 327;
constexpr int kHeightUnits = 62;
constexpr int kMarginUnits = 7;

}  // namespace

// texts is kept by reference and read again in AskInstaller(), so it must outlive the window.
UpdateProgressDialog::UpdateProgressDialog(const UpdaterTexts& texts, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      texts_(texts),
      hint_(new QLabel(QString::fromUtf8(texts.hint), this)),
      bar_(new QProgressBar(this)) {
    setWindowTitle(QString::fromUtf8(texts.caption));
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);

    // Dialog units from the font, as the window was drawn in them.
    const QFontMetrics fm(font());
    // A unit is a quarter of the average character width across and an eighth of the font height
    // down: 7 and 16 pixels give 1.75 and 2.0, so a window of 572 by 124 with a margin of 12.
    const double unit_x = fm.averageCharWidth() / 4.0;
    const double unit_y = fm.height() / 8.0;
    const int margin = static_cast<int>(kMarginUnits * unit_x);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->addWidget(hint_);
    layout->addWidget(bar_);
    setFixedSize(static_cast<int>(kWidthUnits * unit_x), static_cast<int>(kHeightUnits * unit_y));
}

void UpdateProgressDialog::ShowProgress(const FetchProgress& progress) {
    const int percent = ProgressPercent(progress);
    // A negative percent leaves the bar at its last value while the text still changes.
    if (percent >= 0) bar_->setValue(percent);
    hint_->setText(QString::fromStdString(ProgressText(progress)));
}

void UpdateProgressDialog::Finish() {
    // Set before done(), so that closing is no longer refused.
    finishing_ = true;
    done(0);
}

bool UpdateProgressDialog::AskInstaller() {
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(texts_.title),
                    QString::fromUtf8(texts_.question), QMessageBox::Yes | QMessageBox::No, this);
    box.button(QMessageBox::Yes)->setText(QString::fromUtf8(texts_.yes));
    box.button(QMessageBox::No)->setText(QString::fromUtf8(texts_.no));
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void UpdateProgressDialog::closeEvent(QCloseEvent* event) {
    if (finishing_)
        event->accept();
    else
        event->ignore();
}

void UpdateProgressDialog::reject() {
    // Escape and the window manager's close do not end the update.
    if (finishing_) QDialog::reject();
}
