// The updater's progress window: the transfer text and a progress bar. The user cannot close
// it; it ends when the work is done.
#pragma once

#include <QDialog>
#include <QString>

#include "updater/core/fetch.h"
#include "updater/core/texts.h"

class QLabel;
class QProgressBar;

class UpdateProgressDialog : public QDialog {
    Q_OBJECT

public:
    explicit UpdateProgressDialog(const UpdaterTexts& texts, QWidget* parent = nullptr);

    // The transfer text and, when the total is known, the bar.
    void ShowProgress(const FetchProgress& progress);
    // Ends the window (result 0).
    void Finish();
    // The installer question as a Yes/No box over this window; Escape and N answer No.
    bool AskInstaller();

    QLabel* hintLabel() const { return hint_; }
    QProgressBar* progressBar() const { return bar_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    const UpdaterTexts& texts_;
    QLabel* hint_;
    QProgressBar* bar_;
    bool finishing_ = false;
};
