// The whole system on one machine, from the directory login to a room with two members: one
// description of the organisation seeds the testbed directory server and the testbed room
// server; the teacher logs in to the directory and enters the meeting (its password checked,
// the launch text built as the meeting tree does), which opens this process's room window; the
// student logs in with pv_meeting's windows (played by the testbed's driver) and enters the
// meeting from its tree, and pv_meeting starts katopc. Each member has its own relay service on
// sinks of a private PulseAudio daemon. Checked at the far side: the chat line, the drawn
// operation, the shared document's pages, the student's request to speak (his status bar's
// button clicked through the X server) seen as a raised hand in the teacher's member list and
// answered there, the decoded test-pattern video and the heard speech.
// With KATO_STORY_DIR set (scripts/demo) a picture of each window is saved there at each stage.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPdfWriter>
#include <QScreen>
#include <QWindow>
#include <QTreeWidget>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/md5.h"
#include "common/phrasebank.h"
#include "dirclient/core/dirservice.h"
#include "dirclient/forms/meeting/meetentrymodel.h"
#include "platform/process.h"
#include "relay/support/voicefakes.h"
#include "roomclient/capture/patternsource.h"
#include "roomclient/controlid.h"
#include "roomclient/controls/listctrlex.h"
#include "roomclient/controls/swfviewer.h"
#include "roomclient/panels/chat/chatpanel.h"
#include "roomclient/panels/document/ctlppt.h"
#include "roomclient/panels/document/documentpanel.h"
#include "roomclient/panels/memberlist/memberlistpanel.h"
#include "roomclient/panels/status/statuspanel.h"
#include "roomclient/panels/video/videopanel.h"
#include "roomclient/panels/whiteboard/ctlboard.h"
#include "roomclient/panels/whiteboard/whiteboardpanel.h"
#include "roomclient/room/callback.h"
#include "support/pulsedaemon.h"
#include "support/roomrig.h"
#include "support/soundprobe.h"
#include "testbed/dirserver/launcher.h"

namespace {

using namespace dirclient;

// The organisation, once: its people (directory login and room rights) and its meeting (the
// meeting id is the room id; the room's key is the meeting password's digest).
struct Person {
    uint32_t id;
    const char* login;
    const char* password;
    const char* name;
    uint32_t rights;
};
constexpr Person kTeacher{1, "one", "teach1", "Teacher One", 95};
// The student may not speak until the teacher lets him.
constexpr Person kStudent{2, "two", "learn2", "Student Two", 90};
constexpr uint32_t kMeeting = 100;
constexpr char kMeetingPassword[] = "m33t";

std::string DirectorySeed() {
    std::string seed =
        "codepage 1252\n"
        "company 1 name=\"Riverside School\"\n"
        "depart 10 company=1 name=\"Class 4\"\n";
    for (const Person& p : {kTeacher, kStudent})
        seed += "user " + std::to_string(p.id) + " company=1 depart=10 name=" + p.login +
                " password=" + p.password + " display=\"" + p.name + "\"\n";
    seed += "meeting " + std::to_string(kMeeting) + " company=1 name=\"Lesson\" password=" +
            kMeetingPassword + " host=1 members=1,2\n";
    return seed;
}

std::string RoomConfig() {
    uint8_t key[kMd5DigestSize];
    Md5Digest(kMeetingPassword, sizeof kMeetingPassword - 1, key);
    char hex[2 * kMd5DigestSize + 1];
    for (size_t i = 0; i < kMd5DigestSize; ++i) std::snprintf(hex + 2 * i, 3, "%02X", key[i]);
    // Teacher control on: the student's window shows the page the teacher shows.
    std::string config = "room " + std::to_string(kMeeting) + " flags=4 key=" + hex + "\n";
    for (const Person& p : {kTeacher, kStudent})
        config += "user " + std::to_string(p.id) + " rights=" + std::to_string(p.rights) +
                  " room=" + std::to_string(kMeeting) + " name=" + p.name + "\n";
    return config;
}

// A directory login as the directory client's window makes it, its notices collected.
class DirectoryUser {
public:
    DirectoryUser() : service_([this](const DirNotice& n) {
          std::lock_guard<std::mutex> lock(mu_);
          notices_.push_back(n);
          changed_.notify_all();
      }) {}
    ~DirectoryUser() { service_.session().CloseLink(); }

