// The shared document's model as the room drives it: who leads and who follows, what goes out
// when the user shares, pages or zooms, which cache paths the relay may make it show, and how a
// load finds a converted copy or asks for a conversion.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "proto/codec.h"
#include "relay/support/tempdir.h"
#include "roomclient/panels/document/documentmodel.h"
#include "roomclient/room/roomrouter.h"
#include "roomclient/room/roomsender.h"
#include "roomclient/room/roomsession.h"
#include "support/fakeroom.h"

namespace {

namespace fs = std::filesystem;
using namespace proto::to_client;

constexpr uint32_t kOwnId = 2;

// Replaces an existing file. The stream is a temporary that closes at the end of the statement, so
// the whole content is on disk when the function returns. Binary mode keeps the bytes as given.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The system lines the model asked the room for.
std::vector<std::string> Lines(const FakeRoom& room) {
    // The calls are read and not cleared, so an expectation lists each system line since the start
    // of the test, not just those since the last look.
    std::vector<std::string> lines;
    for (const FakeRoom::Call& c : room.calls)
        if (c.code == cmd::kSystemLine) lines.push_back(c.text);
    return lines;
}

// Runs the model without a viewer, a converter or a relay. The relay's records come in through the
// router, the viewer's commands through OnFlashCommand, and each callback appends to a vector that
// the tests compare.
class DocumentModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The closing slash is part of the path: the expected names are made by plain joining,
        // such as prog_ + "files/" + name.
        prog_ = dir_.path() + "/";
        fs::create_directories(prog_ + "files");
        fs::create_directories(prog_ + "cc");
        session_.SetOwnIds(kOwnId, 100);
        session_.Wire(router_);
        DocumentTools tools;
        // Answers with a number the test sets and notes the name it was asked about. 0 lets the
        // conversion go ahead.
        tools.check_app = [this](const std::string& name) {
            checked_.push_back(name);
            return missing_app_;
        };
        // The tips text has two places for a name; other keys return themselves, so "word_app"
        // appears in the notice as it is.
        tools.text = [](const char* key) {
            return std::string(key) == "cc_app_tips" ? std::string("need %s; install %s")
                                                     : std::string(key);
        };
        model_ = std::make_unique<DocumentModel>(session_, sender_, room_, prog_, tools);
        RouteDocumentRecords(router_, *model_);
        model_->on_movie = [this](const std::string& p) { movies_.push_back(p); };
        model_->on_move = [this](proto::DocViewKind k, int32_t v) { moves_.push_back({k, v}); };
        model_->on_share_look = [this](bool on) { looks_.push_back(on); };
        model_->on_notice = [this](const std::string& t) { notices_.push_back(t); };
        // Just notes the job. A test plays the converter by writing the destination file and then
        // calling OnConvertDone.
        model_->on_convert = [this](const ConvertJob& j) { jobs_.push_back(j); };
    }

    // Grants exactly the rights passed in, so a test has to name each one it relies on.
    void Login(uint32_t rights) {
        proto::LoginResult login;
        login.rights = rights;
        login.name = "Own";
        ASSERT_TRUE(router_.Dispatch(LoginResult::kType, proto::ToBytes(login)));
    }
    // The result of the dispatch is not checked here because some tests pass paths that the model
    // refuses; they look at the state instead.
    void ShareReady(const std::string& path) {
        proto::DocSharePath m;
        m.path = path;
        router_.Dispatch(DocShareStart::kType, proto::ToBytes(m));
    }
    void Sync(proto::DocViewKind kind, uint32_t value) {
        ASSERT_TRUE(
            router_.Dispatch(DocViewSync::kType, proto::ToBytes(proto::DocViewSync{kind, value})));
    }
    // A movie file in the cache folder, as the relay leaves one.
    std::string CacheFile(const std::string& name) {
        const std::string path = prog_ + "files/" + name;
        WriteText(path, "movie " + name);
        return path;
    }
    // What went out, decoded where it has a body.
    std::vector<FakeRoom::Sent> Sent() { return room_.TakeSent(); }

    // Declared first, so the directory outlives the session, the model and everything else that
    // uses it.
    TempDir dir_;
    std::string prog_;
    RoomRouter router_;
    RoomSession session_;
    FakeRoom room_;
    // Built from room_, which must come before it.
    RoomSender sender_{room_};
    std::unique_ptr<DocumentModel> model_;
    // What check_app returns: 0 for nothing missing, 1 to 4 for the program the notice names, -1
    // for a kind it does not know.
    int missing_app_ = 0;
    std::vector<std::string> checked_;
    std::vector<std::string> movies_;
    std::vector<std::pair<proto::DocViewKind, int32_t>> moves_;
    std::vector<bool> looks_;
    std::vector<std::string> notices_;
    std::vector<ConvertJob> jobs_;
};

