/*
 * Shows the login dialog and translates between its widgets and LoginModel, which makes the
 * decisions. The first show applies the kept login and may queue an automatic attempt.
 * imgx_loginClick passes name and password to the model and, once they are sent, covers the window
 * with a waiting panel whose visibility doubles as the "attempt running" state. The answer arrives
 * later in WMLoginResult, which either saves the login and accepts the dialog or takes the panel
 * away and shows the error. Results for a registration take the same entry and are passed on to
 * the registration window while it is open.
 */
#include "dirclient/forms/login/tloginfrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMovie>
#include <QTimer>

#include "common/phrasebank.h"
#include "dirclient/controls/ximage.h"
#include "dirclient/forms/main/formcommon.h"
#include "dirclient/forms/reg/tregfrm.h"
#include "platform/paths.h"
#include "platform/qt/capslock.h"

namespace dirclient {

namespace {

// The row is the language index and the columns are the pictures of one button; LoadTexts sends
// any other index to the last row.
const char* const kLoginPictures[3][3] = {
    {"login_1.bmp", "login_2.bmp", "login_3.bmp"},
    {"login_tt_1.bmp", "login_tt_2.bmp", "login_tt_3.bmp"},
    {"login_en_1.bmp", "login_en_2.bmp", "login_en_3.bmp"},
};

}  // namespace

TloginFrm::TloginFrm(LoginModel& model, const std::string& program_dir, LanguageFile* texts,
                     int lang_index, QWidget* owner)
    : QDialog(owner), model_(model), program_dir_(program_dir), texts_(texts), lang_(lang_index) {
    // FormCreate.
    setObjectName("loginFrm");
    setWindowTitle(kAppTitle);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(310, 185);
    SetFormColour(this);

    lab_user_ = MakeNamed<QLabel>(this, "lab_user");
    lab_user_->setGeometry(30, 22, 60, 20);
    combox_user_ = MakeNamed<QComboBox>(this, "combox_user");
    combox_user_->setEditable(true);
    combox_user_->setGeometry(95, 20, 180, 24);
    lab_pwd_ = MakeNamed<QLabel>(this, "lab_pwd");
    lab_pwd_->setGeometry(30, 54, 60, 20);
    txtpwd_ = MakeNamed<QLineEdit>(this, "txtpwd");
    txtpwd_->setEchoMode(QLineEdit::Password);
    txtpwd_->setGeometry(95, 52, 180, 24);
    lab_1_ = MakeNamed<QLabel>(this, "lab_1");
    lab_1_->setGeometry(95, 78, 180, 16);
    chk_saveinfo_ = MakeNamed<QCheckBox>(this, "chk_saveinfo");
    chk_saveinfo_->setGeometry(30, 98, 120, 20);
    chk_autologin_ = MakeNamed<QCheckBox>(this, "chk_autologin");
    chk_autologin_->setGeometry(155, 98, 130, 20);
    imgx_login_ = MakeNamed<TXImage>(this, "imgx_login");
    imgx_login_->setGeometry(110, 126, 90, 28);
    lab_reg_ = MakeNamed<QLabel>(this, "lab_reg");
    lab_reg_->setGeometry(30, 160, 120, 18);
    lab_set_ = MakeNamed<QLabel>(this, "lab_set");
    lab_set_->setGeometry(180, 160, 120, 18);
    // A QLabel has no click signal, so these two act as links through eventFilter, which also
    // underlines them under the mouse.
    for (QLabel* link : {lab_reg_, lab_set_}) {
        link->setStyleSheet("color: blue;");
        link->setCursor(Qt::PointingHandCursor);
        link->installEventFilter(this);
    }

    flash_panel_ = MakeNamed<QFrame>(this, "flash_panel");
    flash_panel_->setFrameShape(QFrame::NoFrame);
    flash_panel_->hide();
    SetFormColour(flash_panel_);
    flash_text_ = new QLabel(flash_panel_);
    flash_text_->setAlignment(Qt::AlignCenter);
    PicCtl_Ani_ = MakeNamed<QLabel>(flash_panel_, "PicCtl_Ani");
    // The movie has the label as its parent and is deleted with it.
    auto* movie = new QMovie(QString::fromStdString(ResourcePath(program_dir_, "login.gif")),
                             QByteArray(), PicCtl_Ani_);
    PicCtl_Ani_->setMovie(movie);
    // The first frame has to be loaded before frameRect() gives a size. If the picture is missing
    // or unreadable, the label falls back to 32 by 32, so ShowWaiting still has a size to centre.
    movie->jumpToFrame(0);
    QSize size = movie->frameRect().size();
    PicCtl_Ani_->resize(size.isValid() && !size.isEmpty() ? size : QSize(32, 32));

    // The offered user names.
    for (const std::string& name : model_.OfferedNames())
        combox_user_->addItem(QString::fromStdString(name));
    // Adding the first item to an empty combo box selects it; this undoes the selection so that
    // the window opens with no name.
    combox_user_->setCurrentIndex(-1);
    combox_user_->setEditText(QString());

    combox_user_->installEventFilter(this);
    // In an editable combo box the inner line edit receives the keys, so it needs the filter as
    // well as the box itself.
    if (combox_user_->lineEdit()) combox_user_->lineEdit()->installEventFilter(this);
    chk_saveinfo_->installEventFilter(this);
    chk_autologin_->installEventFilter(this);
    txtpwd_->installEventFilter(this);

    imgx_login_->OnClick = [this](TXImage*) { imgx_loginClick(); };
    // Only typing emits textEdited. Code that puts another password into the box must call
    // OnPasswordEdited itself, as lab_setClick does, or the saved digest would still be sent.
    connect(txtpwd_, &QLineEdit::textEdited, this, [this] { model_.OnPasswordEdited(); });
    connect(chk_autologin_, &QCheckBox::clicked, this, [this](bool on) {
        if (filling_) return;
        if (on) {
            // Automatic login needs the name, so ticking it ticks the other box as well; the
            // handler below keeps the rule in the other direction.
            chk_saveinfo_->setChecked(true);
        } else {
            model_.OnAutoLoginOff();
        }
    });
    connect(chk_saveinfo_, &QCheckBox::clicked, this, [this](bool on) {
        if (filling_ || on) return;
        if (chk_autologin_->isChecked()) {
            // setChecked does not emit clicked, so the handler above does not run and the model
            // has to be told here.
            chk_autologin_->setChecked(false);
            model_.OnAutoLoginOff();
        }
    });
}

QString TloginFrm::Text(const char* key) const {
    return QString::fromUtf8(get_lang(texts_, key, lang_));
}

// The panel itself is the state: there is no separate flag, so hiding it is what allows the next
// attempt.
bool TloginFrm::waiting() const { return flash_panel_->isVisible(); }

void TloginFrm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Show events can come again, for instance when a minimised window is restored; without this
    // check the kept login would be applied again and another automatic login started.
    if (shown_once_) return;
    shown_once_ = true;
    FormShow();
}