    // Logs in and waits for the lists; empty on success, else what went wrong.
    std::string LogIn(const std::string& address, const Person& person) {
        if (!service_.session().StartSessionTo(address)) return "no session";
        service_.SetLoginWindowOpen(true);
        LoginInfo info;
        info.user_name = person.login;
        info.password = person.password;
        if (!service_.SendDirLogin(info)) return "login not sent";
        if (!WaitFor(WM_LOGIN_RESULT, proto::kDirLoginOk)) return "login refused";
        service_.SetLoginWindowOpen(false);
        if (!WaitFor(WM_MEETING_EVENT, kListComplete)) return "no meeting list";
        return {};
    }

    // Enters the meeting from the meeting list, the password typed into the prompt; the launch
    // text the room client is started with, empty when the entry failed.
    std::string EnterMeeting(uint32_t meeting_id, const std::string& password) {
        std::string launch_text;
        MeetEntryModel::Inputs in;
        // The node here is the meeting's id: this list has no tree.
        in.find = [this](NodeId node, MeetingRecord* out) {
            auto lock = service_.lists().meetings.Lock();
            for (const auto& r : service_.lists().meetings.records())
                if (r->id == node) {
                    *out = *r;
                    return true;
                }
            return false;
        };
        in.ask_password = [&] { return std::optional<std::string>(password); };
        in.to_wire = [this](const std::string& text) { return service_.ToWire(text); };
        in.user_id = [this] { return service_.login().user_id; };
        in.language = [] { return kLangEnglish; };
        in.program_dir = KATO_PROG_DIR;
        in.start = [&](const std::vector<std::string>& argv) {
            if (argv.size() != 2 || argv[0] != RoomClientPath(KATO_PROG_DIR)) return false;
            launch_text = argv[1];
            return true;
        };
        MeetEntryModel entry(in);
        if (entry.Enter(meeting_id, "Lesson") != MeetEntryResult::kStarted) return {};
        return launch_text;
    }

private:
    bool WaitFor(uint32_t message, uint32_t wparam) {
        std::unique_lock<std::mutex> lock(mu_);
        return changed_.wait_for(lock, std::chrono::milliseconds(kRigWaitMs), [&] {
            for (const DirNotice& n : notices_)
                if (n.message == message && n.wparam == wparam) return true;
            return false;
        });
    }

    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<DirNotice> notices_;
    DirService service_;
};

const std::string kBoth = "members Teacher One|Student Two";

void Type(QWidget* w, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
    }
}

void Enter(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(w, &press);
}

void Mouse(QWidget* w, QEvent::Type type, QPoint at) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void Click(QWidget* w, QPoint at) {
    Mouse(w, QEvent::MouseButtonPress, at);
    Mouse(w, QEvent::MouseButtonRelease, at);
}

void WritePdf(const std::string& path, const std::vector<QColor>& colours) {
    QPdfWriter pdf(QString::fromStdString(path));
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setResolution(72);
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&pdf);
    for (size_t i = 0; i < colours.size(); ++i) {
        if (i) pdf.newPage();
        painter.fillRect(QRect(0, 0, 200, 100), colours[i]);
    }
}