// Without the teacher right, a share from the room makes this user a follower: the viewer shows
// the sharer's movie and takes each page and zoom from the room.
TEST_F(DocumentModelTest, AFollowerShowsTheSharedDocumentAndPagesWithTheSharer) {
    Login(proto::kRightSpeak);
    const std::string doc = CacheFile("0123456789ABCDEF0123456789ABCDEF01234567");
    ShareReady(doc);
    EXPECT_EQ(model_->State(), ViewerState::kFollowing);
    EXPECT_EQ(movies_, std::vector<std::string>{doc});
    EXPECT_TRUE(looks_.empty());

    Sync(proto::DocViewKind::kPage, 2);
    Sync(proto::DocViewKind::kZoom, 150);
    ASSERT_EQ(moves_.size(), 2u);
    EXPECT_EQ(moves_[0], std::make_pair(proto::DocViewKind::kPage, 2));
    EXPECT_EQ(moves_[1], std::make_pair(proto::DocViewKind::kZoom, 150));

    // A follower may not load a document of its own.
    EXPECT_FALSE(model_->MayLoad());
    EXPECT_EQ(Lines(room_), std::vector<std::string>{"kpc_msg_18"});

    ASSERT_TRUE(router_.Dispatch(DocShareStop::kType, {}));
    EXPECT_EQ(model_->State(), ViewerState::kBlank);
    // No blank.swf exists in this directory, yet it is passed to the viewer: the blank page does
    // not depend on the file being found, as a shared movie does.
    EXPECT_EQ(movies_.back(), prog_ + "cc/blank.swf");
    EXPECT_TRUE(model_->MoviePath().empty());
    // After the stop a late sync is still dispatched but moves nothing, because there is no share
    // left to follow.
    Sync(proto::DocViewKind::kPage, 3);
    EXPECT_EQ(moves_.size(), 2u);
    EXPECT_TRUE(Sent().empty());
}

// The path comes from another member through the relay, so it is checked before a file is opened.
// Whether it lies inside is judged by where it leads, not by how it is spelled.
TEST_F(DocumentModelTest, OnlyPathsInsideTheCacheFolderAreShown) {
    Login(proto::kRightSpeak);
    const std::string outside = dir_.path() + "/secret.swf";
    WriteText(outside, "x");
    // The link lies inside the folder but leads out of it, so comparing the beginning of the path
    // would not be enough. The target exists, which means the refusal is due to its place and not
    // to a missing file.
    fs::create_symlink(outside, prog_ + "files/link");
    const std::string refused[] = {
        outside,          prog_ + "files/../secret.swf", prog_ + "files",
        prog_ + "files/", prog_ + "files/link",          "/etc/passwd",
        "files/relative",
    };
    for (const std::string& path : refused) {
        ShareReady(path);
        EXPECT_EQ(model_->State(), ViewerState::kBlank) << path;
    }
    EXPECT_TRUE(movies_.empty());
    // Missing inside the folder: followed, but nothing new is shown.
    ShareReady(prog_ + "files/gone");
    EXPECT_EQ(model_->State(), ViewerState::kFollowing);
    EXPECT_TRUE(movies_.empty());
    const std::string doc = CacheFile("A");
    // The counterpart of "files/../secret.swf": a dot in the path is harmless when the result
    // stays in the folder.
    ShareReady(prog_ + "files/./A");
    EXPECT_EQ(movies_.size(), 1u);
}