void TloginFrm::FormShow() {
    LoginModel::Kept kept = model_.ApplySavedLogin();
    // While filling_ is set, the check box handlers ignore changes, so restoring the kept state
    // cannot be taken for the user turning automatic login off.
    filling_ = true;
    if (kept.keep_name) {
        chk_saveinfo_->setChecked(true);
        QString name = QString::fromStdString(kept.user_name);
        // The match is exact and respects case. A kept name that is not among the offered ones is
        // still shown, as plain text in the edit field.
        int at = combox_user_->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (at >= 0)
            combox_user_->setCurrentIndex(at);
        else
            combox_user_->setEditText(name);
        txtpwd_->setFocus();
    }
    if (kept.auto_login) chk_autologin_->setChecked(true);
    filling_ = false;
    LoadTexts();
    // After the window is on screen, as a click would.
    if (kept.auto_login) QTimer::singleShot(0, this, [this] { imgx_loginClick(); });
}

void TloginFrm::LoadTexts() {
    lab_user_->setText(Text("loginFrm.lab_user"));
    lab_pwd_->setText(Text("loginFrm.lab_pwd"));
    lab_set_->setText(Text("loginFrm.lab_set"));
    lab_reg_->setText(Text("loginFrm.lab_reg"));
    lab_1_->setText(QString());
    chk_saveinfo_->setText(Text("loginFrm.chk_saveinfo"));
    chk_autologin_->setText(Text("loginFrm.chk_autologin"));
    // Indexes 0 to 2 keep their row and others use row 2, so both -1 and 5 give the last row and
    // the table is not read out of bounds.
    const int row = lang_ >= 0 && lang_ <= 2 ? lang_ : 2;
    LoadButtonPictures(imgx_login_, program_dir_, kLoginPictures[row]);
    imgx_login_->setToolTip(Text("loginFrm.imgx_login"));
    imgx_login_->SetXActive(true);
    imgx_login_->SetXDowned(true);
    imgx_login_->SetXDowned(false);
}