bool HasChat(const RoomClient& c, const std::string& tail) {
    for (const std::string& e : c.Events())
        if (e.rfind("chat ", 0) == 0 && e.size() >= tail.size() &&
            e.compare(e.size() - tail.size(), tail.size(), tail) == 0)
            return true;
    return false;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// The best match of a picture against the pattern's frames.
double PatternMatch(const Picture& picture) {
    double best = 0;
    std::vector<uint8_t> source(size_t(picture.stride) * picture.height);
    for (uint32_t n = 0; n < 2000 && best < 30; ++n) {
        RenderPattern(n, picture.width, picture.height, source.data(), picture.stride);
        best = std::max(best, Psnr(source, picture.bgr));
    }
    return best;
}

// Plays the clip into the sink a microphone records from and collects what comes out of the
// sink a loudspeaker plays into: how well the loudness over time matches (1 is perfect).
double SpeechMatch(const PulseDaemon& daemon, const std::string& mic_sink,
                   const std::string& speaker_sink) {
    const std::vector<int16_t>& clip = voicetest::SpeechClip();
    soundprobe::Collector heard;
    // Neither the test's ear nor its mouth may slip when this process runs late: the ear's
    // recording waits at the server, and the clip is played from the server's buffer.
    auto ear = soundprobe::OpenProbe(daemon.server(), "probe", speaker_sink + ".monitor", &heard,
                                     soundprobe::kEarBlocks);
    if (!ear) return 0;
    ear->SetCaptureOff(false);
    heard.Clear();
    soundprobe::WholeClipMouth mouth(daemon.server(), mic_sink, clip);
    if (!mouth.ok()) return 0;
    // The clip and two seconds for the way through; the window's events go on meanwhile.
    const size_t want = clip.size() + 16000;
    RoomRig::Pump([&] { return heard.size() >= want; });
    ear.reset();
    return voicetest::MedianEnvelopeMatch(voicetest::Envelope(clip, soundprobe::kSamples),
                                          voicetest::Envelope(heard.Take(), soundprobe::kSamples),
                                          100, 25);
}

QPoint CellCentre(QTreeWidget* tree, int row, int column) {
    const QRect r = tree->visualItemRect(tree->topLevelItem(row));
    return {tree->header()->sectionViewportPosition(column) + 10, r.center().y()};
}

// xdotool on this display, for the windows of other processes: its standard output, or nothing
// when it failed.
std::optional<std::string> Xdo(const std::string& scratch_dir,
                               const std::vector<std::string>& args) {
    const std::string out = scratch_dir + "/xdotool.txt";
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessHandle p = StartProgram("/usr/bin/env", argv, "", &out);
    int code = -1;
    if (!p.valid()) return std::nullopt;
    if (!p.Wait(10000, &code)) {
        p.Terminate();
        return std::nullopt;
    }
    if (code != 0) return std::nullopt;
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Clicks the point `at` of another process's top-level window of the size `size` with the X
// server's pointer, as a hand on the mouse would: the window is raised first, so that the click
// lands on it. Empty on success, else what went wrong.
std::string ClickWindowOf(const std::string& scratch_dir, const std::vector<pid_t>& pids,
                          QSize size, QPoint at) {
    std::string seen;
    for (pid_t pid : pids) {
        const auto ids = Xdo(scratch_dir, {"search", "--onlyvisible", "--pid", std::to_string(pid)});
        if (!ids) continue;
        std::istringstream list(*ids);
        for (std::string id; list >> id;) {
            const auto shell = Xdo(scratch_dir, {"getwindowgeometry", "--shell", id});
            if (!shell) continue;
            int width = -1, height = -1;
            std::istringstream lines(*shell);
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind("WIDTH=", 0) == 0) width = std::atoi(line.c_str() + 6);
                if (line.rfind("HEIGHT=", 0) == 0) height = std::atoi(line.c_str() + 7);
            }
            seen += " " + id + ":" + std::to_string(width) + "x" + std::to_string(height);
            if (width != size.width() || height != size.height()) continue;
            if (!Xdo(scratch_dir, {"windowraise", id})) return "window " + id + " not raised";
            if (!Xdo(scratch_dir, {"mousemove", "--sync", "--window", id, std::to_string(at.x()),
                                   std::to_string(at.y()), "click", "1"}))
                return "no click on window " + id;
            // The pointer leaves, so that the window's pictures show no hover.
            Xdo(scratch_dir, {"mousemove", "0", "0"});
            return {};
        }
    }
    return "no window of " + std::to_string(size.width()) + "x" + std::to_string(size.height()) +
           " among the visible ones:" + seen;
}