TEST_F(DocumentModelTest, AnOwnDocumentIsSharedAndStopped) {
    Login(proto::kRightSpeak | proto::kRightDocument);
    // Nothing loaded: the button does nothing.
    model_->ToggleDocShare();
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(looks_.empty());

    const std::string swf = CacheFile("slides.swf");
    // Loading makes the user lead but sends nothing; the toggle after it sends the one start
    // record.
    model_->LoadDocument(swf);
    EXPECT_EQ(model_->State(), ViewerState::kLeading);
    model_->ToggleDocShare();
    std::vector<FakeRoom::Sent> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, proto::to_relay::DocShareStart::kType);
    proto::DocSharePath start;
    ASSERT_TRUE(Decode(sent[0].body, start));
    EXPECT_EQ(start.path, swf);
    EXPECT_TRUE(model_->Sharing());

    // The user's paging goes to the room; the sharer's own viewer leads and ignores the room.
    model_->OnFlashCommand("onPageChanged", "2");
    Sync(proto::DocViewKind::kPage, 5);
    EXPECT_TRUE(moves_.empty());
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, proto::to_relay::DocViewSync::kType);

    // Stopping also unloads the document: the viewer goes to the blank page, and the stop record
    // has an empty body.
    model_->ToggleDocShare();
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, proto::to_relay::DocShareStop::kType);
    EXPECT_TRUE(sent[0].body.empty());
    EXPECT_EQ(model_->State(), ViewerState::kBlank);
    EXPECT_EQ(movies_.back(), prog_ + "cc/blank.swf");
    EXPECT_EQ(looks_, (std::vector<bool>{true, false}));
}

// Loading and viewing are allowed without the right. The share attempt and the page turn send
// nothing, and the two leave one system line between them, so paging does not report on every
// turn.
TEST_F(DocumentModelTest, SharingNeedsTheDocumentRight) {
    Login(proto::kRightSpeak);
    model_->LoadDocument(CacheFile("a.swf"));
    model_->ToggleDocShare();
    model_->OnFlashCommand("onPageChanged", "2");
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Lines(room_), std::vector<std::string>{"kpc_msg_24"});
    EXPECT_FALSE(model_->Sharing());
}

TEST_F(DocumentModelTest, TheViewersCommandsBecomeViewSyncs) {
    Login(proto::kRightDocument);
    // Arguments are read as a leading number: blanks before it are skipped, text after it is
    // ignored and no number at all gives 0. A value too large stops at INT32_MAX, so 99999999999
    // becomes 2147483647. Command names must match exactly, including case and a trailing blank.
    struct Row {
        const char* command;
        const char* args;
        bool sends;
        proto::DocViewKind kind;
        int32_t value;
    } rows[] = {
        {"onPageChanged", "12", true, proto::DocViewKind::kPage, 12},
        {"onPageChanged", "abc", true, proto::DocViewKind::kPage, 0},
        {"onPageChanged", "  7 pages", true, proto::DocViewKind::kPage, 7},
        {"onZoomChanged", "-3", true, proto::DocViewKind::kZoom, -3},
        {"onZoomChanged", "99999999999", true, proto::DocViewKind::kZoom, INT32_MAX},
        {"OnPageChanged", "12", false, {}, 0},
        {"onPageChanged ", "12", false, {}, 0},
        {"onScroll", "1", false, {}, 0},
    };
    for (const Row& r : rows) {
        model_->OnFlashCommand(r.command, r.args);
        std::vector<FakeRoom::Sent> sent = Sent();
        ASSERT_EQ(sent.size(), r.sends ? 1u : 0u) << r.command << " " << r.args;
        if (!r.sends) continue;
        proto::DocViewSync m;
        ASSERT_TRUE(Decode(sent[0].body, m));
        EXPECT_EQ(m.kind, r.kind) << r.args;
        // The wire field is unsigned, so -3 travels as 4294967293 and has to be cast back before
        // comparing.
        EXPECT_EQ(static_cast<int32_t>(m.value), r.value) << r.args;
    }
}

