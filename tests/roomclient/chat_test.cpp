// The chat strip's widgets: Enter in the input box sends its text and faces and shows the echo
// in the history; Ctrl+Enter adds a line break; a line that cannot go keeps the input; the
// recipient box when the chosen member leaves; received faces find their pictures or a
// placeholder; the picker inserts the face that was clicked; links open only when allowed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/uipost.h"
#include "proto/codec.h"
#include "roomclient/controls/lxstatic.h"
#include "roomclient/controls/pictureex.h"
#include "roomclient/panels/chat/chatmodel.h"
#include "roomclient/panels/chat/chatpanel.h"
#include "roomclient/panels/chat/facedlg.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/room/roomrouter.h"
#include "roomclient/room/roomsender.h"
#include "roomclient/room/roomsession.h"
#include "roomclient/roommessages.h"
#include "roommodels/support/fakeroom.h"
#include "support/qt/qt_app.h"

namespace {

using namespace proto::to_client;

class ChatPanel : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        context_.program_dir = std::string(KATO_PROG_DIR) + "/";
        context_.skin_folder = std::string(KATO_PROG_DIR) + "/ui";
        context_.language = [] { return 2; };
        context_.text = [](const char* key) {
            return std::string(key) == "kpc_fmt_enter" ? std::string("%s entered")
                                                       : std::string(key);
        };
        session_.SetOwnIds(1, 100);
        session_.Wire(router_);
        model_ = std::make_unique<ChatModel>(session_, sender_, link_, context_);
        model_->Register(router_);
        proto::LoginResult login;
        login.rights = proto::kRightChat;
        router_.Dispatch(LoginResult::kType, proto::ToBytes(login));
        panel_ = std::make_unique<CChatDlg>(nullptr, *model_, context_);
        panel_->resize(900, 200);
        panel_->open_url = [this](const QString& href) { opened_.push_back(href.toStdString()); };
    }
    void TearDown() override {
        panel_.reset();
        model_.reset();
    }
    void Key(QWidget& w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(&w, &press);
    }
    void Pump() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }

    RoomContext context_;
    RoomRouter router_;
    RoomSession session_;
    FakeRoom link_;
    RoomSender sender_{link_};
    std::unique_ptr<ChatModel> model_;
    std::unique_ptr<CChatDlg> panel_;
    std::vector<std::string> opened_;
};

TEST_F(ChatPanel, EnterSendsTheInputWithItsFacesAndEchoesIt) {
    CRichEditCtrlEx& input = panel_->Input();
    input.insertPlainText("hello ");
    input.InsertFace(34, false);
    Key(input, Qt::Key_Return, Qt::ControlModifier);  // a line break at the end, nothing sent
    EXPECT_TRUE(link_.TakeSent().empty());
    input.insertPlainText("x");
    Key(input, Qt::Key_Return);

    const auto sent = link_.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    proto::ChatMessage m;
    ASSERT_TRUE(proto::Decode(sent[0].body, m));
    EXPECT_EQ(m.text, std::string("hello \x01\x00\x22\x00\x00\x00\r\nx", 15));
    EXPECT_EQ(m.target, proto::kChatEverybody);
    EXPECT_GT(m.height, 0);
    EXPECT_TRUE(input.toPlainText().isEmpty());

    // The echo: the header, then the text with the face found again by its number.
    const QString shown = panel_->History().toPlainText();
    EXPECT_TRUE(shown.contains("hello")) << shown.toStdString();
    const std::vector<FaceObject> faces = panel_->History().FaceObjects();
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0].face, 34);
}

TEST_F(ChatPanel, ReceivedFacesOutsideThePicturesShowAPlaceholder) {
    proto::ChatMessage m;
    m.text = std::string(
        "a\x01\x00\x59\x00\x00\x00"
        "b\x01\x00\xFF\x00\x00\x00",
        14);
    router_.Dispatch(ChatReceive::kType, proto::ToBytes(m));
    const std::vector<FaceObject> faces = panel_->History().FaceObjects();
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[0].face, 89);
    EXPECT_EQ(faces[1].face, kNoFacePicture);
    EXPECT_TRUE(panel_->History().toPlainText().contains("b"));
}