// SaveLoginInfo compares the login name with this list to avoid appending one that is already
// offered.
std::vector<std::string> TloginFrm::Items() const {
    std::vector<std::string> items;
    for (int i = 0; i < combox_user_->count(); ++i)
        items.push_back(combox_user_->itemText(i).toStdString());
    return items;
}

void TloginFrm::Box(const char* key, bool error) {
    // The text is stored before the quiet check, so it can be read even when no box appears.
    // Otherwise exec() blocks until the box is closed.
    last_message_ = Text(key);
    if (quiet_) return;
    QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information, Text("s_tips"),
                    last_message_, QMessageBox::Ok, this);
    box.exec();
}

void TloginFrm::imgx_loginClick() {
    if (waiting()) return;  // one attempt at a time
    // For an automatic login the password box is usually empty; the model then uses its saved
    // digest and ignores the text.
    const std::string name = combox_user_->currentText().toStdString();
    const std::string password = txtpwd_->text().toStdString();
    switch (model_.Login(name, password)) {
        case LoginModel::Attempt::kNameEmpty: Box("msg_usernameempty", false); return;
        case LoginModel::Attempt::kNameTooLong: Box("msg_usernametoolong", false); return;
        case LoginModel::Attempt::kPasswordEmpty: Box("msg_pwdempty", false); return;
        case LoginModel::Attempt::kPasswordTooLong: Box("msg_pwdtoolong", false); return;
        // No box is shown here. The model has cleared its saved-digest flag, so the next click
        // needs a typed password.
        case LoginModel::Attempt::kSendFailed: return;
        case LoginModel::Attempt::kSent: break;
    }
    ShowWaiting(true);
}

void TloginFrm::ShowWaiting(bool on) {
    if (!on) {
        if (PicCtl_Ani_->movie()) PicCtl_Ani_->movie()->stop();
        flash_panel_->hide();
        return;
    }
    flash_text_->setText(Text("loginFrm.flash_panel"));
    // The panel takes the whole client area and is raised above the other widgets, so the mouse
    // cannot reach them while an answer is awaited.
    flash_panel_->setGeometry(rect());
    flash_text_->setGeometry(0, height() / 2, width(), 24);
    // With the 310 by 185 window and a 32 by 32 picture, the picture goes to x = 278 / 2 = 139 and
    // y = 153 / 2 - 32 = 44. It ends at 76, above the text that starts at 185 / 2 = 92.
    const QSize pic = PicCtl_Ani_->size();
    // One picture height above the centred place, the text below it.
    PicCtl_Ani_->move((width() - pic.width()) / 2, (height() - pic.height()) / 2 - pic.height());
    flash_panel_->show();
    flash_panel_->raise();
    if (PicCtl_Ani_->movie()) PicCtl_Ani_->movie()->start();
}

void TloginFrm::WMLoginResult(uint32_t wparam, int64_t lparam) {
    // >>> registration (direntry): the answer goes to the open registration window, if any.
    if (wparam == kRegisterResult) {
        // An answer that comes after the registration window has closed finds reg_ null and is
        // dropped.
        if (reg_) reg_->WMRegisterResult(uint32_t(lparam));
        return;
    }
    // <<< registration (direntry)
    if (wparam > kLoginTimedOut) return;
    LoginModel::ResultAction a = model_.OnLoginResult(wparam);
    if (a.logged_in) {
        // Saving comes first because it reads the widgets as they were used for this login.
        // result_ is set before accept(), which ends the dialog's exec().
        model_.SaveLoginInfo(combox_user_->currentText().toStdString(), Items(),
                             chk_saveinfo_->isChecked(), chk_autologin_->isChecked(),
                             txtpwd_->text().toStdString());
        result_ = true;
        ShowWaiting(false);
        accept();
        return;
    }
    // The panel goes before the message box, which blocks, and before the password box needs to be
    // reachable again.
    ShowWaiting(false);
    if (a.ask_password) {
        // The model has already dropped the digest from memory and file. Neither setChecked nor
        // clear emits the signals connected above, so it is not called a second time.
        chk_autologin_->setChecked(false);
        txtpwd_->clear();
    }
    if (a.message_key) Box(a.message_key, true);
    // Focus is set after the box has closed, so that the user can type the password at once.
    if (a.ask_password) txtpwd_->setFocus();
}

