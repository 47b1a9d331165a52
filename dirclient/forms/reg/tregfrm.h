// The registration window (form "RegFrm"): opened modally from the login window, whose
// registration slot carries the server's answer to it.
#pragma once

#include <QString>

#include "dirclient/forms/reg/regmodel.h"
#include "dirclient/forms/smalldlg/smalldialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace dirclient {

class TRegFrm : public SmallDialog {
    Q_OBJECT
public:
    TRegFrm(RegModel& model, LanguageFile* texts, int lang_index, QWidget* owner);
    void LoadTexts();
    void btn_regClick();
    void btn_cancelClick();
    // WM_REGISTER_RESULT (wParam: the result).
    void WMRegisterResult(uint32_t result);

    bool registered() const { return registered_; }
    QString admin_name() const;
    RegFields Fields() const;

    QLineEdit* txt_admin() const { return boxes_[0]; }
    QLineEdit* box(int i) const { return boxes_[i]; }
    QPushButton* btn_reg() const { return btn_reg_; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    RegModel& model_;
    bool registered_ = false;
    QLineEdit* boxes_[8];
    QLabel* labels_[8];
    QPushButton* btn_reg_;
    QPushButton* btn_cancel_;
};

}  // namespace dirclient
