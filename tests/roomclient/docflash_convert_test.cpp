// The document converter against real inputs made here: PDFs drawn with Qt, pictures, text
// documents through the real office suite, and stand-in office programs that hang or fail.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/sysutil.h"
#include "platform/process.h"
#include "common/swfmovie.h"
#include "relay/support/tempdir.h"
#include "roomclient/docflash/docflash.h"
#include "roomclient/docflash/docparts.h"
#include "support/qt/qt_app.h"

namespace {

// Keeps an environment variable at a value for one scope.
class ScopedEnv {
public:
    // The old value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid after the variable changes. The environment belongs to the whole process, so programs
    // started within the scope inherit the value too.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        setenv(name, value.c_str(), 1);
    }
    // had_ tells a variable that was unset from one that was set to an empty string; the first is
    // removed again, the second restored as empty.
    ~ScopedEnv() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// A PDF of A4 pages, each with a block of its own colour at its top left.
void WritePdf(const std::string& path, const std::vector<QColor>& colours) {
    QPdfWriter pdf(QString::fromStdString(path));
    pdf.setPageSize(QPageSize(QPageSize::A4));
    // At 72 dots per inch one painter unit is one point, so the block below measures 200 by 100
    // points on a page of 595 by 842.
    pdf.setResolution(72);
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&pdf);
    for (size_t i = 0; i < colours.size(); ++i) {
        // The writer starts with a page already open. Calling newPage for the first colour as well
        // would leave a blank page in front. The painter is declared after the writer and so is
        // destroyed first, which finishes the drawing before the file is closed.
        if (i) pdf.newPage();
        painter.fillRect(QRect(0, 0, 200, 100), colours[i]);
    }
}

// Gives one pixel as 0xAARRGGBB, or 0 when the page cannot be decoded. Pixels are stored row by
// row, and x and y must lie within the page since they are not checked here.
uint32_t PixelAt(const SwfMovie& movie, size_t page, uint32_t x, uint32_t y) {
    std::vector<uint32_t> pixels;
    if (!movie.DecodePage(page, &pixels)) return 0;
    return pixels[size_t(y) * movie.Page(page).width + x];
}

// Compares blue, green and red separately and leaves alpha out. With the default tolerance 0xc8
// matches 0xce, 6 apart, but not 0xcf. The casts to int let the difference go below zero before
// abs.
bool Near(uint32_t a, uint32_t b, int tolerance = 6) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > tolerance) return false;
    return true;
}

class DocflashTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        MakeDirs(files_);
        MakeDirs(scratch_);
    }
    std::string Path(const std::string& name) const { return dir_ / name; }

    // Converts and reads the movie back; the status in *status.
    SwfMovie Convert(const std::string& source, ConvertStatus* status,
                            const ConvertOptions& options = ConvertOptions()) {
        // The destination is cleared first, so a movie read back below can only come from this
        // conversion.
        const std::string dest = files_ + "/out.swf";
        std::remove(dest.c_str());
        // Sends the converter's temporary files to a folder of the test's own, where leftovers can
        // be seen. It stays in force until this function returns.
        ScopedEnv tmp("TMPDIR", scratch_);
        *status = ConvertDocument(source, dest, options);
        SwfMovie movie;
        // After a failure the returned movie is empty, and no file is removed here, so a
        // half-written movie would show up in the folder check that follows.
        if (*status == ConvertStatus::kOk) {
            std::string why;
            EXPECT_TRUE(LoadSwfMovieFile(dest, &movie, &why)) << why;
            // The movie is in memory by now; callers decode its pages after the file is gone.
            std::remove(dest.c_str());
        }
        // Nothing but the movie is ever left beside it or in the scratch space.
        EXPECT_EQ(FolderNames(files_), std::vector<std::string>{});
        EXPECT_EQ(FolderNames(scratch_), std::vector<std::string>{});
        return movie;
    }

    // files_ and scratch_ are built from dir_, so dir_ has to be declared before them.
    TempDir dir_;
    std::string files_ = dir_ / "files";
    std::string scratch_ = dir_ / "tmp";
};