// Pictures of both windows at each stage, when asked for. The student's window stands where
// the teacher's does (both centred on the screen): the teacher's is drawn by itself, then lowered
// for the screen's picture of the student's.
class StagePictures {
public:
    StagePictures() {
        if (const char* dir = std::getenv("KATO_STORY_DIR")) dir_ = dir;
    }
    void Take(const std::string& stage, QWidget& teacher) {
        if (dir_.empty()) return;
        RoomRig::Pump([] { return false; }, 700);  // the last changes reach the screens
        char number[16];
        std::snprintf(number, sizeof number, "%02d_", ++count_);
        const std::string stem = dir_ + "/" + number + stage;
        teacher.grab().save(QString::fromStdString(stem + "_teacher.png"));
        std::string student = "(no screen)";
        if (QWindow* window = teacher.windowHandle(); window && teacher.screen()) {
            window->lower();
            RoomRig::Pump([] { return false; }, 700);
            const QRect at = teacher.geometry();
            teacher.screen()
                ->grabWindow(0, at.x(), at.y(), at.width(), at.height())
                .save(QString::fromStdString(stem + "_student.png"));
            window->raise();
            student = stem + "_student.png";
        }
        std::printf("== %s: %s_teacher.png %s\n", stage.c_str(), stem.c_str(), student.c_str());
        std::fflush(stdout);
    }
    // A line on what a step showed, in the system's own words.
    void Say(const std::string& who, const std::string& text) {
        if (dir_.empty()) return;
        std::printf("-- %s: %s\n", who.c_str(), text.c_str());
        std::fflush(stdout);
    }

private:
    std::string dir_;
    int count_ = 0;
};

class WholeMeeting : public testing::Test {
protected:
    void SetUp() override {
        daemon_ = std::make_unique<PulseDaemon>(std::vector<std::string>{
            PulseDaemon::NullSink("t_mic"), PulseDaemon::NullSink("t_out"),
            PulseDaemon::NullSink("s_mic"), PulseDaemon::NullSink("s_out"),
            PulseDaemon::NullSink("probe")});
        ASSERT_TRUE(daemon_->ready()) << "no PulseAudio daemon could be started";
        ASSERT_FALSE(voicetest::SpeechClip().empty()) << "espeak-ng or sox missing";
    }
    void TearDown() override {
        for (const char* name : {"PULSE_SERVER", "PULSE_SINK", "PULSE_SOURCE",
                                 "PULSE_CLIENTCONFIG", "PULSE_COOKIE"})
            unsetenv(name);
    }

    // The window's relay service inherits this process's environment.
    void UseSound(const std::string& sink, const std::string& source) {
        for (const std::string& entry : daemon_->ClientEnvironment(sink, source)) {
            const size_t eq = entry.find('=');
            setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
        }
    }

    std::unique_ptr<PulseDaemon> daemon_;
};

