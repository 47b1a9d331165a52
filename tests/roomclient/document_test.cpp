// The document page, its bar and the conversion window together over one model: a document
// opened through the bar is converted once and shown, shared and paged; a shared one is
// followed; a conversion that fails says so; the conversion window cannot be closed meanwhile.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/swfmovie.h"
#include "proto/codec.h"
#include "relay/support/tempdir.h"
#include "roomclient/controls/pictureex.h"
#include "roomclient/controls/swfviewer.h"
#include "roomclient/panels/document/convertdlg.h"
#include "roomclient/panels/document/ctlppt.h"
#include "roomclient/panels/document/documentmodel.h"
#include "roomclient/panels/document/documentpanel.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/room/roomrouter.h"
#include "roomclient/room/roomsender.h"
#include "roomclient/room/roomsession.h"
#include "roomclient/roomsettings.h"
#include "roomclient/skin/imagecache.h"
#include "roommodels/support/fakeroom.h"
#include "support/qt/qt_app.h"

namespace {

namespace fs = std::filesystem;
using namespace proto::to_client;

// The shipped program folder, read for the skin and two template files; what the tests write goes
// to prog_ instead.
const std::string kProg = std::string(KATO_PROG_DIR) + "/";

// Builds a movie with one plain page of 40 by 60 pixels per colour, so the number of colours is
// the page count the viewer should report.
std::vector<uint8_t> ColourMovie(const std::vector<uint32_t>& colours) {
    std::vector<SwfPagePicture> pages;
    for (uint32_t c : colours) {
        std::vector<uint32_t> px(40 * 60, c);
        SwfPagePicture page;
        EXPECT_TRUE(EncodeSwfPage(px.data(), 40, 60, 40, 400, 600, &page));
        pages.push_back(std::move(page));
    }
    return BuildSwfMovie(pages);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs the event loop until done() or a generous limit (a hung conversion fails the test
// rather than hanging it).
template <class F>
bool WaitUntil(F done) {
    // The end of a conversion reaches the bar through the event loop, so sleeping alone would
    // never see it. The final done() call counts a condition that became true just as the limit
    // ran out.
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class DocumentPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // prog_ ends in a slash because paths are made by plain joining. It stands in for the
        // program folder, so converted movies land in a temporary place.
        prog_ = dir_.path() + "/";
        fs::create_directories(prog_ + "files");
        fs::create_directories(prog_ + "cc");
        for (const char* f : {"cc/blank.swf", "cc/ani.gif"}) fs::copy_file(kProg + f, prog_ + f);
        ASSERT_GT(cache_.Load(kProg + "ui"), 0);
        context_.program_dir = prog_;
        context_.skin_folder = kProg + "ui";
        context_.colours = &colours_;
        context_.settings = &settings_;
        context_.pictures = &cache_;
        // Text keys come back untranslated, which lets the tests compare with names such as
        // kpc_msg_20 whatever the language.
        context_.text = [](const char* key) { return std::string(key); };
        context_.language = [] { return 2; };

        session_.SetOwnIds(2, 100);
        session_.Wire(router_);
        DocumentTools tools;
        tools.text = context_.text;
        // 0 means no program is missing, so documents are accepted on machines without an office
        // suite.
        tools.check_app = [](const std::string&) { return 0; };
        model_ = std::make_unique<DocumentModel>(session_, sender_, room_, prog_, tools);
        RouteDocumentRecords(router_, *model_);
        // Viewer and bar share one model: what the bar opens appears in the viewer, and the router
        // brings the room's records to the same model.
        viewer_ = std::make_unique<Cpptdlg>(nullptr, *model_, context_);
        bar_ = std::make_unique<CCtlppt>(nullptr, *model_, context_);
        viewer_->resize(300, 300);
        bar_->resize(600, 30);
        // These hooks take the place of the file dialog and the message box, which would otherwise
        // wait for a user. They record what was asked and answer with picked_.
        bar_->pick_file = [this](const std::string& title, const std::string& filter) {
            picks_.push_back(title + "|" + filter);
            return picked_;
        };
        bar_->show_box = [this](const std::string& caption, const std::string& text) {
            boxes_.push_back(caption + "|" + text);
        };
        // Runs on the bar's worker thread. It waits if hold_ is set, then either returns 0 without
        // writing or writes a two-page movie and returns 1. hold_ and fail_ must be set before the
        // command that starts it, and one promise serves one conversion because get_future may be
        // called just once.
        bar_->converter = [this](const std::string& cc, const std::string& source,
                                 const std::string& dest, int in_background) {
            ++conversions_;
            last_cc_ = cc + "|" + std::to_string(in_background);
            if (hold_) hold_->get_future().wait();
            if (fail_) return 0;
            WriteFile(dest, ColourMovie({0xffff0000, 0xff00ff00}));
            (void)source;
            return 1;
        };
    }
    // The bar goes first because its destructor joins the worker, which still uses members
    // declared after bar_, such as hold_ and conversions_. Left to the normal order, those would
    // be destroyed before the bar. A held conversion must be released before this point, or the
    // join would wait forever.
    void TearDown() override {
        bar_.reset();
        viewer_.reset();
    }

    // Sends the login through the router as a real record, so the session learns the rights the
    // way it would from the room.
    void Login(uint32_t rights) {
        proto::LoginResult login;
        login.rights = rights;
        login.name = "Own";
        ASSERT_TRUE(router_.Dispatch(LoginResult::kType, proto::ToBytes(login)));
    }
    void Key(QWidget* w, int key) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    int ShareButtonState() { return bar_->Buttons().buttons.at(CCtlppt::kShareSlot).state; }

    // Declared first so that the application exists before the members below are built.
    QApplication& app_ = TestApp();
    TempDir dir_;
    std::string prog_;
    ImageCache cache_;
    ColourSettings colours_;
    UserSettings settings_;
    RoomContext context_;
    RoomRouter router_;
    RoomSession session_;
    FakeRoom room_;
    // Built on room_, which therefore has to be declared above it. Likewise model_ stands before
    // the two widgets that use it.
    RoomSender sender_{room_};
    std::unique_ptr<DocumentModel> model_;
    std::unique_ptr<Cpptdlg> viewer_;
    std::unique_ptr<CCtlppt> bar_;

    std::string picked_;
    std::vector<std::string> picks_;
    std::vector<std::string> boxes_;
    // Raised on the worker thread and read by the test, hence atomic. last_cc_ is a plain string
    // and is read only once the conversion has ended.
    std::atomic<int> conversions_{0};
    std::string last_cc_;
    std::atomic<bool> fail_{false};
    std::unique_ptr<std::promise<void>> hold_;
};

TEST_F(DocumentPanelTest, AnOpenedDocumentIsConvertedOnceSharedAndPaged) {
    Login(proto::kRightDocument | proto::kRightSpeak);
    // This setting arrives at the converter as its last argument, seen below as the 0 in "cc|0".
    settings_.cc_inback = false;
    picked_ = dir_.path() + "/lecture.pdf";
    WriteFile(picked_, std::vector<uint8_t>(30000, 'p'));

    bar_->OnCommand(CCtlppt::kOpenDocumentId);
    ASSERT_EQ(picks_, std::vector<std::string>{"kpc_msg_20|kpc_msg_21"});
    // OnCommand returns while the conversion is still running; the window disappears once the
    // result has been handled in the event loop.
    ASSERT_NE(bar_->Conversion(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return bar_->Conversion() == nullptr; }));
    EXPECT_EQ(conversions_.load(), 1);
    EXPECT_EQ(last_cc_, prog_ + "cc|0");
    EXPECT_TRUE(boxes_.empty());

    // The movie takes the document's name with its extension replaced by .swf.
    const std::string movie = prog_ + "files/lecture.swf";
    CShockwaveflash1& flash = viewer_->Flash();
    EXPECT_EQ(flash.Movie(), movie);
    EXPECT_FALSE(flash.Unreadable());
    EXPECT_EQ(flash.View().page_count(), 2);
    EXPECT_EQ(model_->State(), ViewerState::kLeading);

    bar_->OnCommand(CCtlppt::kShareId);
    EXPECT_EQ(ShareButtonState(), 1);
    // TakeSent also empties the record, so each later count covers just the step before it.
    std::vector<FakeRoom::Sent> sent = room_.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, proto::to_relay::DocShareStart::kType);

