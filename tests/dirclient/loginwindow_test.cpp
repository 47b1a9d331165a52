// The login window's widgets: names, keys and the check boxes' couplings, with a recording
// sender in place of the link.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <filesystem>

#include "common/phrasebank.h"
#include "dirclient/controls/ximage.h"
#include "dirclient/forms/login/tloginfrm.h"
#include "support/qt/qt_app.h"

using namespace dirclient;

namespace {

struct LoginFixture {
    LoginFixture() {
        TestApp();
        char tmpl[] = "/tmp/loginfrm_XXXXXX";
        dir = mkdtemp(tmpl);
        std::filesystem::create_directory(dir + "/user");
        texts = load_lang(KATO_SOURCE_DIR "/assets/pvim.txt");
        model.SetSender([this](const LoginInfo& i) {
            sent.push_back(i);
            return true;
        });
        frm = std::make_unique<TloginFrm>(model, dir, texts, 2);
        frm->SetQuietMessages(true);
    }
    ~LoginFixture() {
        frm.reset();
        free_lang(texts);
        std::filesystem::remove_all(dir);
    }
    void Key(QObject* target, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
    }

    std::string dir;
    LanguageFile* texts = nullptr;
    LoginModel model{SavedLogins("/nonexistent"), GuestSettings{"desk", "tour"}};
    std::vector<LoginInfo> sent;
    std::unique_ptr<TloginFrm> frm;
};

}  // namespace

TEST(LoginWindow, NamesTextsAndKeys) {
    LoginFixture f;
    TloginFrm& w = *f.frm;
    EXPECT_EQ(w.objectName(), "loginFrm");
    EXPECT_EQ(w.windowTitle(), "Plovane Meeting");
    for (const char* name : {"combox_user", "txtpwd", "chk_saveinfo", "chk_autologin",
                             "imgx_login", "lab_user", "lab_pwd", "lab_1", "lab_reg", "lab_set",
                             "flash_panel"})
        EXPECT_NE(w.findChild<QWidget*>(name), nullptr) << name;
    w.show();
    EXPECT_EQ(w.findChild<QLabel*>("lab_user")->text(), "User name:");
    EXPECT_EQ(w.chk_autologin()->text(), "Log in automatically");

    // Enter in the name box moves on; Enter in the password box logs in.
    w.combox_user()->setEditText("ann");
    f.Key(w.combox_user()->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(f.sent.empty());
    EXPECT_EQ(w.focusWidget(), w.txtpwd());
    f.Key(w.txtpwd(), Qt::Key_Return);
    EXPECT_TRUE(f.sent.empty());
    EXPECT_EQ(w.last_message(), "Please enter your password.");
    w.txtpwd()->setText("ann1");
    f.Key(w.txtpwd(), Qt::Key_Return);
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.sent[0].user_name, "ann");
    EXPECT_EQ(f.sent[0].password, "ann1");
    EXPECT_TRUE(w.waiting());

    // A result ends the wait and shows its text; the window stays for another try.
    w.WMLoginResult(kLoginTimedOut, 0);
    EXPECT_FALSE(w.waiting());
    EXPECT_NE(w.last_message().toStdString().find("connection"), std::string::npos);
    w.WMLoginResult(proto::kDirLoginDenied, 0);
    EXPECT_EQ(w.last_message(), "This user may not log in.");
    EXPECT_FALSE(w.result_ok());
    // Too long a password is refused, not cut.
    w.txtpwd()->setText(QString(22, 'p'));
    w.imgx_loginClick();
    EXPECT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(w.last_message(), "The password is too long (at most 21 bytes).");
}

TEST(LoginWindow, CheckBoxesAndGuestEntry) {
    LoginFixture f;
    TloginFrm& w = *f.frm;
    w.show();
    w.chk_autologin()->click();
    EXPECT_TRUE(w.chk_autologin()->isChecked());
    EXPECT_TRUE(w.chk_saveinfo()->isChecked());
    w.chk_saveinfo()->click();
    EXPECT_FALSE(w.chk_saveinfo()->isChecked());
    EXPECT_FALSE(w.chk_autologin()->isChecked());

    w.lab_setClick();
    EXPECT_EQ(w.combox_user()->currentText(), "desk1");
    EXPECT_EQ(w.txtpwd()->text(), "tour");
    w.lab_setClick();
    EXPECT_EQ(w.combox_user()->currentText(), "desk2");
}

// On a real X server (tests/dirclient/xvfb.cmake): the hint follows the keyboard's lock as the
// password box gains and loses the focus.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
// Xlib's event-type macros would shadow Qt's focus event names.
#undef FocusIn
#undef FocusOut

namespace {

// Locks or unlocks Caps Lock on the display, as the key would, through a connection of the
// test's own.
void SetCapsLock(bool on) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(XkbLockModifiers(d, XkbUseCoreKbd, LockMask, on ? LockMask : 0));
    XSync(d, False);
    XCloseDisplay(d);
}

void Focus(QWidget* w, QEvent::Type type) {
    QFocusEvent e(type, Qt::TabFocusReason);
    QApplication::sendEvent(w, &e);
}

}  // namespace

TEST(LoginCapsLock, HintFollowsTheLockWhileThePasswordBoxHasTheFocus) {
    LoginFixture f;
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "runs only on an X server";
    TloginFrm& w = *f.frm;
    w.show();

    SetCapsLock(false);
    Focus(w.txtpwd(), QEvent::FocusIn);
    EXPECT_EQ(w.lab_1()->text(), "");

    SetCapsLock(true);
    Focus(w.txtpwd(), QEvent::FocusIn);
    EXPECT_EQ(w.lab_1()->text(), "Caps Lock is on");
    Focus(w.txtpwd(), QEvent::FocusOut);
    EXPECT_EQ(w.lab_1()->text(), "");

    SetCapsLock(false);
    Focus(w.txtpwd(), QEvent::FocusIn);
    EXPECT_EQ(w.lab_1()->text(), "");
}