TEST(DocflashApps, TheMissingProgramIsNamedByExtension) {
    const OfficeSuite none;
    OfficeSuite writer_only;
    writer_only.program = "/opt/office/soffice";
    writer_only.writer = true;
    OfficeSuite all = writer_only;
    all.calc = all.impress = true;
    // The three numbers are the expected answers with no suite, with the writer alone and with all
    // parts. 1, 2 and 3 stand for the missing writer, calc and impress, 0 for nothing missing and
    // -1 for an extension that is not handled. Upper case counts as the same extension, and a dot
    // in a folder name or at the very end gives none.
    struct Row {
        const char* name;
        int without, writer_alone, with_all;
    } rows[] = {
        {"report.doc", 1, 0, 0},      {"Report.DOCX", 1, 0, 0},   {"a.odt", 1, 0, 0},
        {"a.rtf", 1, 0, 0},           {"notes.txt", 1, 0, 0},     {"a.wps", 1, 0, 0},
        {"sheet.xls", 2, 2, 0},       {"sheet.XLSX", 2, 2, 0},    {"a.ods", 2, 2, 0},
        {"table.csv", 2, 2, 0},       {"talk.ppt", 3, 3, 0},      {"talk.pptx", 3, 3, 0},
        {"a.odp", 3, 3, 0},           {"paper.pdf", 0, 0, 0},     {"photo.JPG", 0, 0, 0},
        {"a.jpeg", 0, 0, 0},          {"a.png", 0, 0, 0},         {"a.bmp", 0, 0, 0},
        {"a.gif", 0, 0, 0},           {"archive.zip", -1, -1, -1}, {"no extension", -1, -1, -1},
        {"folder.doc/inside", -1, -1, -1}, {"trailing.", -1, -1, -1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(CheckDocAppExist(r.name, none), r.without) << r.name;
        EXPECT_EQ(CheckDocAppExist(r.name, writer_only), r.writer_alone) << r.name;
        EXPECT_EQ(CheckDocAppExist(r.name, all), r.with_all) << r.name;
    }
}

TEST(DocflashApps, TheInstalledSuiteIsFound) {
    const OfficeSuite suite = FindOfficeSuite();
    // Stops the test here, as the checks below mean nothing without a program.
    ASSERT_FALSE(suite.program.empty()) << "the office suite is part of the machine's packages";
    EXPECT_TRUE(suite.writer);
    EXPECT_TRUE(suite.calc);
    EXPECT_TRUE(suite.impress);
    EXPECT_EQ(CheckDocAppExist("talk.pptx"), 0);
}

TEST_F(DocflashTest, PdfPagesBecomeFramesWithoutAnyOfficeProgram) {
    const std::string pdf = Path("two.pdf");
    WritePdf(pdf, {QColor(200, 0, 0), QColor(0, 0, 200)});
    ConvertOptions no_office;
    // An empty suite replaces the default, so success shows that the PDF was drawn without an
    // office program.
    no_office.office = OfficeSuite();
    ConvertStatus status;
    SwfMovie movie = Convert(pdf, &status, no_office);
    ASSERT_EQ(status, ConvertStatus::kOk);
    ASSERT_EQ(movie.PageCount(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // A4 at two pixels per point, and its size in points on the stage.
        EXPECT_EQ(movie.Page(i).width, 1190u);
        EXPECT_EQ(movie.Page(i).height, 1684u);
        // A twip is a twentieth of a point: 595 points make 11900 twips across a picture 1190
        // pixels wide.
        EXPECT_EQ(movie.Page(i).width_twips, 595u * 20);
        EXPECT_EQ(movie.Page(i).height_twips, 842u * 20);
    }
    // At two pixels per point, pixel (100, 50) is point (50, 25), inside the coloured block; pixel
    // (800, 1000) is point (400, 500), on bare paper. 200 is 0xc8 in hex. Different colours on the
    // two pages also prove their order.
    EXPECT_TRUE(Near(PixelAt(movie, 0, 100, 50), 0xffc80000)) << std::hex << PixelAt(movie, 0, 100, 50);
    EXPECT_TRUE(Near(PixelAt(movie, 1, 100, 50), 0xff0000c8));
    EXPECT_TRUE(Near(PixelAt(movie, 0, 800, 1000), 0xffffffff));

    // Recognised by its content, whatever its name says; one renderer gives the same pages.
    const std::string renamed = Path("shared-by-someone");
    std::filesystem::copy_file(pdf, renamed);
    no_office.threads = 1;
    movie = Convert(renamed, &status, no_office);
    ASSERT_EQ(status, ConvertStatus::kOk);
    EXPECT_EQ(movie.PageCount(), 2u);
}

TEST_F(DocflashTest, PicturesBecomeOnePage) {
    QImage picture(120, 80, QImage::Format_ARGB32);
    picture.fill(QColor(10, 200, 30));
    // The left half is fully transparent black, the right half stays opaque, so x 20 and x 100
    // below sample one of each.
    for (int x = 0; x < 60; ++x)
        for (int y = 0; y < 80; ++y) picture.setPixelColor(x, y, QColor(0, 0, 0, 0));  // clear
    ASSERT_TRUE(picture.save(QString::fromStdString(Path("p.png"))));
    ASSERT_TRUE(picture.save(QString::fromStdString(Path("p.jpg")), "JPEG", 95));
    // PNG data under a .doc name: going by the name would end in kNoApplication, since no suite is
    // given.
    ASSERT_TRUE(picture.save(QString::fromStdString(Path("named.doc")), "PNG"));

    ConvertOptions no_office;
    no_office.office = OfficeSuite();
    for (const char* name : {"p.png", "p.jpg", "named.doc"}) {
        SCOPED_TRACE(name);
        ConvertStatus status;
        SwfMovie movie = Convert(Path(name), &status, no_office);
        ASSERT_EQ(status, ConvertStatus::kOk);
        ASSERT_EQ(movie.PageCount(), 1u);
        EXPECT_EQ(movie.Page(0).width, 120u);
        EXPECT_EQ(movie.Page(0).height, 80u);
        EXPECT_EQ(movie.Page(0).width_twips, 120u * 20);
        // 0xff0ac81e is the fill colour (10, 200, 30). The wider tolerance of 12 leaves room for
        // the losses of JPEG.
        EXPECT_TRUE(Near(PixelAt(movie, 0, 100, 40), 0xff0ac81e, 12));
        // Transparent parts show white (a JPEG keeps no transparency: black there).
        const uint32_t left = PixelAt(movie, 0, 20, 40);
        EXPECT_TRUE(Near(left, std::string(name) == "p.jpg" ? 0xff000000 : 0xffffffff, 12))
            << std::hex << left;
    }
}

TEST_F(DocflashTest, WhatCannotBeConvertedLeavesNothing) {
    // The opening bytes make this count as a PDF, so it fails later and differently from the other
    // files: kBadPdf when the rest cannot be read, against kUnreadable for bytes that are no known
    // picture.
    WriteBytes(Path("fake.pdf"), {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', 'x'});
    WriteBytes(Path("text.png"), {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
    WriteBytes(Path("empty.png"), {});
    WriteBytes(Path("report.doc"), {'h', 'e', 'l', 'l', 'o'});
    ConvertOptions no_office;
    no_office.office = OfficeSuite();
    // A missing file is kUnreadable even with a .pdf name. report.doc holds neither a PDF nor a
    // picture, so its extension decides, and that asks for an office program the empty suite
    // lacks. Convert also checks both folders after each row.
    struct Row {
        const char* name;
        ConvertStatus expected;
    } rows[] = {
        {"fake.pdf", ConvertStatus::kBadPdf},
        {"text.png", ConvertStatus::kUnreadable},
        {"empty.png", ConvertStatus::kUnreadable},
        {"missing.pdf", ConvertStatus::kUnreadable},
        {"report.doc", ConvertStatus::kNoApplication},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ConvertStatus status;
        Convert(Path(r.name), &status, no_office);
        EXPECT_EQ(status, r.expected);
    }
    // The room client's entry: 0, and no movie.
    EXPECT_EQ(ConvertFileToSwf(dir_ / "cc", Path("text.png"), files_ + "/x.swf", 1), 0);
    EXPECT_FALSE(FileExists(files_ + "/x.swf"));
    // A destination that cannot be written.
    const std::string pdf = Path("ok.pdf");
    // The source is a good PDF, so the failure can only come from the destination, whose folder
    // does not exist and is not created.
    WritePdf(pdf, {Qt::red});
    EXPECT_EQ(ConvertDocument(pdf, dir_ / "no-such-folder/x.swf", no_office),
              ConvertStatus::kWriteFailed);
}

// A stand-in office program: records how it was run, starts a helper, half writes a PDF, then
// hangs (or fails at once). Whatever it started must end with the time limit.
class FakeOfficeTest : public DocflashTest {
protected:
    // Writes the shell script and returns its path. With hang the script waits for its 600-second
    // helper; otherwise it exits with 1 at once and leaves the helper running. The leader and
    // helper files hold the two process ids, args one argument per line. The loop picks the
    // argument after --outdir, so the partial PDF lands where the converter looks for the result.
    std::string MakeFake(bool hang) {
        const std::string fake = Path("fake-office");
        std::ofstream script(fake);
        script << "#!/bin/sh\n"
               << "here=" << dir_.path() << "\n"
               << "echo $$ > $here/leader\n"
               << "echo \"$HOME\" > $here/home\n"
               << "printf '%s\\n' \"$@\" > $here/args\n"
               << "sleep 600 & echo $! > $here/helper\n"
               << "out=; prev=; for a in \"$@\"; do [ \"$prev\" = --outdir ] && out=$a; prev=$a; done\n"
               << "printf '%%PDF-1.4 partial' > \"$out/document.pdf\"\n"
               << (hang ? "wait\n" : "exit 1\n");
        // Flushes the script and lets go of the file before it is run; Linux refuses to execute a
        // file that is still open for writing.
        script.close();
        chmod(fake.c_str(), 0755);
        return fake;
    }
    // Gives 0 when the file is missing or holds no number, so callers check for more than 0 before
    // they rely on the id.
    pid_t Pid(const std::string& name) {
        std::ifstream in(Path(name));
        long pid = 0;
        in >> pid;
        return static_cast<pid_t>(pid);
    }
    std::string Line(const std::string& name) {
        std::ifstream in(Path(name));
        std::string line;
        std::getline(in, line);
        return line;
    }
};

TEST_F(FakeOfficeTest, AHangingOfficeProgramIsEndedAtTheLimitWithNothingLeft) {
    ConvertOptions options;
    // Only the program and its writer flag are set, which is enough for a .doc source.
    options.office.program = MakeFake(true);
    options.office.writer = true;
    options.time_limit_ms = 1500;
    // The leading dash and the blank would be troublesome on a command line; the checks on the
    // last argument below show that a plain name takes their place.
    WriteBytes(Path("-rf report.doc"), Pattern(100, 1));
    const auto start = std::chrono::steady_clock::now();
    ConvertStatus status;
    Convert(Path("-rf report.doc"), &status, options);
    const auto took = std::chrono::steady_clock::now() - start;
    // The partial PDF already exists at this point, yet the time limit decides the status.
    EXPECT_EQ(status, ConvertStatus::kTimedOut);
    // The lower bound shows the program got its full time, the upper one that nobody waited for
    // the helper's 600 seconds.
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_LT(took, std::chrono::seconds(30));
    // The program and the helper it started are gone.
    ASSERT_GT(Pid("leader"), 0);
    // The helper is a child of the script, so ending the script alone would leave it running.
    ASSERT_GT(Pid("helper"), 0);
    EXPECT_TRUE(WaitProcessEnd(Pid("leader"), 5000));
    EXPECT_TRUE(WaitProcessEnd(Pid("helper"), 5000));
    // It ran with a home, a profile and a document name of the converter's scratch folder.
    EXPECT_EQ(Line("home").rfind(scratch_ + "/", 0), 0u) << Line("home");
    std::ifstream args(Path("args"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(args, line);) lines.push_back(line);
    // Guards the index below: with fewer than three lines, size() - 3 would wrap round to a huge
    // number.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "--outdir");
    EXPECT_EQ(lines.back().rfind(scratch_ + "/", 0), 0u);
    // The command ends with --outdir, the folder and the document, and the document keeps just the
    // extension of the original name.
    EXPECT_EQ(lines.back().substr(lines.back().rfind('/')), "/document.doc");
    // The profile option may stand anywhere among the arguments, so all of them are searched.
    // rfind with position 0 tests whether the text starts with the given prefix.
    bool private_profile = false;
    for (const std::string& a : lines)
        if (a.rfind("-env:UserInstallation=file://" + scratch_ + "/", 0) == 0) private_profile = true;
    EXPECT_TRUE(private_profile);
}

TEST_F(FakeOfficeTest, AFailingOfficeProgramLeavesNothing) {
    ConvertOptions options;
    options.office.program = MakeFake(false);
    options.office.writer = options.office.calc = options.office.impress = true;
    WriteBytes(Path("sheet.xls"), Pattern(100, 2));
    ConvertStatus status;
    Convert(Path("sheet.xls"), &status, options);
    // The exit code of 1 is not what gets reported: the PDF that was left is tried and found
    // broken.
    EXPECT_EQ(status, ConvertStatus::kBadPdf);  // only its half-written PDF came out
    // The program ended by itself here, well before any limit, and its helper still has to be
    // ended.
    EXPECT_TRUE(WaitProcessEnd(Pid("helper"), 5000));
}

// The real office suite: a text document of three pages gives three frames, and the user's
// home stays as it was.
TEST_F(DocflashTest, ATextDocumentGivesItsPages) {
    const std::string odt = Path("three.odt");
    const std::string log = Path("make_odt.txt");
    ProcessHandle make = StartProgram(
        "/usr/bin/python3", {KATO_SOURCE_DIR "/tests/roomclient/support/make_odt.py", odt, "3"}, "",
        &log);
    int code = -1;
    // Allows the generator script a minute. Its exit code is checked next, so a failure there is
    // not mistaken for one of the converter.
    ASSERT_TRUE(make.Wait(60000, &code));
    ASSERT_EQ(code, 0);

    const std::string home = dir_ / "home";
    MakeDirs(home);
    // Set after the generator has run, so whatever appears in this home comes from the conversion.
    // The default options leave the choice of the installed suite to the converter.
    ScopedEnv user_home("HOME", home);
    ConvertStatus status;
    SwfMovie movie = Convert(odt, &status);
    ASSERT_EQ(status, ConvertStatus::kOk);
    ASSERT_EQ(movie.PageCount(), 3u);
    std::vector<uint32_t> first, second;
    ASSERT_TRUE(movie.DecodePage(0, &first));
    ASSERT_TRUE(movie.DecodePage(1, &second));
    // Catches a conversion that gives the right number of pages but repeats the first one.
    EXPECT_NE(first, second);
    // Counts pixels that are not pure white, alpha left out, so that blank pages cannot pass.
    size_t ink = 0;
    for (uint32_t px : first) ink += (px & 0xffffff) != 0xffffff;
    EXPECT_GT(ink, 1000u);
    EXPECT_EQ(FolderNames(home), std::vector<std::string>{});
}

}  // namespace
