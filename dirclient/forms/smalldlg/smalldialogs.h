// The six small windows of the directory client: the meeting password prompt, the user details,
// the options, the close prompt, the about box and the password change. Each is created by its
// caller, shown modally and released after it closed.
#pragma once

#include <QString>
#include <QUrl>
#include <string>

#include "dirclient/forms/smalldlg/smalldialog.h"
#include "dirclient/forms/smalldlg/smalldlgmodel.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace dirclient {

// Form "MeetPswFrm": hands back the password entered with OK.
class TMeetPswFrm : public SmallDialog {
    Q_OBJECT
public:
    TMeetPswFrm(LanguageFile* texts, int lang_index, QWidget* owner);
    void btn_okClick();
    // The text kept when OK was pressed; empty otherwise.
    const QString& password() const { return password_; }

    QLineEdit* txt_psw() const { return txt_psw_; }
    QPushButton* btn_ok() const { return btn_ok_; }
    QPushButton* btn_cancel() const { return btn_cancel_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    QString password_;
    QLabel* label_tips_;
    QLabel* img_key_;
    QLineEdit* txt_psw_;
    QPushButton* btn_ok_;
    QPushButton* btn_cancel_;
};

// Form "pvUInfoFrm": one user's fields, read only.
class TpvUInfoFrm : public SmallDialog {
    Q_OBJECT
public:
    TpvUInfoFrm(const UserDetails& details, LanguageFile* texts, int lang_index, QWidget* owner);
    void LoadTexts();

    QLineEdit* txt_user() const { return txt_user_; }
    QLineEdit* txt_nick_num() const { return txt_nick_num_; }
    QLineEdit* txt_depart() const { return txt_depart_; }
    QComboBox* combox_sex() const { return combox_sex_; }
    QComboBox* combox_role() const { return combox_role_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    UserDetails details_;
    QGroupBox* grpb_prop_;
    QLabel *lab_user_, *lab_depart_, *lab_sex_, *lab_state_, *lab_role_, *lab_level_,
        *lab_phone_, *lab_email_, *lab_desc_;
    QLineEdit *txt_user_, *txt_nick_num_, *txt_depart_, *txt_phone_, *txt_email_, *txt_desc_;
    QComboBox *combox_sex_, *combox_state_, *combox_role_, *combox_level_;
    QWidget* panel_bott_;
    QWidget* pnl_left_;
    QPushButton* btn_ok_;
};

// Form "optionFrm": the language, the automatic login and the close prompt.
class ToptionFrm : public SmallDialog {
    Q_OBJECT
public:
    ToptionFrm(const std::string& program_dir, LanguageFile* texts, int lang_index,
               QWidget* owner);
    void btnokClick();
    void btncancelClick();
    // The current language unless applied.
    int chosen_language() const { return chosen_; }

    QComboBox* cbb1() const { return cbb1_; }
    QCheckBox* chk_autologin() const { return chk_autologin_; }
    QCheckBox* chk_tipsexit() const { return chk_tipsexit_; }
    QPushButton* btnok() const { return btnok_; }

private:
    std::string program_dir_;
    int chosen_;
    QLabel* lbl_lang_;
    QComboBox* cbb1_;
    QCheckBox* chk_autologin_;
    QCheckBox* chk_tipsexit_;
    QPushButton* btnok_;
    QPushButton* btncancel_;
};

// Form "qtipsFrm": -1 no choice, 0 to the tray, 1 exit.
class TqtipsFrm : public SmallDialog {
    Q_OBJECT
public:
    TqtipsFrm(const std::string& program_dir, bool tray_first, LanguageFile* texts,
              int lang_index, QWidget* owner);
    void btn_okClick();
    int answer() const { return answer_; }

    QRadioButton* rb1() const { return rb1_; }
    QRadioButton* rb2() const { return rb2_; }
    QCheckBox* chk_always() const { return chk_always_; }
    QPushButton* btn_ok() const { return btn_ok_; }

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    std::string program_dir_;
    bool tray_first_;
    int answer_ = -1;
    QLabel* img1_;
    QRadioButton* rb1_;
    QRadioButton* rb2_;
    QCheckBox* chk_always_;
    QPushButton* btn_ok_;
};

// Form "aboutFrm".
class TaboutFrm : public SmallDialog {
    Q_OBJECT
public:
    // home_page: the address lab_logo opens (http or https only). Without one lab_logo is no
    // link: it shows the program's name, keeps the plain cursor and a click does nothing.
    TaboutFrm(const std::string& home_page, LanguageFile* texts, int lang_index, QWidget* owner);
    bool has_link() const { return link_.isValid(); }
    void lab_logoClick();
    QLabel* lab_1() const { return lab_1_; }
    QLabel* lab_logo() const { return lab_logo_; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QUrl link_;  // invalid: none
    QLabel* lab_1_;
    QLabel* lab_logo_;
    QPushButton* btn1_;
};

// Form "chgpswFrm": stays open until the server accepted the change.
class TchgpswFrm : public SmallDialog {
    Q_OBJECT
public:
    TchgpswFrm(ChgPswModel& model, LanguageFile* texts, int lang_index, QWidget* owner);
    void btnokClick();
    void btnccClick();
    // WM_PASSWORD_RESULT (lParam: the result).
    void WMPasswordResult(uint32_t wparam, int64_t lparam);

    QLineEdit* txt_old() const { return txt_old_; }
    QLineEdit* txt_n1() const { return txt_n1_; }
    QLineEdit* txt_n2() const { return txt_n2_; }

private:
    ChgPswModel& model_;
    QLabel *lab_1_, *lab_2_, *lab_3_, *img1_;
    QLineEdit *txt_old_, *txt_n1_, *txt_n2_;
    QPushButton* btnok_;
    QPushButton* btncc_;
};

}  // namespace dirclient