// Fills in the next guest's name and password but sends nothing; the user still has to press the
// login button. Each click moves on to another guest name.
void TloginFrm::lab_setClick() {
    auto [name, password] = model_.NextGuest();
    combox_user_->setEditText(QString::fromStdString(name));
    txtpwd_->setText(QString::fromStdString(password));
    model_.OnPasswordEdited();
}

// >>> registration (direntry)
void TloginFrm::lab_regClick() {
    // exec() below runs its own event loop, so this window can still receive events; a non-null
    // reg_ keeps a second registration from opening on top of the first.
    if (reg_ || waiting()) return;
    RegModel model(to_wire, register_sender);
    TRegFrm frm(model, texts_, lang_, this);
    frm.SetQuietMessages(quiet_);
    // frm lives on this stack frame, so reg_ may point to it only while exec() runs. During that
    // time WMLoginResult uses it to deliver the server's answer; it is reset before frm goes out
    // of scope.
    reg_ = &frm;
    // The timer fires once exec() is processing events. With frm as its context object, the call
    // is cancelled if frm is destroyed first.
    if (on_register_shown) QTimer::singleShot(0, &frm, [this, &frm] { on_register_shown(frm); });
    frm.exec();
    reg_ = nullptr;
    // The new administrator's name is offered for the login.
    if (frm.registered()) {
        // The edit field is set directly because a new name need not be among the items. The
        // password is emptied and any saved digest forgotten, as it belonged to the earlier login.
        combox_user_->setEditText(frm.admin_name());
        txtpwd_->clear();
        model_.OnPasswordEdited();
        txtpwd_->setFocus();
    }
}
// <<< registration (direntry)

void TloginFrm::txtpwdEnter() {
    // The key's state is read once, as focus arrives; the hint stays until focus leaves the box.
    lab_1_->setText(CapsLockOn() ? Text("CapsLockOn") : QString());
}

void TloginFrm::txtpwdExit() { lab_1_->setText(QString()); }

bool TloginFrm::eventFilter(QObject* watched, QEvent* e) {
    // Focus events are only observed: they go on to the box, which needs them for its cursor.
    if (watched == txtpwd_) {
        if (e->type() == QEvent::FocusIn)
            txtpwdEnter();
        else if (e->type() == QEvent::FocusOut)
            txtpwdExit();
    }
    if (e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        // Enter moves from name to password and from there starts the login; on a check box it
        // goes to the next control. Returning true keeps the key from the dialog's own handling of
        // Enter.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (watched == txtpwd_) {
                imgx_loginClick();
                return true;
            }
            if (watched == combox_user_ || watched == combox_user_->lineEdit()) {
                txtpwd_->setFocus();
                return true;
            }
            if (watched == chk_saveinfo_ || watched == chk_autologin_) {
                focusNextChild();
                return true;
            }
        }
    }
    if (watched == lab_reg_ || watched == lab_set_) {
        auto* label = static_cast<QLabel*>(watched);
        if (e->type() == QEvent::Enter) {
            label->setStyleSheet("color: blue; text-decoration: underline;");
        } else if (e->type() == QEvent::Leave) {
            label->setStyleSheet("color: blue;");
        } else if (e->type() == QEvent::MouseButtonRelease) {
            // The click counts on release, and returning true ends the event here. For lab_reg_
            // the call returns only after the registration window has closed.
            if (watched == lab_set_)
                lab_setClick();
            else
                lab_regClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

}  // namespace dirclient