TEST_F(WholeMeeting, FromTheDirectoryLoginToARoomWhereEachSeesAndHearsTheOther) {
    TempProgramDir directory_dir;
    dirserver::DirServerProcess directory;
    std::string error;
    ASSERT_TRUE(directory.Start(std::string(KATO_PROG_DIR) + "/dirserver", directory_dir.path(),
                                DirectorySeed(), error))
        << error;
    RoomRig rig;
    ASSERT_TRUE(rig.StartServer(RoomConfig()));

    // The teacher logs in to the directory and enters the meeting from its list (the meeting
    // entry of the directory client, without its window: this process holds the teacher's
    // room window).
    DirectoryUser teacher_login;
    ASSERT_EQ(teacher_login.LogIn(directory.address_text(), kTeacher), "");
    EXPECT_EQ(teacher_login.EnterMeeting(kMeeting, "wrong"), "") << "a wrong password entered";
    const std::string teacher_launch = teacher_login.EnterMeeting(kMeeting, kMeetingPassword);
    ASSERT_NE(teacher_launch, "");

    UseSound("t_out", "t_mic.monitor");
    RigWindow& teacher = rig.OpenWindow(teacher_launch);
    ASSERT_TRUE(rig.WaitWindowEvent("login ok")) << "the teacher did not enter";
    // The teacher holds the right to speak: the microphone opens on entry.
    ASSERT_TRUE(rig.WaitWindowEvent("mic open")) << "the teacher's microphone did not open";

    // The student follows through pv_meeting's windows: its login window, the meeting tree and
    // the meeting password window; pv_meeting starts katopc, with the test pattern for a camera.
    RoomClient& student = rig.StartThroughDirectory(
        "student", std::string(KATO_BINARY_DIR) + "/tools/pvdrive", directory.address_text(),
        {kStudent.login, kStudent.password, "Lesson", kMeetingPassword},
        daemon_->ClientEnvironment("s_out", "s_mic.monitor"), "[media]\ncamera_source=pattern\n");
    ASSERT_TRUE(student.WaitEvent("login ok")) << "the student did not enter";
    ASSERT_TRUE(student.WaitEvent(kBoth));
    ASSERT_TRUE(rig.WaitWindowEvent(kBoth));
    StagePictures pictures;
    pictures.Take("entered", teacher);

    // ---- chat, with a face
    auto* chat = qobject_cast<CChatDlg*>(teacher.Panel(PanelId::kChat));
    ASSERT_NE(chat, nullptr);
    CRichEditCtrlEx& input = chat->Input();
    input.setFocus();
    Type(&input, "Welcome ");
    input.InsertFace(3, true);
    Enter(&input);
    EXPECT_TRUE(RoomRig::Pump(
        [&] { return HasChat(student, " Teacher One says to everyone: Welcome [3]"); }))
        << "the chat line did not reach the student";
    pictures.Take("chat", teacher);

    // ---- a rectangle on the whiteboard
    // The teacher's page, which the student's window follows under teacher control.
    auto show = [&teacher](int32_t mode) {
        return teacher.Command(cmd::kLayoutMode, &mode, sizeof mode) == 1;
    };
    ASSERT_TRUE(show(kModeWhiteboard));
    auto* board = qobject_cast<CWhiteBoard*>(teacher.Panel(PanelId::kWhiteboard));
    auto* board_bar = qobject_cast<CCtlboard*>(teacher.Panel(PanelId::kWhiteboardBar));
    ASSERT_NE(board, nullptr);
    ASSERT_NE(board_bar, nullptr);
    board_bar->OnCommand(CCtlboard::kRectId);
    Mouse(board, QEvent::MouseButtonPress, {150, 120});
    Mouse(board, QEvent::MouseMove, {200, 160});
    Mouse(board, QEvent::MouseButtonRelease, {260, 200});
    const int sent = rig.FindWindowEvent("board sent ", 0, true);
    ASSERT_GE(sent, 0) << "the board sent nothing";
    const std::string op = rig.WindowEvents()[sent].substr(11);
    EXPECT_EQ(op, "00030100" "96007800" "0401c800");
    EXPECT_TRUE(student.WaitEvent("board received " + op)) << "the student's board did not draw it";
    pictures.Take("whiteboard", teacher);

    // ---- a two-page document, shared and paged
    ASSERT_TRUE(show(kModeDocument));
    auto* doc_bar = teacher.findChild<CCtlppt*>("CCtlppt");
    auto* viewer = teacher.findChild<Cpptdlg*>("Cpptdlg");
    ASSERT_NE(doc_bar, nullptr);
    ASSERT_NE(viewer, nullptr);
    const std::string pdf = rig.WindowDir() + "/lesson.pdf";
    WritePdf(pdf, {QColor(200, 0, 0), QColor(0, 0, 200)});
    doc_bar->pick_file = [&](const std::string&, const std::string&) { return pdf; };
    doc_bar->OnCommand(CCtlppt::kOpenDocumentId);
    ASSERT_TRUE(rig.WaitWindowEvent("document page 1 of 2")) << "the document was not converted";
    doc_bar->OnCommand(CCtlppt::kShareId);
    EXPECT_TRUE(student.WaitEvent("document page 1 of 2")) << "the student was not shown it";
    pictures.Take("document_page1", teacher);
    QKeyEvent page_down(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
    QApplication::sendEvent(&viewer->Flash(), &page_down);
    EXPECT_TRUE(student.WaitEvent("document page 2 of 2")) << "the student did not follow";
    pictures.Take("document_page2", teacher);

    // ---- speech: what is said into the teacher's microphone comes out of the student's
    // loudspeaker.
    const double to_student = SpeechMatch(*daemon_, "t_mic", "s_out");
    RecordProperty("teacher_to_student", std::to_string(to_student));
    EXPECT_GT(to_student, 0.8) << "the student did not hear the teacher";

    // ---- the student asks to speak with his status bar's button; the teacher sees the raised
    // hand in the member list and answers it there; the student's microphone opens and he is
    // heard. The student's window is laid out as the teacher's: its button stands where the
    // teacher's does.
    auto* list = teacher.findChild<CLeftDlg*>("CLeftDlg");
    ASSERT_NE(list, nullptr);
    QTreeWidget* tree = list->List();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(student.Find("mic open"), -1) << "the student's microphone opened without the right";
    EXPECT_EQ(list->CellImage(1, 1), kImageNone) << "a hand raised before the student asked";
    auto* status_bar = teacher.findChild<CStatusDlg*>("CStatusDlg");
    ASSERT_NE(status_bar, nullptr);
    QWidget* speak_button = FindControl(status_bar, CStatusDlg::kSpeakId);
    ASSERT_NE(speak_button, nullptr);
    ASSERT_TRUE(speak_button->isVisible());
    const QPoint speak_at = speak_button->mapTo(&teacher, speak_button->rect().center());
    const std::string clicked = ClickWindowOf(rig.WindowDir(), student.RoomClientProcesses(),
                                              teacher.size(), speak_at);
    ASSERT_EQ(clicked, "") << "the student's request-to-speak button was not clicked";
    const std::string request_sent =
        "system Your request to speak was sent. Please wait for the teacher.";
    ASSERT_TRUE(student.WaitEvent(request_sent)) << "the student's window sent no request";
    pictures.Say("student", request_sent.substr(7));
    ASSERT_TRUE(rig.WaitWindowEvent("system Student Two raised a hand to speak"))
        << "the teacher was not told of the raised hand";
    EXPECT_TRUE(RoomRig::Pump([&] { return list->CellImage(1, 1) == kImageHand; }))
        << "the teacher's member list shows no raised hand";
    pictures.Say("teacher", "Student Two raised a hand to speak");
    pictures.Take("hand_raised", teacher);

    std::string asked;
    list->Model().ask = [&asked](const std::string& text, const std::string&) {
        asked = text;
        return true;
    };
    Click(tree->viewport(), CellCentre(tree, 1, 1));
    EXPECT_EQ(asked, "Let Student Two speak?");
    EXPECT_EQ(list->CellImage(1, 1), kImageNone) << "the answered hand is still raised";
    pictures.Say("teacher", asked + " Yes");
    ASSERT_TRUE(student.WaitEvent("mic open")) << "the student's microphone did not open";
    EXPECT_GE(student.Find("system The teacher lets you speak."), 0)
        << "the student was not told that the teacher answered his hand";
    EXPECT_GE(student.Find("system Your microphone is on."), 0);
    pictures.Say("student", "The teacher lets you speak. Your microphone is on.");
    pictures.Take("speech_granted", teacher);
    const double to_teacher = SpeechMatch(*daemon_, "s_mic", "t_out");
    RecordProperty("student_to_teacher", std::to_string(to_teacher));
    EXPECT_GT(to_teacher, 0.8) << "the teacher did not hear the student";
    // The answer to a hand marks nobody as speaking; the student's first voice frame does.
    EXPECT_TRUE(RoomRig::Pump([&] { return list->CellImage(1, 2) == kImageMicOn; }))
        << "the teacher's member list does not show the student speaking";
    // The answer to a hand marks nobody as speaking; the student's first voice frame does.
    EXPECT_TRUE(RoomRig::Pump([&] { return list->CellImage(1, 2) == kImageMicOn; }))
        << "the teacher's member list does not show the student speaking";

    // ---- the student's camera: the teacher watches it from the member list
    ASSERT_TRUE(RoomRig::Pump([&] {
        const UserNode* node = teacher.Session().FindMemberById(2);
        return node && node->info.video_fourcc != 0;
    })) << "the student's camera was not announced";
    Click(tree->viewport(), CellCentre(tree, 1, 3));
    auto* wall = teacher.findChild<CVideo*>("CVideo");
    ASSERT_NE(wall, nullptr);
    CVideoItem* cell = nullptr;
    ASSERT_TRUE(RoomRig::Pump([&] {
        for (int i = 0; i < 25 && !cell; ++i)
            if (wall->Cell(i)->Caption() == "Student Two" && wall->Cell(i)->picture().width > 0)
                cell = wall->Cell(i);
        return cell != nullptr;
    })) << "no picture of the student's camera reached the teacher";
    EXPECT_GE(PatternMatch(cell->picture()), 30.0) << "the picture is not a pattern frame";
    pictures.Take("video", teacher);
}

}  // namespace
