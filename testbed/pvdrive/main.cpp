// pvdrive PROGRAM_DIR USER PASSWORD MEETING [MEETING_PASSWORD]
//
// Plays the user of the directory client for the demo: opens pv_meeting's main window on the
// program directory, types the user name and password into the login window, waits for the
// meeting in the meeting tree, selects it and presses Enter there, and types the meeting
// password when asked. The room client that pv_meeting then starts inherits this program's
// standard output. Reports on standard error; stays up (as pv_meeting would) until SIGTERM or
// SIGINT. Exit codes: 0 entered, 2 bad command line, 3 login failed, 4 no such meeting,
// 5 the meeting was not entered.
#include <signal.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "dirclient/forms/login/tloginfrm.h"
#include "dirclient/forms/main/tpvmainfrm.h"
#include "dirclient/forms/meeting/meetentrymodel.h"
#include "dirclient/forms/smalldlg/smalldialogs.h"

using namespace dirclient;

namespace {

int g_signal_pipe[2] = {-1, -1};

void OnSignal(int) {
    char c = 1;
    (void)!write(g_signal_pipe[1], &c, 1);
}

QTreeWidgetItem* FindMeeting(QTreeWidget* tree, const QString& name) {
    QTreeWidgetItem* root = tree->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i)
        if (root->child(i)->text(0) == name) return root->child(i);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc < 5 || argc > 6) {
        fprintf(stderr, "usage: pvdrive PROGRAM_DIR USER PASSWORD MEETING [MEETING_PASSWORD]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const QString user = QString::fromUtf8(argv[2]), password = QString::fromUtf8(argv[3]);
    const QString meeting = QString::fromUtf8(argv[4]);
    const QString meeting_password = argc > 5 ? QString::fromUtf8(argv[5]) : QString();

    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_pipe) != 0) return 1;
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    QSocketNotifier quit(g_signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(&quit, &QSocketNotifier::activated, &app, [] { QApplication::quit(); });

    TpvMainFrm frm(dir);
    frm.SetQuietMessages(true);
    frm.on_login_shown = [&](TloginFrm& login) {
        fprintf(stderr, "pvdrive: the login window: %s\n", argv[2]);
        login.combox_user()->setEditText(user);
        login.txtpwd()->setText(password);
        login.imgx_loginClick();
    };
    if (!frm.Start()) {
        fprintf(stderr, "pvdrive: the login failed\n");
        return 3;
    }
    frm.show();
    fprintf(stderr, "pvdrive: logged in as %s\n", frm.lab_name()->text().toUtf8().constData());

    QElapsedTimer t;
    t.start();
    QTreeWidgetItem* item = nullptr;
    while (!(item = FindMeeting(frm.Tree_MeetList(), meeting)) && t.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!item) {
        fprintf(stderr, "pvdrive: no meeting \"%s\" in the tree\n", argv[4]);
        return 4;
    }
    frm.on_dialog_shown = [&](QDialog& d) {
        if (auto* psw = qobject_cast<TMeetPswFrm*>(&d)) {
            fprintf(stderr, "pvdrive: the meeting password window\n");
            psw->txt_psw()->setText(meeting_password);
            psw->btn_ok()->click();
        }
    };
    // The meeting selected and Enter pressed on the tree: the keyboard's way in.
    frm.Tree_MeetList()->setCurrentItem(item);
    frm.Tree_MeetList()->setFocus();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    fflush(stdout);
    QApplication::sendEvent(frm.Tree_MeetList(), &enter);
    if (frm.meet_entry().last_launch_text().empty() || !frm.last_message().isEmpty()) {
        fprintf(stderr, "pvdrive: the meeting was not entered: %s\n",
                frm.last_message().toUtf8().constData());
        return 5;
    }
    fprintf(stderr, "pvdrive: entered \"%s\": katopc %s\n", argv[4],
            dirclient::LaunchTextForLog(frm.meet_entry().last_launch_text()).c_str());
    return app.exec() == 0 ? 0 : 1;
}
