/*
 * Checks the chat text box from the inside out. The first tests call plain functions that need no
 * window: face file names, menu enabling, link finding and the choice of font by locale. The rest
 * drive a real CRichEditCtrlEx by appending coloured text, inserting faces, sending key and mouse
 * events or running menu commands, then read the result back from its QTextDocument. Many checks
 * use character positions, in which a line break and a face each count as one character. The
 * fixture creates the application before the box, an order the widget depends on.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QMovie>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/qt/uipost.h"
#include "roomclient/controlid.h"
#include "roomclient/controls/richeditctrlex.h"
#include "roomclient/controls/richtextmodel.h"
#include "roomclient/qtcolour.h"
#include "roomclient/roommessages.h"
#include "support/qt/qt_app.h"
#include "tests/support/localevars.h"

namespace {

// A ColorRef is laid out 0xBBGGRR, so blue is 0xFF0000 and red 0x0000FF, the reverse of the usual
// RGB notation.
const ColorRef kBlue = 0xFF0000, kRed = 0x0000FF, kGreen = 0x00FF00;

// ---- without a window -------------------------------------------------------------------

TEST(RichTextModel, FacePicturesAreNamedWithAtLeastTwoDigits) {
    EXPECT_EQ(FacePicturePath("/p/Faces", 7), "/p/Faces/07.gif");
    EXPECT_EQ(FacePicturePath("/p/Faces", 89), "/p/Faces/89.gif");
    EXPECT_EQ(FacePicturePath("/p/Faces", 0), "/p/Faces/00.gif");
    // Two digits is a minimum width and not a limit: 120 keeps all three.
    EXPECT_EQ(FacePicturePath("/p/Faces", 120), "/p/Faces/120.gif");
}

std::string MenuShape(const std::vector<EditMenuEntry>& items) {
    // "u" undo ... "f" font, upper case when enabled, "-" a separator.
    std::string s;
    for (const EditMenuEntry& e : items) {
        if (e.id == 0) {
            s += '-';
            continue;
        }
        // The letter is picked by the distance of the id from kEditUndo, so the seven command ids
        // must be consecutive and in the order undo, cut, copy, paste, delete, select all, font. A
        // new id in between would shift the letters.
        const char c = "ucpvdaf"[e.id - kEditUndo];
        s += e.enabled ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return s;
}

TEST(RichTextModel, ContextMenuEnabling) {
    struct Case {
        const char* name;
        EditMenuState state;
        std::string shape;
    };
    EditMenuState history;  // read-only, nothing selected, clear-all on
    history.read_only = true;
    // Undo and paste are offered as possible here, yet the expected shapes have both off:
    // read-only overrides them.
    history.can_undo = true;
    history.can_paste = true;
    history.font_item = false;
    EditMenuState history_no_clear = history;
    history_no_clear.clear_all = false;
    EditMenuState history_selected = history;
    history_selected.has_selection = true;
    EditMenuState input;  // editable, nothing selected
    input.can_paste = true;
    input.font_item = false;
    EditMenuState input_selected = input;
    input_selected.has_selection = true;
    input_selected.can_undo = true;
    // Left at its defaults to show that the font entry is on unless switched off, which adds the
    // trailing "-F".
    EditMenuState with_font;
    // Delete follows two rules. In a read-only box it depends on clear_all and needs no selection
    // ("u-cpvD-A" against "u-cpvd-A"); in an editable box it needs a selection, as cut and copy
    // do.
    const Case cases[] = {
        {"history", history, "u-cpvD-A"},
        {"history without clear-all", history_no_clear, "u-cpvd-A"},
        {"history with a selection", history_selected, "u-cPvD-A"},
        {"input", input, "u-cpVd-A"},
        {"input with a selection", input_selected, "U-CPVD-A"},
        {"font item", with_font, "u-cpvd-A-F"},
    };
    for (const Case& c : cases) EXPECT_EQ(MenuShape(EditMenuEntries(c.state)), c.shape) << c.name;
}

TEST(RichTextModel, LinksRunToTheNextBlankAndLeaveTrailingPunctuationOut) {
    struct Case {
        std::u16string text;
        std::vector<std::u16string> hrefs;
    } cases[] = {
        {u"see http://example.com/a?b=1 now", {u"http://example.com/a?b=1"}},
        {u"(https://x.org/p).", {u"https://x.org/p"}},
        {u"www.example.com, and mailto:a@b.c", {u"http://www.example.com", u"mailto:a@b.c"}},
        {u"HTTP://UP.CASE", {u"HTTP://UP.CASE"}},
        {u"nohttp://inside words", {}},
        {u"http:// alone", {}},
        {u"看http://a.cn/x。好", {u"http://a.cn/x"}},
        {u"ftp://f.net file:///tmp/x", {u"ftp://f.net", u"file:///tmp/x"}},
    };
    for (const Case& c : cases) {
        std::vector<LinkSpan> links = FindLinks(c.text);
        // Copying UTF-16 units into chars garbles the Chinese text, but the string only labels a
        // failure.
        ASSERT_EQ(links.size(), c.hrefs.size()) << std::string(c.text.begin(), c.text.end());
        for (size_t i = 0; i < links.size(); ++i) EXPECT_TRUE(links[i].href == c.hrefs[i]);
    }
    std::vector<LinkSpan> one = FindLinks(u"see http://e.com now");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].start, 4u);
    EXPECT_EQ(one[0].length, 12u);
}

TEST(RichTextModel, ChatFaceByTheSystemLanguage) {
    // The region decides: CN counts in either case, with "_" or "-", and with a script part
    // between. Plain "zh" and the Singapore and Taiwan locales do not count.
    for (const char* prc : {"zh_CN.UTF-8", "zh-CN", "zh_Hans_CN", "ZH_cn"}) EXPECT_TRUE(IsPrcLocale(prc)) << prc;
    for (const char* other : {"zh_TW.UTF-8", "zh_SG.UTF-8", "en_US", "C", "", "zh"})
        EXPECT_FALSE(IsPrcLocale(other)) << other;
    EXPECT_STREQ(DefaultChatFontFace(true).face, "宋体");
    EXPECT_EQ(DefaultChatFontFace(true).charset, 134);
    EXPECT_STREQ(DefaultChatFontFace(false).face, "Fixedsys");
    EXPECT_EQ(DefaultChatFontFace(false).pitch_and_family, 34);
    EXPECT_EQ(AppendScrollLines(40, 10), 28);
}

// ---- the box ----------------------------------------------------------------------------

struct EnterRecord : CRichEditEvent {
    // Calls are kept in order as (ctrl, alt, control id), so a test can check both their number
    // and their arguments.
    std::vector<std::tuple<bool, bool, int>> calls;
    void OnEnterKey(bool ctrl, bool alt, int id) override { calls.emplace_back(ctrl, alt, id); }
};

class RichEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        // Low enough that the 60 lines of the scrolling test cannot fit and the scroll bar gets a
        // range.
        box_.resize(320, 120);
        box_.faces_folder = QStringLiteral(KATO_PROG_DIR "/Faces");
    }
    // Position counts characters from 0 and must name an existing one, since the cursor is placed
    // just behind it.
    QTextCharFormat FormatAt(int position) {
        QTextCursor c(box_.document());
        c.setPosition(position + 1);  // the format of the character before the cursor
        return c.charFormat();
    }
    ColorRef ColourAt(int position) { return ToColorRef(FormatAt(position).foreground().color()); }
    QString Text() { return box_.toPlainText(); }
    // Moves a separate cursor and then hands it to the box; without setTextCursor the box's own
    // selection would not change. Equal arguments give a bare caret, as in Select(1, 1).
    void Select(int from, int to) {
        QTextCursor c(box_.document());
        c.setPosition(from);
        c.setPosition(to, QTextCursor::KeepAnchor);
        box_.setTextCursor(c);
    }

    struct AppFirst {
        AppFirst() { TestApp(); }
    } app_first_;
    // Members are built in the order they are declared, and before SetUp runs. app_first_ has to
    // stay above this line, or the widget would be constructed without an application.
    CRichEditCtrlEx box_;
};

TEST_F(RichEditTest, NewTextTakesTheColourAloneAndALineBreakFollowsOnRequest) {
    // The two flags are new text and line break. The first line has nine characters and a break,
    // so "hello " starts at 10 and "world" at 16, the positions checked below.
    AppendColoredText(box_, "Tom 10:02", kBlue, true, true);
    AppendColoredText(box_, "hello ", kRed, true, false);
    AppendColoredText(box_, "world", kGreen, true, true);
    EXPECT_EQ(Text(), QStringLiteral("Tom 10:02\nhello world\n"));
    EXPECT_EQ(ColourAt(0), kBlue);
    EXPECT_EQ(ColourAt(10), kRed);
    EXPECT_EQ(ColourAt(16), kGreen);
    EXPECT_FALSE(FormatAt(16).font().bold());
    // The caret waits after the line break.
    EXPECT_EQ(box_.textCursor().position(), box_.document()->characterCount() - 1);
    EXPECT_FALSE(box_.textCursor().hasSelection());
}

TEST_F(RichEditTest, WithoutTheNewTextFlagTheWholeLastLineIsFormatted) {
    AppendColoredText(box_, "first", kBlue, true, true);
    AppendColoredText(box_, "12:00:01 ", kBlue, true, false);
    AppendColoredText(box_, "joined", kRed, false, false);
    EXPECT_EQ(Text(), QStringLiteral("first\n12:00:01 joined"));
    EXPECT_EQ(ColourAt(0), kBlue);  // the earlier line keeps its colour
    // Position 6 is the first character after "first\n". It was appended in blue and turns red
    // when "joined" formats the whole last line, which ends at position 20.
    EXPECT_EQ(ColourAt(6), kRed);
    EXPECT_EQ(ColourAt(20), kRed);
    // Without either flag the formatted line stays selected, as the box left it.
    EXPECT_EQ(box_.textCursor().selectedText(), QStringLiteral("12:00:01 joined"));
}

TEST_F(RichEditTest, AppendingKeepsEveryLineAndScrollsTheLastOnesIntoView) {
    box_.setReadOnly(true);
    box_.show();
    for (int i = 0; i < 60; ++i) AppendColoredText(box_, QStringLiteral("line %1").arg(i), kBlue, true, true);
    QScrollBar* bar = box_.verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // The start of the text is compared as well, because a box that dropped old lines could also
    // stand at its maximum.
    EXPECT_TRUE(Text().startsWith(QStringLiteral("line 0\nline 1\n")));
    EXPECT_GE(box_.FirstVisibleLine(), 40);
    // A read-only box keeps no undo history.
    EXPECT_FALSE(box_.document()->isUndoRedoEnabled());
    // An append without the new-text flag leaves the view where the reader put it.
    bar->setValue(0);
    // The bar was moved to the top just before, so a value of 0 shows that this append did not
    // scroll.
    AppendColoredText(box_, "quiet", kRed, false, false);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(RichEditTest, FacesKeepTheirNumbersAndAreFoundAgainInTextOrder) {
    AppendColoredText(box_, "ab", kBlue, true, false);
    box_.InsertFace(7, false);
    box_.textCursor().insertText("c");
    box_.InsertFace(89, true);
    // Through the posted message, as the panels send it.
    PostToUi(&box_, WM_INSERT_FACE, 7, 0);
    // Delivers this one message type to the box at once. A posted message otherwise waits for the
    // event loop, which does not run here, and the third face would be missing below.
    QCoreApplication::sendPostedEvents(&box_, UiMessageEvent::EventType());
    const std::vector<FaceObject> faces = box_.FaceObjects();
    ASSERT_EQ(faces.size(), 3u);
    // The text is a, b, face 7, c, face 89, face 7. With one position for each item, the faces
    // stand at 2, 4 and 5.
    EXPECT_EQ(faces[0].position, 2);
    EXPECT_EQ(faces[0].face, 7);
    EXPECT_EQ(faces[1].position, 4);
    EXPECT_EQ(faces[1].face, 89);
    EXPECT_EQ(faces[2].position, 5);
    EXPECT_EQ(faces[2].face, 7);
    const QString text = Text();
    EXPECT_EQ(text[2], QChar::ObjectReplacementCharacter);
    EXPECT_EQ(text[3], QLatin1Char('c'));
    // One animation per face picture.
    ASSERT_TRUE(box_.Faces());
    // Three faces but two distinct pictures: the second 7 reuses the animation of the first.
    EXPECT_EQ(box_.Faces()->Count(), 2);

    // A face without a picture shows a placeholder and keeps its number.
    box_.InsertFace(200, false);
    ASSERT_EQ(box_.FaceObjects().size(), 4u);
    EXPECT_EQ(box_.FaceObjects()[3].face, 200);
    // Appended text never smuggles in objects of its own.
    AppendColoredText(box_, QString(QChar::ObjectReplacementCharacter) + "x", kBlue, true, false);
    EXPECT_EQ(box_.FaceObjects().size(), 4u);
}

TEST_F(RichEditTest, BoxesShareOneAnimationPerFaceAndFollowItsFrames) {
    auto movies = std::make_shared<FaceMovies>();
    CRichEditCtrlEx other;
    other.faces_folder = box_.faces_folder;
    // Both boxes get the common store before either inserts a face; the count of 1 then shows that
    // they use the same animation.
    box_.ShareFaces(movies);
    other.ShareFaces(movies);
    box_.InsertFace(0, false);
    other.InsertFace(0, false);
    EXPECT_EQ(movies->Count(), 1);
    // Animations are looked up by file path, so the path is built with the same function and
    // folder to reach the existing entry.
    QMovie* movie = movies->Movie(QString::fromStdString(FacePicturePath(box_.faces_folder.toStdString(), 0)));
    ASSERT_NE(movie, nullptr);
    ASSERT_GE(movie->frameCount(), 2);
    // The name under which a document keeps the image of face 0. Each box has its own document, so
    // the same name is read from both.
    const QUrl name(QStringLiteral("kato-face:0"));
    const QImage before = box_.document()->resource(QTextDocument::ImageResource, name).value<QImage>();
    ASSERT_FALSE(before.isNull());
    // Steps the movie directly instead of waiting for its timer. Both documents must hold the new
    // frame as soon as the call returns.
    ASSERT_TRUE(movie->jumpToNextFrame());
    const QImage after = box_.document()->resource(QTextDocument::ImageResource, name).value<QImage>();
    EXPECT_EQ(after, movie->currentImage());
    EXPECT_EQ(other.document()->resource(QTextDocument::ImageResource, name).value<QImage>(), after);
}

TEST_F(RichEditTest, ContextMenuFollowsTheBoxAndDeleteEmptiesAReadOnlyBox) {
    // Gives the same letters as MenuShape, but reads the command id from each action's data, so it
    // tests the real menu and not only the list behind it.
    auto shape = [](QMenu& menu) {
        std::string s;
        for (QAction* a : menu.actions()) {
            if (a->isSeparator()) {
                s += '-';
                continue;
            }
            const char c = "ucpvdaf"[a->data().toInt() - kEditUndo];
            s += a->isEnabled() ? static_cast<char>(c - 'a' + 'A') : c;
        }
        return s;
    };
    box_.font_item = false;
    box_.setReadOnly(true);
    AppendColoredText(box_, "history line", kBlue, true, true);
    auto menu = box_.BuildContextMenu();
    std::string s = shape(*menu);
    EXPECT_EQ(s.substr(0, 2), "u-");
    EXPECT_EQ(s.substr(2, 1), "c");
    // In a shape such as "u-cpvD-A" index 5 is delete. Index 4, paste, is left out of the checks
    // because it can depend on the clipboard, which the test does not set.
    EXPECT_EQ(s.substr(5), "D-A");
    // Nothing is selected, and in a read-only box delete then clears the whole text.
    box_.OnMenuCommand(kEditDelete);
    EXPECT_TRUE(Text().isEmpty());

    CRichEditCtrlEx input;
    input.setPlainText("typed words");
    QTextCursor end(input.document());
    end.movePosition(QTextCursor::End);
    input.setTextCursor(end);
    menu = input.BuildContextMenu();
    s = shape(*menu);
    EXPECT_EQ(s.substr(2, 2), "cp");
    EXPECT_EQ(s.substr(5, 1), "d");
    // This box keeps the default font_item, so its menu ends in the font entry, unlike that of
    // box_.
    EXPECT_EQ(s.substr(7), "A-F");
    QTextCursor word(input.document());
    word.setPosition(0);
    word.setPosition(6, QTextCursor::KeepAnchor);
    input.setTextCursor(word);
    // Built again because the first menu holds the enabled states from before the selection was
    // made.
    menu = input.BuildContextMenu();
    s = shape(*menu);
    EXPECT_EQ(s.substr(2, 2), "CP");
    EXPECT_EQ(s.substr(5, 1), "D");
    // In an editable box delete removes just the selection: the six characters "typed " go and
    // "words" stays.
    input.OnMenuCommand(kEditDelete);
    EXPECT_EQ(input.toPlainText(), QStringLiteral("words"));
    input.OnMenuCommand(kEditSelectAll);
    EXPECT_EQ(input.textCursor().selectedText(), QStringLiteral("words"));
}

TEST_F(RichEditTest, EnterIsReportedWithCtrlAndAltThenHandledByTheBox) {
    EnterRecord record;
    box_.listener = &record;
    // The listener gets this id as its third argument and can tell boxes apart by it.
    SetControlId(&box_, 1018);
    box_.setPlainText("hi");
    box_.moveCursor(QTextCursor::End);
    QKeyEvent ctrl_enter(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier);
    QApplication::sendEvent(&box_, &ctrl_enter);
    // The keypad's Enter is a different key code from Return and carries an extra modifier; both
    // must reach the listener, and the keypad flag must not show up in the reported arguments.
    QKeyEvent alt_enter(QEvent::KeyPress, Qt::Key_Enter, Qt::AltModifier | Qt::KeypadModifier);
    QApplication::sendEvent(&box_, &alt_enter);
    ASSERT_EQ(record.calls.size(), 2u);
    EXPECT_EQ(record.calls[0], std::make_tuple(true, false, 1018));
    EXPECT_EQ(record.calls[1], std::make_tuple(false, true, 1018));

    CRichEditCtrlEx plain;
    plain.setPlainText("a");
    plain.moveCursor(QTextCursor::End);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(&plain, &enter);
    // With no listener set the key still does its ordinary work and starts a second block.
    EXPECT_EQ(plain.document()->blockCount(), 2);
}

TEST_F(RichEditTest, LinksAreShownAndAClickHandsTheAddressToTheOwner) {
    QString clicked;
    box_.on_link = [&](const QString& href) { clicked = href; };
    box_.setReadOnly(true);
    box_.show();
    AppendColoredText(box_, "go to www.example.com today", kBlue, true, true);
    // The link takes positions 6 to 20, so 8 lies inside it and 3 in the plain text before it. The
    // address gets its scheme although the shown text has none.
    const QTextCharFormat f = FormatAt(8);
    EXPECT_TRUE(f.isAnchor());
    EXPECT_EQ(f.anchorHref(), QStringLiteral("http://www.example.com"));
    EXPECT_FALSE(FormatAt(3).isAnchor());

    QTextCursor c(box_.document());
    c.setPosition(10);
    // cursorRect gives the thin caret in front of character 10, in viewport coordinates. Two
    // pixels to the right put the point on the letter itself and not on the edge between two
    // letters.
    const QPointF at = box_.cursorRect(c).center() + QPointF(2, 0);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        // A click needs both events, sent to the viewport, where a scroll area receives its mouse
        // input. On release the left button is the cause but no longer counts as held, hence
        // NoButton.
        QMouseEvent e(type, at, box_.viewport()->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(box_.viewport(), &e);
    }
    EXPECT_EQ(clicked, QStringLiteral("http://www.example.com"));
}

TEST_F(RichEditTest, DefaultFontFollowsTheSystemLanguage) {
    {
        // Each case has its own block, so its variables go out of scope before the next case sets
        // others.
        ScopedLocaleVariables zh({{"LC_ALL", "zh_CN.UTF-8"}});
        SetDefaultChatFont(box_, 200);
        const QTextCharFormat f = box_.DefaultCharFormat();
        EXPECT_EQ(f.font().family(), QStringLiteral("宋体"));
        // The height is passed in twentieths of a point: 200 / 20 = 10 here and 180 / 20 = 9
        // below.
        EXPECT_DOUBLE_EQ(f.font().pointSizeF(), 10.0);
        EXPECT_EQ(ToColorRef(f.foreground().color()), 0u);
        EXPECT_EQ(DefaultChatFaceName(), QStringLiteral("宋体"));
    }
    {
        ScopedLocaleVariables en({{"LC_ALL", "en_US.UTF-8"}});
        SetDefaultChatFont(box_, 180);
        const QFont font = box_.DefaultCharFormat().font();
        EXPECT_EQ(font.family(), QStringLiteral("Fixedsys"));
        EXPECT_DOUBLE_EQ(font.pointSizeF(), 9.0);
        EXPECT_FALSE(font.bold() || font.italic() || font.underline() || font.strikeOut());
    }
    // The system locale is the character set's (LC_CTYPE), not the messages' language.
    {
        // LC_ALL outranks the other variables, so it is given as null to let LC_CTYPE decide.
        ScopedLocaleVariables ctype({{"LC_ALL", nullptr},
                           {"LC_CTYPE", "zh_CN.UTF-8"},
                           {"LC_MESSAGES", "en_US.UTF-8"},
                           {"LANG", "en_US.UTF-8"}});
        EXPECT_EQ(DefaultChatFaceName(), QStringLiteral("宋体"));
    }
    {
        ScopedLocaleVariables messages({{"LC_ALL", nullptr},
                              {"LC_CTYPE", nullptr},
                              {"LC_MESSAGES", "zh_CN.UTF-8"},
                              {"LANG", "en_US.UTF-8"}});
        // With LC_ALL and LC_CTYPE both null the character set falls back to LANG, which is
        // English. The Chinese LC_MESSAGES has no say.
        EXPECT_EQ(DefaultChatFaceName(), QStringLiteral("Fixedsys"));
    }
}

TEST_F(RichEditTest, ChosenFontGoesToTheSelectionTheDefaultOrTheWord) {
    int asked = 0;
    // Stands in for the font dialog. It returns a format holding nothing but the weight, and
    // counts its calls so the test can show one question for each ChooseTextFont.
    box_.font_chooser = [&](const QTextCharFormat&, QWidget*) -> std::optional<QTextCharFormat> {
        ++asked;
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        return bold;
    };
    box_.setPlainText("one two three");
    Select(4, 7);
    // A selection comes first: even with true, the flag that otherwise means the default format,
    // only "two" turns bold and the default stays as it was.
    ChooseTextFont(box_, true);
    EXPECT_TRUE(FormatAt(5).font().bold());
    EXPECT_FALSE(FormatAt(0).font().bold());
    EXPECT_FALSE(box_.DefaultCharFormat().font().bold());

    Select(1, 1);
    // With no selection and the flag false, the caret inside "one" is enough for the whole word to
    // turn bold.
    ChooseTextFont(box_, false);  // the word at the caret
    EXPECT_TRUE(FormatAt(0).font().bold());
    EXPECT_FALSE(FormatAt(9).font().bold());

    Select(13, 13);
    ChooseTextFont(box_, true);  // the default format
    EXPECT_TRUE(box_.DefaultCharFormat().font().bold());
    EXPECT_EQ(asked, 3);

    // An empty optional means the user cancelled.
    box_.font_chooser = [](const QTextCharFormat&, QWidget*) { return std::optional<QTextCharFormat>(); };
    Select(8, 13);
    ChooseTextFont(box_, false);  // cancelled: nothing changes
    // The default format has been bold since the step before, but "three" still has no weight of
    // its own. So neither that change nor the cancelled choice touched existing text.
    EXPECT_FALSE(FormatAt(9).hasProperty(QTextFormat::FontWeight));
}

}  // namespace
