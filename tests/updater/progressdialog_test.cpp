// The progress window: the user cannot close it, it shows the transfer, and the installer
// question answers No unless Yes is chosen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <functional>
#include <thread>

#include "support/qt/qt_app.h"
#include "updater/core/texts.h"
#include "updater/dialogbridge.h"
#include "updater/progressdialog.h"

namespace {

// sendEvent delivers straight to the widget and returns after handling, so the test needs neither
// keyboard focus nor a running event loop.
void PressKey(QWidget* w, int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &release);
}

// Runs `act` on the message box once it is open.
void WhenBoxOpens(std::function<void(QMessageBox*)> act) {
    // Opening a message box blocks its caller, so this must be called beforehand. The timer then
    // fires inside the box's own event loop and polls every 10 ms until the box is the active
    // modal widget.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Stopped first so that act runs once, even if it processes events. Deletion is
            // deferred because this code runs inside the timer's own signal and act lives in the
            // connected lambda.
            timer->stop();
            timer->deleteLater();
            act(box);
        }
    });
    timer->start();
}

TEST(UpdateProgressDialog, CannotBeClosedUntilTheWorkIsDone) {
    TestApp();
    UpdateProgressDialog dialog(TextsForLocale("en_US.UTF-8"));
    EXPECT_EQ(dialog.windowTitle(), "upgrading...");
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(dialog.hintLabel()->text(), "Hints");
    bool stayed_open = false;
    // Queued now but run only once exec() is processing events, when the window is visible. Window
    // close, Escape and a direct reject() are each tried, and only Finish() may end exec().
    QTimer::singleShot(0, &dialog, [&] {
        dialog.close();
        PressKey(&dialog, Qt::Key_Escape, "\x1b");
        static_cast<QDialog&>(dialog).reject();
        stayed_open = dialog.isVisible();
        dialog.Finish();
    });
    EXPECT_EQ(dialog.exec(), 0);
    EXPECT_TRUE(stayed_open);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(UpdateProgressDialog, ShowsTheTransferAndKeepsTheBarWithoutATotal) {
    TestApp();
    UpdateProgressDialog dialog(TextsForLocale("zh_CN.UTF-8"));
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("正在升级。。。"));
    // 300 KB of 1200 KB is 25 percent, and 300 KB in 2000 ms gives 150.0 KB/s.
    dialog.ShowProgress({300 << 10, 1200 << 10, 2000});
    EXPECT_EQ(dialog.hintLabel()->text(), "300 KB / 1200 KB @ 150.0 KB/s");
    EXPECT_EQ(dialog.progressBar()->value(), 25);
    // With a total of 0 no percentage exists, so the bar keeps 25 while the text moves on to 400
    // KB / 2 s = 200.0 KB/s.
    dialog.ShowProgress({400 << 10, 0, 2000});
    EXPECT_EQ(dialog.hintLabel()->text(), "400 KB / 0 KB @ 200.0 KB/s");
    EXPECT_EQ(dialog.progressBar()->value(), 25);
}

struct AnswerCase {
    const char* locale;
    int key;
    const char* text;
    bool yes;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in its
// output.
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.locale << "_key" << c.key;
}

class InstallerQuestion : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(InstallerQuestion, IsAYesNoBoxWhereEscapeAndNAnswerNo) {
    TestApp();
    const AnswerCase& c = GetParam();
    const UpdaterTexts& texts = TextsForLocale(c.locale);
    UpdateProgressDialog dialog(texts);
    QString title, question;
    bool information = false;
    // Has to be set up before AskInstaller, which blocks until the key press answers the box.
    WhenBoxOpens([&](QMessageBox* box) {
        title = box->windowTitle();
        question = box->text();
        information = box->icon() == QMessageBox::Information;
        PressKey(box, c.key, c.text);
    });
    EXPECT_EQ(dialog.AskInstaller(), c.yes);
    EXPECT_EQ(title, QString::fromUtf8(texts.title));
    EXPECT_EQ(question, QString::fromUtf8(texts.question));
    EXPECT_TRUE(information);
}

// Return is expected to answer Yes although it names no button, which pins Yes as the default.
INSTANTIATE_TEST_SUITE_P(Keys, InstallerQuestion,
                         ::testing::Values(AnswerCase{"en_GB", Qt::Key_Escape, "\x1b", false},
                                           AnswerCase{"en_GB", Qt::Key_N, "n", false},
                                           AnswerCase{"en_GB", Qt::Key_Y, "y", true},
                                           AnswerCase{"en_GB", Qt::Key_Return, "\r", true},
                                           AnswerCase{"zh_CN", Qt::Key_Escape, "\x1b", false},
                                           AnswerCase{"zh_CN", Qt::Key_N, "n", false},
                                           AnswerCase{"zh_CN", Qt::Key_Y, "y", true}));

TEST(DialogBridge, TheWorkerReachesTheWindowOnlyThroughPosts) {
    TestApp();
    UpdateProgressDialog dialog(TextsForLocale("C"));
    DialogBridge bridge(&dialog);
    std::atomic<bool> answer{false};
    // Set up on the window's thread before the worker starts, because the timer needs that
    // thread's event loop.
    WhenBoxOpens([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    std::thread worker([&] {
        for (uint64_t i = 1; i <= 2000; ++i) bridge.Progress({i << 10, 2000 << 10, 1000});
        // The worker needs the answer before it goes on, so the window's thread must be handling
        // events at this point.
        answer = bridge.AskInstaller();
        bridge.Progress({2000 << 10, 2000 << 10, 1000});
        bridge.Finish();
    });
    EXPECT_EQ(dialog.exec(), 0);
    // Joined only after exec() has returned. Joining earlier would stop the event loop that the
    // worker's question depends on.
    worker.join();
    EXPECT_TRUE(answer);
    // Handles events still queued when exec() returned, before the final state is checked: 2000 KB
    // in 1000 ms, bar at 100.
    QApplication::processEvents();
    EXPECT_EQ(dialog.progressBar()->value(), 100);
    EXPECT_EQ(dialog.hintLabel()->text(), "2000 KB / 2000 KB @ 2000.0 KB/s");
}

}  // namespace
