// The help button and the about window with and without the addresses a deployment sets: with
// none, help says so in a message and the about window's logo is no link; nothing opens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <fstream>
#include <sstream>

#include "common/phrasebank.h"
#include "dirclient/forms/main/tpvmainfrm.h"
#include "dirclient/forms/smalldlg/smalldialogs.h"
#include "support/links/progdir.h"
#include "support/qt/qt_app.h"
#include "support/qt/urlcatcher.h"

using namespace dirclient;

namespace {

// Reads in binary so the bytes are copied unchanged. A file that can't be opened gives an empty
// string, not an error.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// sendEvent delivers before it returns, so the event can live on the stack and the caller can
// check the widget straight away. A release has to be a real QMouseEvent, because Qt casts events
// of that type to it.
void Send(QWidget* w, QEvent::Type type) {
    if (type == QEvent::MouseButtonRelease) {
        QMouseEvent e(type, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    } else {
        QEvent e(type);
        QApplication::sendEvent(w, &e);
    }
}

class HelpAbout : public ::testing::Test {
protected:
    // The application must exist before any widget is built. The texts are needed twice: texts_
    // goes straight to TaboutFrm, while TpvMainFrm is given only the directory, where the copy
    // lies.
    void SetUp() override {
        TestApp();
        texts_ = load_lang(KATO_SOURCE_DIR "/assets/pvim.txt");
        dir_.WriteFile("pvim.txt", ReadText(KATO_SOURCE_DIR "/assets/pvim.txt"));
    }
    void TearDown() override { free_lang(texts_); }

    LanguageFile* texts_ = nullptr;
    TempProgramDir dir_;
    UrlCatcher catcher_;
};

TEST_F(HelpAbout, AboutLogoIsALinkOnlyToAWebHomePage) {
    struct Case {
        const char* home_page;
        bool link;
        const char* caption;
    };
    // The ftp row shows that a non-empty address isn't enough: it must give the same plain caption
    // as the empty one.
    const Case cases[] = {
        {"", false, "Plovane Meeting"},
        {"ftp://files.test/", false, "Plovane Meeting"},
        {"https://home.test/pv", true, "Visit the home page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home_page);
        // One catcher serves all rows, so each starts empty and the comparison below sees only its
        // own click.
        catcher_.urls.clear();
        TaboutFrm frm(c.home_page, texts_, 2, nullptr);
        QLabel* logo = frm.lab_logo();
        EXPECT_EQ(frm.has_link(), c.link);
        EXPECT_EQ(logo->text().toStdString(), c.caption);
        EXPECT_EQ(logo->cursor().shape(), c.link ? Qt::PointingHandCursor : Qt::ArrowCursor);
        Send(logo, QEvent::Enter);
        EXPECT_EQ(logo->font().underline(), c.link);
        Send(logo, QEvent::Leave);
        EXPECT_FALSE(logo->font().underline());
        // The release alone must act as the click; no press is sent before it.
        Send(logo, QEvent::MouseButtonRelease);
        EXPECT_EQ(catcher_.urls,
                  c.link ? std::vector<std::string>{c.home_page} : std::vector<std::string>{});
    }
}

TEST_F(HelpAbout, MainWindowFollowsTheSettingsFile) {
    dir_.WriteFile("pv_meeting.txt", "[set]\nlanguage=2\n");
    TpvMainFrm frm(dir_.path());
    frm.SetQuietMessages(true);
    std::vector<bool> links;
    frm.on_dialog_shown = [&](QDialog& d) {
        auto* about = qobject_cast<TaboutFrm*>(&d);
        ASSERT_TRUE(about);
        // Noted per about window shown, so the final comparison checks both the order and that
        // each ShowAbout call showed exactly one.
        links.push_back(about->has_link());
        d.accept();
    };

    // Nothing set: a message, and an about window without a link.
    frm.imgx_helpClick();
    EXPECT_EQ(frm.last_message(), "No help page address has been set.");
    frm.ShowAbout();
    EXPECT_TRUE(catcher_.urls.empty());

    // Both set: help opens its page without a message; the about logo links to the home page.
    dir_.WriteFile("pv_meeting.txt",
                   "[set]\nlanguage=2\nhelp_page=https://help.test/pv\n"
                   "home_page=https://home.test/\n");
    // The same window is still open, so this passes only if the rewritten settings take effect
    // without a restart.
    frm.imgx_helpClick();
    EXPECT_EQ(catcher_.urls, std::vector<std::string>{"https://help.test/pv"});
    frm.ShowAbout();
    EXPECT_EQ(links, (std::vector<bool>{false, true}));
}

}  // namespace
