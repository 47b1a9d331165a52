// kato_consoledemo [--meeting-password PW] SERVER USER PASSWORD MEETING MEMBER1 MEMBER2 [LANGFILE]
// Logs in to the directory server at SERVER (port 5277) as USER, opens the administration
// console, adds the meeting MEETING hosted by USER through the meeting editor (ticking its
// password box and typing PW when given), ticks the two members in the member tree and confirms
// them. Prints one line per step; exit code 0 when the
// console reported every step done, 1 otherwise.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <cstdio>
#include <functional>
#include <string>

#include "common/phrasebank.h"
#include "dirclient/controls/listviewex.h"
#include "dirclient/core/dirservice.h"
#include "dirclient/forms/admin/tadminfrm.h"

using namespace dirclient;

namespace {

// Stands in for app.exec(), which this program never calls: window and queued events are handled
// only while this loop runs. The condition is tested before the clock, so one that already holds
// returns true at once.
bool Until(const std::function<bool()>& done, int ms = 15000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        // Handles events for at most about 20 ms, then the short sleep keeps the wait from using a
        // whole processor core.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Compares the whole text of column 0 and returns the first match, or null. With top_level_only
// false, nested items are searched too, as the member tree needs.
QTreeWidgetItem* Find(QTreeWidget* tree, const QString& text, bool top_level_only) {
    if (top_level_only) {
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->text(0) == text) return tree->topLevelItem(i);
        return nullptr;
    }
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0) == text) return *it;
    return nullptr;
}

// Returns the exit code, so callers can print and leave in one statement.
int Fail(const char* what) {
    std::printf("== console: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    QString meeting_password;
    // Needs argc above 2 so that the password after the option exists.
    if (argc > 2 && std::string(argv[1]) == "--meeting-password") {
        meeting_password = QString::fromUtf8(argv[2]);
        // Moves the program name to the slot that becomes argv[0] after the shift. With the
        // option, a full call of argc 9 becomes 7 and SERVER is argv[1] again, so the code below
        // has one layout to read.
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
    // Seven counts the program name and the six required arguments. Wrong usage exits with 2,
    // apart from the 1 of a failed step.
    if (argc < 7) {
        std::fprintf(stderr,
                     "usage: kato_consoledemo [--meeting-password PW] SERVER USER PASSWORD "
                     "MEETING MEMBER1 MEMBER2 [LANGFILE]\n");
        return 2;
    }
    // Qt removes the options it knows from argc and argv here, so the positions are read only
    // afterwards.
    QApplication app(argc, argv);
    const std::string server = argv[1], user = argv[2], password = argv[3];
    const QString meeting = QString::fromUtf8(argv[4]);
    const QString members[] = {QString::fromUtf8(argv[5]), QString::fromUtf8(argv[6])};
    LanguageFile* texts = argc > 7 ? load_lang(argv[7]) : nullptr;

    // Notices are ignored; the steps below poll the service and the widgets instead.
    DirService service([](const DirNotice&) {});
    if (!service.session().StartSessionTo(server)) return Fail("no link to the server");
    LoginInfo info;
    info.user_name = user;
    info.password = password;
    // A successful send is not yet a login: the wait ends when the reply has given a nonzero user
    // id.
    if (!service.SendDirLogin(info) || !Until([&] { return service.login().user_id != 0; }))
        return Fail("the login failed");
    const LoginValues login = service.login();
    std::printf("== console: %s logged in (role %u)\n", user.c_str(), login.role);

    int result = 0;
    {
        // The inner block destroys the window before free_lang releases the texts it was given.
        TadminFrm frm(AdminSenderThrough(service), texts, 2);
        frm.SetQuietMessages(true);
        frm.SetLoginInfo(login.user_id, login.company_id, login.depart_id);
        // The service now holds a pointer into frm, so it must be cleared before frm goes out of
        // scope.
        service.SetConsole(&frm.intake());
        frm.show();
        auto* users = frm.List_UserList();
        auto* meetings = frm.List_MeetList();
        if (!Until([&] { return users->topLevelItemCount() > 0; })) {
            result = Fail("the console got no users");
        } else {
            std::printf("== console: %d departments, %d users, %d meetings\n",
                        frm.List_OrgList()->topLevelItemCount(), users->topLevelItemCount(),
                        meetings->topLevelItemCount());
            // Taken before the editor is used; the later wait looks for a count above this one,
            // because the list may already hold meetings.
            const int before = meetings->topLevelItemCount();
            frm.Named<QPushButton>("btn_meetadd")->click();
            frm.Named<QLineEdit>("txt_mname")->setText(meeting);
            frm.Named<QLineEdit>("txt_mpeoples")->setText("8");
            if (!meeting_password.isEmpty()) {
                auto* use_password = frm.Named<QCheckBox>("chk_meetpsw");
                // A click toggles the box, hence the test first. Unlike setChecked, it also emits
                // clicked, as a user's press would.
                if (!use_password->isChecked()) use_password->click();
                frm.Named<QLineEdit>("txt_mpass")->setText(meeting_password);
            }
            auto* host = frm.Named<QComboBox>("combox_ulist");
            // findText gives -1 for a user who is not in the list, and that index clears the
            // selection.
            host->setCurrentIndex(host->findText(QString::fromStdString(user)));
            frm.Named<QPushButton>("btn_meetedit")->click();
            QTreeWidgetItem* row = nullptr;
            // The row is looked up only after the list has grown; a timeout skips the lookup and
            // leaves row null.
            if (!Until([&] { return meetings->topLevelItemCount() > before; }) ||
                !(row = Find(meetings, meeting, true))) {
                result = Fail("the meeting was not added");
            } else {
                std::printf("== console: meeting \"%s\" added%s (%s)\n", argv[4],
                            meeting_password.isEmpty() ? "" : " with a password",
                            frm.last_message().toUtf8().constData());
                meetings->OnLinkClick(row, 4);
                for (const QString& m : members) {
                    QTreeWidgetItem* node = Find(frm.Tree_AllUser(), m, false);
                    // A name that is not in the tree is passed over here and shows up as a wrong
                    // count in List_SelectUser below.
                    if (node) node->setCheckState(0, Qt::Checked);
                }
                auto* chosen = frm.Named<QListWidget>("List_SelectUser");
                if (chosen->count() != 2) {
                    result = Fail("the two members are not both in the organisation");
                } else {
                    frm.Named<QPushButton>("btn_addmeetuser")->click();
                    // The server's own list of members, asked for again.
                    meetings->OnLinkClick(row, 4);
                    if (!Until([&] { return chosen->count() == 2; }))
                        result = Fail("the server does not list the members");
                    else
                        std::printf("== console: members of \"%s\": %s, %s\n", argv[4],
                                    chosen->item(0)->text().toUtf8().constData(),
                                    chosen->item(1)->text().toUtf8().constData());
                }
            }
        }
        // Every path through the block comes here, failed steps included, so the service drops its
        // pointer while frm still exists.
        service.SetConsole(nullptr);
    }
    free_lang(texts);
    return result;
}