    // Paging from the first page to the second tells the room page 2.
    Key(&flash, Qt::Key_PageDown);
    sent = room_.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    proto::DocViewSync sync;
    ASSERT_TRUE(Decode(sent[0].body, sync));
    EXPECT_EQ(sync.kind, proto::DocViewKind::kPage);
    EXPECT_EQ(sync.value, 2u);

    // The same document again: the converted copy, and the share of the old one stops first.
    bar_->OnCommand(CCtlppt::kOpenDocumentId);
    EXPECT_EQ(bar_->Conversion(), nullptr);
    EXPECT_EQ(conversions_.load(), 1);
    sent = room_.TakeSent();
    // One message and no new start: opening the document again does not share it by itself.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, proto::to_relay::DocShareStop::kType);
    EXPECT_EQ(ShareButtonState(), 0);
    EXPECT_EQ(flash.Movie(), movie);
    // The viewer was on page 2, so page 1 shows that the movie was loaded afresh.
    EXPECT_EQ(flash.View().page(), 1);
}

TEST_F(DocumentPanelTest, ASharedDocumentIsFollowedWithoutEchoingTheRoomsMoves) {
    // The rights to lead are granted, so the refusal further down comes from following and not
    // from a missing right.
    Login(proto::kRightDocument | proto::kRightSpeak);
    // The name has no .swf extension, and the viewer still has to read the file as a movie.
    const std::string cached = prog_ + "files/0123456789ABCDEF0123456789ABCDEF01234567";
    WriteFile(cached, ColourMovie({0xffff0000, 0xff00ff00, 0xff0000ff}));
    proto::DocSharePath ready;
    ready.path = cached;
    // DocShareStart here is the record sent to the client. The ones the client sends are written
    // with to_relay in front, as the two directions use the same names.
    ASSERT_TRUE(router_.Dispatch(DocShareStart::kType, proto::ToBytes(ready)));
    CShockwaveflash1& flash = viewer_->Flash();
    EXPECT_EQ(flash.Movie(), cached);
    EXPECT_EQ(model_->State(), ViewerState::kFollowing);

    ASSERT_TRUE(router_.Dispatch(DocViewSync::kType,
                                 proto::ToBytes(proto::DocViewSync{proto::DocViewKind::kPage, 3})));
    ASSERT_TRUE(router_.Dispatch(
        DocViewSync::kType, proto::ToBytes(proto::DocViewSync{proto::DocViewKind::kZoom, 150})));
    // Page numbers count from 1, so 3 is the last page of this movie.
    EXPECT_EQ(flash.View().page(), 3);
    EXPECT_EQ(flash.View().zoom(), 150);
    EXPECT_TRUE(room_.TakeSent().empty());

    // Opening a document of one's own is refused while following.
    bar_->OnCommand(CCtlppt::kOpenPictureId);
    // The refusal comes before the file dialog is asked for.
    EXPECT_TRUE(picks_.empty());

    ASSERT_TRUE(router_.Dispatch(DocShareStop::kType, {}));
    EXPECT_EQ(flash.Movie(), prog_ + "cc/blank.swf");
    // The blank movie loads properly and has no pages, so a count of 0 is not a sign of an error
    // here.
    EXPECT_FALSE(flash.Unreadable());
    EXPECT_EQ(flash.View().page_count(), 0);
}

