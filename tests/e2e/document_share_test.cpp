// A document shared end to end: the teacher (this process's room window) opens a two-page PDF
// through its document bar, which converts it and shares the movie; the student (a katopc
// process) is handed the relay's cached copy and shows page 1 of 2, follows the teacher to
// page 2, and shows the blank page when the teacher stops sharing. Each has its own relay
// service; the room is the testbed room server's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPdfWriter>
#include <filesystem>
#include <string>

#include "roomclient/controls/swfviewer.h"
#include "roomclient/panels/document/ctlppt.h"
#include "roomclient/panels/document/documentpanel.h"
#include "support/roomrig.h"

namespace {

namespace fs = std::filesystem;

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

TEST(DocumentShare, TheStudentSeesTheTeachersDocumentAndFollowsItsPages) {
    RoomRig rig;
    ASSERT_TRUE(rig.StartServer());
    RigWindow& teacher = rig.OpenWindow(1);
    ASSERT_TRUE(rig.WaitWindowEvent("login ok")) << "the window did not enter";
    RoomClient& student = rig.StartClient("student", 2);
    ASSERT_TRUE(student.WaitEvent("login ok")) << "the student did not enter";
    ASSERT_TRUE(rig.WaitWindowEvent("members Teacher One|Student Two"));

    auto* bar = teacher.findChild<CCtlppt*>("CCtlppt");
    auto* viewer = teacher.findChild<Cpptdlg*>("Cpptdlg");
    ASSERT_NE(bar, nullptr) << "the document bar is a stand-in";
    ASSERT_NE(viewer, nullptr);

    const std::string pdf = rig.WindowDir() + "/lesson.pdf";
    WritePdf(pdf, {QColor(200, 0, 0), QColor(0, 0, 200)});
    bar->pick_file = [&](const std::string&, const std::string&) { return pdf; };
    bar->OnCommand(CCtlppt::kOpenDocumentId);
    // The real converter, on the conversion window's worker.
    const std::string movie = rig.WindowDir() + "/files/lesson.swf";
    ASSERT_TRUE(rig.WaitWindowEvent("document movie " + movie)) << "not converted";
    ASSERT_TRUE(rig.WaitWindowEvent("document page 1 of 2"));

    bar->OnCommand(CCtlppt::kShareId);
    ASSERT_TRUE(student.WaitEvent("document page 1 of 2")) << "the student was not shown it";
    std::string shown;
    for (const std::string& e : student.Events())
        if (e.rfind("document movie ", 0) == 0) shown = e.substr(15);
    EXPECT_EQ(fs::path(shown).parent_path(), fs::path(student.dir->path()) / "files");

    // The teacher pages from 1 to 2; the student's page follows.
    QKeyEvent page_down(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
    QApplication::sendEvent(&viewer->Flash(), &page_down);
    EXPECT_EQ(viewer->Flash().View().page(), 2);
    ASSERT_TRUE(student.WaitEvent("document page 2 of 2")) << "the student did not follow";

    bar->OnCommand(CCtlppt::kShareId);
    ASSERT_TRUE(student.WaitEvent("document movie " + student.dir->path() + "/cc/blank.swf"))
        << "the student still shows the document";
    EXPECT_TRUE(teacher.boxes.empty());
}

}  // namespace