TEST_F(DocumentModelTest, ATeacherLeadsTheRoomsShareAndItsStopClearsTheFlag) {
    Login(proto::kRightTeacher | proto::kRightDocument);
    // The share was started by the room and not by this user's button, yet the teacher leads it
    // and the sharing flag is set. Page 4 from the room is then ignored, as for any leader.
    ShareReady(CacheFile("B"));
    EXPECT_EQ(model_->State(), ViewerState::kLeading);
    EXPECT_TRUE(model_->Sharing());
    EXPECT_EQ(looks_, std::vector<bool>{true});
    Sync(proto::DocViewKind::kPage, 4);
    EXPECT_TRUE(moves_.empty());

    ASSERT_TRUE(router_.Dispatch(DocShareStop::kType, {}));
    EXPECT_FALSE(model_->Sharing());
    EXPECT_EQ(looks_, (std::vector<bool>{true, false}));
    // The next press stops nobody's share.
    model_->ToggleDocShare();
    EXPECT_TRUE(Sent().empty());
}

TEST_F(DocumentModelTest, TheSameDocumentIsConvertedOnceAndAnotherStopsTheShare) {
    Login(proto::kRightDocument);
    // Two dots in the name: just the last extension is replaced, so the movie becomes
    // report.v2.swf.
    const std::string source = dir_.path() + "/report.v2.odt";
    WriteText(source, std::string(30000, 'r'));
    // A fresh program directory: the folder for the movie is made before converting.
    fs::remove_all(prog_ + "files");

    ASSERT_TRUE(model_->MayLoad());
    model_->OnFileChosen(source);
    ASSERT_EQ(jobs_.size(), 1u);
    EXPECT_EQ(checked_, std::vector<std::string>{"report.v2.odt"});
    EXPECT_EQ(jobs_[0].source, source);
    EXPECT_EQ(jobs_[0].dest, prog_ + "files/report.v2.swf");
    EXPECT_TRUE(model_->Converting());
    EXPECT_TRUE(fs::is_directory(prog_ + "files"));
    // A second load waits for the first.
    EXPECT_FALSE(model_->MayLoad());
    EXPECT_EQ(Lines(room_), std::vector<std::string>{"kpc_msg_19"});

    // The movie has to be in place before success is reported, because the model loads it from the
    // destination at once.
    WriteText(jobs_[0].dest, "converted");
    model_->OnConvertDone(1);
    EXPECT_FALSE(model_->Converting());
    EXPECT_EQ(model_->State(), ViewerState::kLeading);
    EXPECT_EQ(movies_, std::vector<std::string>{jobs_[0].dest});
    model_->ToggleDocShare();
    // Takes the start record out of the queue, so the single record checked further down can be
    // the stop.
    ASSERT_EQ(Sent().size(), 1u);

    // The same content under another name: the converted copy, no conversion; the share of
    // the shown document stops first.
    const std::string renamed = dir_.path() + "/renamed.odt";
    // The content stays the same and the old path is gone, so the copy can be found by content
    // alone and not by the source's name.
    fs::rename(source, renamed);
    model_->OnFileChosen(renamed);
    EXPECT_EQ(jobs_.size(), 1u);
    std::vector<FakeRoom::Sent> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, proto::to_relay::DocShareStop::kType);
    EXPECT_EQ(movies_.back(), jobs_[0].dest);
    EXPECT_EQ(model_->State(), ViewerState::kLeading);

    // A changed movie is not reused.
    WriteText(jobs_[0].dest, "changed!!");
    model_->OnFileChosen(renamed);
    EXPECT_EQ(jobs_.size(), 2u);
}

