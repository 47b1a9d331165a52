// The login window (form "loginFrm"): shown modally by the main window during its creation.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "dirclient/forms/login/loginmodel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QFrame;
class TXImage;
struct LanguageFile;

namespace dirclient {

class TRegFrm;  // registration (direntry)

class TloginFrm : public QDialog {
    Q_OBJECT
public:
    // texts: the language file (may be null); lang_index: the current language.
    TloginFrm(LoginModel& model, const std::string& program_dir, LanguageFile* texts,
              int lang_index, QWidget* owner = nullptr);

    // WM_LOGIN_RESULT.
    void WMLoginResult(uint32_t wparam, int64_t lparam);
    // The login button, Enter in the password box and the automatic login.
    void imgx_loginClick();
    void lab_setClick();
    // Entering the password box shows the Caps Lock hint when the lock is on; leaving it
    // clears the hint.
    void txtpwdEnter();
    void txtpwdExit();
    void LoadTexts();

    bool result_ok() const { return result_; }
    bool waiting() const;
    // The text of the last box shown (tests read it; boxes are skipped when quiet).
    const QString& last_message() const { return last_message_; }
    void SetQuietMessages(bool quiet) { quiet_ = quiet; }

    QComboBox* combox_user() const { return combox_user_; }
    QLineEdit* txtpwd() const { return txtpwd_; }
    QCheckBox* chk_saveinfo() const { return chk_saveinfo_; }
    QCheckBox* chk_autologin() const { return chk_autologin_; }
    QLabel* lab_1() const { return lab_1_; }

    // >>> registration (direntry)
    // Sends the registration request; a UTF-8 text in the wire code page.
    std::function<bool(const proto::RegisterCompanyRequest&)> register_sender;
    std::function<std::string(const std::string&)> to_wire;
    // Tests drive the registration window from here.
    std::function<void(TRegFrm&)> on_register_shown;
    void lab_regClick();
    TRegFrm* register_window() const { return reg_; }
    // <<< registration (direntry)

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void FormShow();
    void ShowWaiting(bool on);
    void Box(const char* key, bool error);
    QString Text(const char* key) const;
    std::vector<std::string> Items() const;

    LoginModel& model_;
    std::string program_dir_;
    LanguageFile* texts_;
    int lang_;
    bool result_ = false;
    bool shown_once_ = false;
    bool quiet_ = false;
    bool filling_ = false;
    QString last_message_;

    QComboBox* combox_user_;
    QLineEdit* txtpwd_;
    QCheckBox* chk_saveinfo_;
    QCheckBox* chk_autologin_;
    TXImage* imgx_login_;
    QLabel* lab_user_;
    QLabel* lab_pwd_;
    QLabel* lab_1_;
    QLabel* lab_reg_;
    QLabel* lab_set_;
    QFrame* flash_panel_;
    QLabel* flash_text_;
    QLabel* PicCtl_Ani_;
    TRegFrm* reg_ = nullptr;  // the registration slot (direntry)
};

}  // namespace dirclient
