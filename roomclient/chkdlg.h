// The dialog that lists the running peer-to-peer programs found at start and offers to end
// them.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "roomclient/p2pcheck.h"
#include "roomclient/skin/colortext.h"

class ClxStatic;
class QPushButton;
class QTableWidget;

class CChkDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 193;
    enum : int { kListId = 1073, kEndId = 1074, kIgnoreId = 1075, kTipsId = 1076 };
    static constexpr ColorRef kBackground = MakeColorRef(207, 222, 239);
    // The path column shows at most this many characters.
    static constexpr int kMaxPathChars = 259;

    // text: a language text (UTF-8) by key in the current language; none answers with the key.
    // The dialog ends the programs through the holds it is given, which stay the caller's.
    CChkDlg(std::vector<HeldP2pProgram>& programs,
            std::function<std::string(const char* key)> text, QWidget* parent = nullptr);

    // "End": every listed process that still runs the program found is ended; then the dialog
    // closes (result 0).
    void OnEndPrograms();
    // "Ignore": after the user confirms, the dialog closes (Accepted) and nothing is ended.
    void OnIgnore();

    QTableWidget& List() const { return *list_; }

protected:
    // Asks whether to go on without ending the programs (OK and Cancel, Cancel the default).
    virtual bool ConfirmIgnore();

private:
    QString Text(const char* key) const;

    std::vector<HeldP2pProgram>& programs_;
    std::function<std::string(const char*)> text_;
    ClxStatic* tips_;
    QTableWidget* list_;
};