TEST_F(DocumentPanelTest, TheConversionWindowStaysUntilTheConverterEndsAndAFailureSaysSo) {
    Login(proto::kRightDocument);
    picked_ = dir_.path() + "/photo.png";
    WriteFile(picked_, std::vector<uint8_t>(100, 1));
    // Both are set before the command, since the worker reads them as soon as it starts. The
    // promise keeps the conversion unfinished while the window is tested.
    fail_ = true;
    hold_ = std::make_unique<std::promise<void>>();

    bar_->OnCommand(CCtlppt::kOpenPictureId);
    CConvertDlg* dlg = bar_->Conversion();
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->Picture().ToolTipText(), "kpc_msg_14");
    // Neither closing nor Escape ends it, and a second load waits.
    EXPECT_FALSE(dlg->close());
    Key(dlg, Qt::Key_Escape);
    EXPECT_TRUE(dlg->isVisible());
    bar_->OnCommand(CCtlppt::kOpenDocumentId);
    // The one pick belongs to the first command; the second was stopped before its dialog and
    // answered with a line of text.
    EXPECT_EQ(picks_.size(), 1u);
    ASSERT_FALSE(room_.calls.empty());
    EXPECT_EQ(room_.calls.back().code, cmd::kSystemLine);
    EXPECT_EQ(room_.calls.back().text, "kpc_msg_19");

    // Lets the worker go on to its failure. Without this the wait below would run to its limit.
    hold_->set_value();
    ASSERT_TRUE(WaitUntil([&] { return bar_->Conversion() == nullptr; }));
    EXPECT_EQ(boxes_, std::vector<std::string>{"kpc_msg_1|kpc_msg_27"});
    EXPECT_EQ(model_->State(), ViewerState::kBlank);
    // A failed conversion must leave no movie, or the next opening would take it for the converted
    // copy.
    EXPECT_FALSE(fs::exists(prog_ + "files/photo.swf"));
}

TEST_F(DocumentPanelTest, TheBarWaitsForARunningConversionWhenItGoes) {
    Login(proto::kRightDocument);
    picked_ = dir_.path() + "/notes.odt";
    WriteFile(picked_, std::vector<uint8_t>(100, 2));
    hold_ = std::make_unique<std::promise<void>>();
    bar_->OnCommand(CCtlppt::kOpenDocumentId);
    ASSERT_NE(bar_->Conversion(), nullptr);
    // The reset below blocks this thread until the worker ends, so another thread has to release
    // it. It works whether the promise is set before or after the worker begins to wait.
    std::thread release([this] { hold_->set_value(); });
    bar_.reset();  // joins the worker; its result reaches nobody
    release.join();
    // Handles events still queued for the bar, which must not reach the destroyed object.
    QApplication::processEvents();
    EXPECT_EQ(conversions_.load(), 1);
    // The model was told of the start but not of the end, because the bar that would have reported
    // it is gone.
    EXPECT_TRUE(model_->Converting());
}

}  // namespace