TEST_F(DocumentModelTest, AFailedConversionKeepsWhatWasShownAndRecordsNothing) {
    Login(proto::kRightDocument);
    const std::string shown = CacheFile("old.swf");
    model_->LoadDocument(shown);
    const std::string source = dir_.path() + "/broken.pdf";
    WriteText(source, "not a pdf");
    model_->OnFileChosen(source);
    ASSERT_EQ(jobs_.size(), 1u);
    // 0 reports a failure. The notice appears, but the old movie stays loaded and is not passed to
    // the viewer a second time.
    model_->OnConvertDone(0);
    EXPECT_EQ(notices_, std::vector<std::string>{"kpc_msg_27"});
    EXPECT_EQ(model_->MoviePath(), shown);
    EXPECT_EQ(movies_.size(), 1u);
    // A result without a conversion under way is nobody's.
    model_->OnConvertDone(1);
    EXPECT_EQ(model_->MoviePath(), shown);
    // Nothing recorded: the same file converts again.
    model_->OnFileChosen(source);
    EXPECT_EQ(jobs_.size(), 2u);
}

TEST_F(DocumentModelTest, AMissingProgramIsNamedAndNothingIsConverted) {
    Login(proto::kRightDocument);
    const std::string source = dir_.path() + "/deck.pptx";
    WriteText(source, "p");
    // The file is the same in every row, so the program named follows from check_app's answer and
    // not from the extension. Both places in the text get the same name.
    const std::pair<int, const char*> rows[] = {
        {1, "need word_app; install word_app"},
        {2, "need excel_app; install excel_app"},
        {3, "need ppt_app; install ppt_app"},
        {4, "need pdf_app; install pdf_app"},
    };
    for (const auto& [result, text] : rows) {
        missing_app_ = result;
        model_->OnFileChosen(source);
        ASSERT_FALSE(notices_.empty());
        EXPECT_EQ(notices_.back(), text);
    }
    EXPECT_TRUE(jobs_.empty());
    EXPECT_FALSE(model_->Converting());
    // An unknown kind is still tried.
    missing_app_ = -1;
    model_->OnFileChosen(source);
    EXPECT_EQ(jobs_.size(), 1u);
}

// A folder in place of a file is reported like a missing one: existing is not enough, it must be a
// file. The state stays blank, so the user does not lead a document that is not there.
TEST_F(DocumentModelTest, AMissingMovieIsReportedNotShown) {
    Login(proto::kRightDocument);
    model_->LoadDocument(prog_ + "files/none.swf");
    model_->LoadDocument(prog_ + "files");
    EXPECT_EQ(Lines(room_), (std::vector<std::string>{"kpc_msg_57", "kpc_msg_57"}));
    EXPECT_EQ(model_->State(), ViewerState::kBlank);
    EXPECT_TRUE(movies_.empty());
}

TEST(DocumentText, UnescapeAndMovieNames) {
    // The doubled backslashes are one character each in the text. Backslash and n become CR LF,
    // backslash and 0 end the text and drop what follows, and any other backslash stays, including
    // one at the very end.
    const std::pair<const char*, const char*> texts[] = {
        {"a\\nb", "a\r\nb"},
        {"cut\\0here\\n", "cut "},
        {"back\\slash", "back\\slash"},
        {"end\\", "end\\"},
    };
    for (const auto& [in, out] : texts) EXPECT_EQ(UnescapeText(in), out) << in;
    // The extension is looked for in the file name alone: the dot in the folder "u.x" must not cut
    // the path, so "plain" becomes plain.swf. A name without an extension gets one added.
    const std::pair<const char*, const char*> names[] = {
        {"/home/u/a.b.doc", "/p/files/a.b.swf"},
        {"/home/u/noext", "/p/files/noext.swf"},
        {"/home/u.x/plain", "/p/files/plain.swf"},
        {"/home/u/pic.PNG", "/p/files/pic.swf"},
    };
    for (const auto& [in, out] : names) EXPECT_EQ(ConvertedMoviePath("/p/files", in), out) << in;
}

}  // namespace