TEST_F(ChatPanel, RecipientBoxFollowsTheMembers) {
    proto::MemberInfo info{};
    info.user_id = 5;
    std::snprintf(info.name, sizeof info.name, "Ann");
    router_.Dispatch(UserEnter::kType, proto::ToBytes(info));
    QComboBox& box = panel_->RecipientBox();
    ASSERT_EQ(box.count(), 2);
    box.setCurrentIndex(1);
    panel_->PrivateBox().setChecked(true);
    panel_->Input().insertPlainText("psst");
    panel_->SendChatMessage();
    proto::ChatMessage m;
    const auto sent = link_.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(proto::Decode(sent[0].body, m));
    EXPECT_EQ(m.target, 5u);
    EXPECT_EQ(m.private_flag, 1);
    // The system news box shows the entry line.
    EXPECT_TRUE(panel_->News().toPlainText().contains("Ann"));
}

// The one record sent since the last call.
proto::ChatMessage TakeOne(FakeRoom& link) {
    const auto sent = link.TakeSent();
    EXPECT_EQ(sent.size(), 1u);
    proto::ChatMessage m;
    if (sent.size() == 1) {
        EXPECT_TRUE(proto::Decode(sent[0].body, m));
    }
    return m;
}

TEST_F(ChatPanel, NoSendBufferAndARefusedSendKeepTheInput) {
    struct Row {
        const char* name;
        bool buffers, link_up;
        bool system_line;  // "kpc_msg_6"
    } rows[] = {
        {"no send buffer", false, true, true},
        {"refused by the link", true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        panel_->Input().clear();
        panel_->News().clear();
        panel_->History().clear();
        link_.buffers = row.buffers;
        link_.link_up = row.link_up;
        panel_->Input().insertPlainText("hello");
        Key(panel_->Input(), Qt::Key_Return);
        EXPECT_TRUE(link_.TakeSent().empty());
        EXPECT_EQ(panel_->Input().toPlainText(), "hello");
        EXPECT_TRUE(panel_->History().toPlainText().isEmpty());
        EXPECT_EQ(panel_->News().toPlainText().contains("kpc_msg_6"), row.system_line)
            << panel_->News().toPlainText().toStdString();
        // Once the link takes it, the same input goes.
        link_.buffers = true;
        link_.link_up = true;
        Key(panel_->Input(), Qt::Key_Return);
        EXPECT_EQ(TakeOne(link_).text, "hello");
        EXPECT_TRUE(panel_->Input().toPlainText().isEmpty());
    }
}

// The chosen member leaves: the box shows no entry, and until the user chooses again a private
// line is refused (the input stays) and a public one goes to everybody; coming back chooses
// nothing; losing the room chooses everybody.
TEST_F(ChatPanel, ADepartedRecipientLeavesNoEntryChosen) {
    auto member = [this](uint16_t type, uint32_t id, const char* name) {
        proto::MemberInfo info{};
        info.user_id = id;
        std::snprintf(info.name, sizeof info.name, "%s", name);
        router_.Dispatch(type, proto::ToBytes(info));
    };
    auto leave = [this](uint32_t id) {
        router_.Dispatch(UserLeave::kType, proto::ToBytes(proto::UserLeave{id, 0}));
    };
    CRichEditCtrlEx& input = panel_->Input();
    auto enter = [&](const char* text) {
        input.clear();
        input.insertPlainText(text);
        Key(input, Qt::Key_Return);
    };
    auto refused = [&](const char* when) {
        SCOPED_TRACE(when);
        panel_->News().clear();
        panel_->History().clear();
        panel_->PrivateBox().setChecked(true);
        enter("psst");
        EXPECT_TRUE(link_.TakeSent().empty());
        EXPECT_EQ(input.toPlainText(), "psst");
        EXPECT_TRUE(panel_->History().toPlainText().isEmpty());
        EXPECT_TRUE(panel_->News().toPlainText().contains("kpc_chat_gone"));
    };
    QComboBox& box = panel_->RecipientBox();
    member(UserEnter::kType, 6, "Bob");
    member(UserEnter::kType, 5, "Ann");
    ASSERT_EQ(box.count(), 3);
    box.setCurrentIndex(2);
    leave(6);  // another member: the box stays on Ann
    EXPECT_EQ(box.currentIndex(), 1);
    EXPECT_EQ(box.currentText(), "Ann");

    leave(5);
    EXPECT_EQ(box.count(), 1);
    EXPECT_EQ(box.currentIndex(), -1);
    refused("after leaving");
    panel_->PrivateBox().setChecked(false);
    enter("all");
    proto::ChatMessage m = TakeOne(link_);
    EXPECT_EQ(m.target, proto::kChatEverybody);
    EXPECT_EQ(m.private_flag, 0);
    EXPECT_TRUE(input.toPlainText().isEmpty());
    EXPECT_EQ(box.currentIndex(), -1);

    member(UserEnter::kType, 5, "Ann");
    EXPECT_EQ(box.count(), 2);
    EXPECT_EQ(box.currentIndex(), -1);
    refused("after coming back");

    box.setCurrentIndex(1);
    enter("psst");
    m = TakeOne(link_);
    EXPECT_EQ(m.target, 5u);
    EXPECT_EQ(m.private_flag, 1);

    // The link is lost: everybody alone and chosen; Ann coming back after the login again
    // does not choose her, and a line with the box checked goes to everybody.
    leave(5);
    EXPECT_EQ(box.currentIndex(), -1);
    session_.LeaveRoom();
    EXPECT_EQ(box.count(), 1);
    EXPECT_EQ(box.currentIndex(), 0);
    proto::LoginResult login;
    login.rights = proto::kRightChat;
    router_.Dispatch(LoginResult::kType, proto::ToBytes(login));
    member(UserEnter::kType, 5, "Ann");
    EXPECT_EQ(box.currentIndex(), 0);
    enter("all again");
    m = TakeOne(link_);
    EXPECT_EQ(m.target, proto::kChatEverybody);
    EXPECT_EQ(m.private_flag, 0);
}

TEST_F(ChatPanel, PickerInsertsTheClickedFace) {
    panel_->show();
    panel_->ToggleFacePicker();
    CFaceDlg* picker = panel_->FacePicker();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(picker->isVisible());
    EXPECT_EQ(picker->CellCount(), 90);
    EXPECT_EQ(picker->size(), QSize(451, 181));
    EXPECT_TRUE(picker->Cell(34)->IsReady());
    EXPECT_FALSE(picker->Cell(34)->TimerRunning());  // first frame only

    // Row 2, column 4.
    PostToUi(picker, WM_PICTURE_CLICKED, reinterpret_cast<intptr_t>(picker->Cell(34)),
             CFaceDlg::kFirstCellId + 34);
    Pump();
    EXPECT_FALSE(picker->isVisible());
    const std::vector<FaceObject> faces = panel_->Input().FaceObjects();
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0].face, 34);

    // Twice the button: open, then closed.
    panel_->ToggleFacePicker();
    EXPECT_TRUE(picker->isVisible());
    panel_->ToggleFacePicker();
    EXPECT_FALSE(picker->isVisible());
}

TEST_F(ChatPanel, LinksOpenByTheirSchemeAndBox) {
    struct Row {
        CRichEditCtrlEx* box;
        const char* href;
        bool opens;
    } rows[] = {
        {&panel_->History(), "http://example.org", true},
        {&panel_->History(), "file:///etc/passwd", false},
        {&panel_->News(), "mailto:a@example.org", true},
        {&panel_->History(), "ftp://example.org", false},
        {&panel_->Input(), "ftp://example.org", true},
    };
    for (const Row& row : rows) {
        opened_.clear();
        row.box->on_link(row.href);
        EXPECT_EQ(opened_.size(), row.opens ? 1u : 0u) << row.href;
    }
}

}  // namespace
