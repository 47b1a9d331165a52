// Renders every skinned control once, laid out as the room window places its panels, and
// keeps the pictures (English and Simplified Chinese) as test artifacts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QWindow>
#include <array>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "common/phrasebank.h"
#include "roomclient/controlid.h"
#include "roomclient/controls/coloredit.h"
#include "roomclient/controls/colorpicker.h"
#include "roomclient/controls/imagelistex.h"
#include "roomclient/controls/listctrlex.h"
#include "roomclient/controls/lxstatic.h"
#include "roomclient/controls/memdc.h"
#include "roomclient/qtcolour.h"
#include "roomclient/skin/colortext.h"
#include "roomclient/skin/imagecache.h"
#include "roomclient/skin/skinbitmap.h"
#include "roomclient/skin/skinbuttons.h"
#include "support/qt/qt_app.h"

namespace {

// Lays out the skinned controls in one plain window, without the real dialogs, takes its picture
// in English, switches the language in place and takes it again. Panels are widgets that paint
// skin pictures held by the showcase, with buttons created from the ids in a layout file and then
// skinned from that same file. The paint functions read the pictures when they run, so replacing a
// picture and asking for a repaint is enough to change a panel. The showcase only refers to the
// picture cache and the texts, so both must outlive it; the test declares them first.
const std::string kProg = KATO_PROG_DIR;
// Must stay below kProg: namespace-scope objects in one source file are initialised in the order
// they are defined.
const std::string kUi = kProg + "/ui";

// Tooltip texts straight from the shipped language file.
struct LoadedTexts {
    LanguageFile* file = load_lang((kProg + "/katopc.txt").c_str());
    ~LoadedTexts() { free_lang(file); }
};

// The order of the bases matters. LoadedTexts comes first, so the language file is loaded before
// LangFileSkinTexts receives the pointer, and it is freed only after LangFileSkinTexts has been
// destroyed. A plain data member would be initialised too late for that.
class FileTexts : private LoadedTexts, public LangFileSkinTexts {
public:
    FileTexts() : LangFileSkinTexts(LoadedTexts::file) {}
    // Indexes the suffix table in Relabel: 0 is the unsuffixed Simplified Chinese set and 2 the
    // English one, so the showcase starts in English.
    int language = 2;
    int LanguageIndex() const override { return language; }
};

// A panel that paints itself with a function, as the panels paint their skin pictures.
class Painted : public QWidget {
public:
    using Paint = std::function<void(QPainter&, const QSize&)>;
    // The parent widget owns the panel, which is why callers may drop the pointer that new
    // returns. The paint function is kept for the widget's whole life, so whatever it captures has
    // to live as long.
    Painted(QWidget* parent, QRect geometry, Paint paint)
        : QWidget(parent), paint_(std::move(paint)) {
        setGeometry(geometry);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Declared after p and therefore destroyed before it, so the memory context finishes while
        // the widget's painter is still active. The paint function draws through mem.painter(),
        // not through p.
        CMemDC mem(p, rect(), false);
        paint_(mem.painter(), size());
    }

private:
    Paint paint_;
};

class Showcase {
public:
    Showcase(const ImageCache& cache, FileTexts& texts) : cache_(cache), texts_(texts) {
        window_.setWindowTitle("skin");
        window_.resize(1024, 716);
        window_.setAutoFillBackground(true);
        QPalette p = window_.palette();
        p.setColor(QPalette::Window, QColor(71, 117, 166));
        window_.setPalette(p);
        Build();
    }

    QWidget& window() { return window_; }
    // Keyed by the bare file name. A layout loaded for several panels, such as vitem.txt for the
    // three video cells, keeps the count of its last load.
    std::map<std::string, int> made;  // buttons made per layout file

    // Switches every set and every per-language picture to another language.
    void Relabel(int language) {
        // Set before the reload, because every button set holds a pointer to texts_ and would
        // otherwise still be told the previous language.
        texts_.language = language;
        for (auto& set : sets_)
            for (int i = 0; i < set->Count(); ++i) ReloadSkinButton(i, *set, language);
        // Only indices 0 to 2 are valid here; index 2 turns hall_lt into hall_lt_en.bmp, and index
        // 0 leaves hall_lt.bmp.
        const char* suffix[3] = {"", "_tt", "_en"};
        AttachSkinBitmap(Find(std::string("hall_lt") + suffix[language] + ".bmp"), hall_lt_);
        AttachSkinBitmap(Find(std::string("hall_rb") + suffix[language] + ".bmp"), hall_rb_);
        AttachSkinBitmap(Find(std::string("users_headback") + suffix[language] + ".bmp"), head_);
        // The flag is set after attaching, in the same order as in Bitmap, so both hall pictures
        // are still drawn keyed after the switch.
        hall_lt_.transparent = hall_rb_.transparent = true;
        // The language buttons are slots 6, 7 and 8 of the tool bar, so language 0 presses slot 6
        // and language 2 presses slot 8.
        if (tool_set_) PressSkinButton(true, *tool_set_, 6 + language);
        window_.update();
    }

private:
    const SkinImage* Find(const std::string& name) const { return cache_.Find(name); }

    SkinBitmap Bitmap(const char* name, bool transparent = false) {
        SkinBitmap b;
        AttachSkinBitmap(Find(name), b);
        b.transparent = transparent;
        return b;
    }

    // Makes push buttons with the layout's control ids and skins them.
    SkinButtonSet& Skin(QWidget* panel, const char* file) {
        // The push buttons have to exist under the panel before LoadSkinButtons runs, since that
        // call is given only the layout path and the set with its owner.
        PrivateIds(panel, file);
        auto set = std::make_unique<SkinButtonSet>();
        set->owner = panel;
        set->folder = kUi;
        set->cache = &cache_;
        set->texts = &texts_;
        made[file] = LoadSkinButtons(kUi + "/" + file, *set);
        // The set itself stays on the heap when the vector grows, so the returned reference and
        // tool_set_ remain valid while later panels add their own sets.
        sets_.push_back(std::move(set));
        return *sets_.back();
    }
    // Scans the layout as plain text and reacts only to lines that begin with ID=. A file that
    // cannot be opened yields no lines and so no buttons, which the count check in the test then
    // reports.
    void PrivateIds(QWidget* panel, const char* file) {
        // Every control the layout names, as the panel's dialog would hold it.
        std::ifstream in(kUi + "/" + file);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("ID=", 0) == 0) {
                // Everything after the three characters of the prefix is the number: "ID=1005"
                // gives 1005. std::stoi throws when no digits follow.
                int id = std::stoi(line.substr(3));
                // An id that occurs twice, or that the panel already holds, keeps its first
                // control, so ids stay unique within a panel.
                if (FindControl(panel, id)) continue;
                auto* b = new QPushButton("?", panel);
                SetControlId(b, id);
            }
    }
    // Moves a button but keeps the size it got from its layout. A slot beyond the end of the set
    // is ignored, so a layout that loaded short fails in the count check rather than here.
    static void Place(SkinButtonSet& set, int slot, int x, int y) {
        if (slot < set.Count()) {
            const SkinButton& s = set.buttons[static_cast<size_t>(slot)];
            MoveSkinButton(slot, set, x, y, s.width, s.height);
        }
    }
    // Yields 0 for a missing slot, which lets the layout sums below go on without a check at each
    // use.
    static int W(const SkinButtonSet& set, int slot) {
        return slot < set.Count() ? set.buttons[static_cast<size_t>(slot)].width : 0;
    }
    static int H(const SkinButtonSet& set, int slot) {
        return slot < set.Count() ? set.buttons[static_cast<size_t>(slot)].height : 0;
    }
    // The label belongs to its parent widget; the returned pointer is for callers that need its
    // geometry or want to change its text.
    ClxStatic* Label(QWidget* parent, const QString& text, QRect r, ColorRef colour) {
        auto* l = new ClxStatic(parent);
        l->setText(text);
        l->setGeometry(r);
        l->SetTextColor(colour);
        l->SetTransparent(true);
        return l;
    }

    void Build() {
        // Comes to 664. The local name hides the H() helper inside this function, so button
        // heights cannot be asked for here.
        const int H = 700 - 36;  // above the status strip (client 1024 x 700 as the window has)
        border_l_ = Bitmap("left_border.bmp");
        border_r_ = Bitmap("right_border.bmp");
        new Painted(&window_, QRect(182, 0, 4, H), [this](QPainter& p, const QSize& s) {
            DrawSkinBitmap(QRect(QPoint(0, 0), s), border_l_, p);
        });
        new Painted(&window_, QRect(838, 0, 4, H), [this](QPainter& p, const QSize& s) {
            DrawSkinBitmap(QRect(QPoint(0, 0), s), border_r_, p);
        });
        // The columns add up to the full width: 182 for the members, 4 for a border, 652 for the
        // centre, 4 for the other border and 182 for the videos make 1024. The member list gets
        // 664 - 211 = 453 rows and Media the 211 below it.
        MemberList(QRect(0, 0, 182, H - 211));
        Media(QRect(0, H - 211, 182, 211));
        TopTool(QRect(186, 0, 652, 29));
        Hall(QRect(186, 29, 652, 300));
        Board(QRect(186, 329, 652, 88));
        Documents(QRect(186, 417, 652, 30));
        Zoom(QRect(186 + 652 - 330, 449, 330, 53));
        Chat(QRect(186, H - 160, 652, 160));
        Videos(QRect(842, 0, 182, H));
        Status(QRect(0, H, 1024, 36));
    }

    void MemberList(QRect r) {
        head_ = Bitmap("users_headback_en.bmp");
        // The header picture is read from head_ at each paint, so Relabel can exchange it without
        // touching this panel.
        auto* panel = new Painted(&window_, r, [this](QPainter& p, const QSize& s) {
            p.fillRect(QRect(QPoint(0, 0), s), QColor(104, 148, 185));
            DrawSkinBitmap(QRect(0, 0, s.width(), 29), head_, p);
        });
        images_ = std::make_unique<CImageListEx>(16, 16);
        // The order fixes the image numbers used in the rows below: 0 teacher, 1 student, 2 and 3
        // the microphone pair, 4 and 5 the camera pair, and 6 the hand added last. Inserting a
        // name in the middle shifts all later numbers.
        for (const char* name : {"teacher.bmp", "student.bmp", "list_microphone.bmp",
                                 "list_microphoned.bmp", "list_camera.bmp", "list_camerad.bmp"})
            images_->AddSkinBitmap(Find(name));
        images_->AddSkinIcon(Find("hand.ico"));
        auto* list = new CListCtrlEx(panel);
        list->setGeometry(0, 29, r.width(), r.height() - 29);
        // The control is handed a raw pointer; the showcase keeps ownership through images_.
        list->SetImageList(images_.get());
        // The four columns take 120 + 20 + 20 + 16 = 176 of the 182 pixels, so they fit with the
        // horizontal scroll bar switched off.
        list->InsertColumn(0, "user", Qt::AlignHCenter, 120);
        list->InsertColumn(1, "reqsay", Qt::AlignLeft, 20);
        list->InsertColumn(2, "microph", Qt::AlignLeft, 20);
        list->InsertColumn(3, "camera", Qt::AlignLeft, 16);
        list->SetColors(MakeColorRef(104, 148, 185), MakeColorRef(255, 255, 255));
        list->setFrameShape(QFrame::NoFrame);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The numbers are indices into images_, and -1 stands for no picture: Chen Jie has no
        // camera, and only Li Wei and Liu Yang have a hand up.
        struct Row {
            const char* name;
            int image, hand, mic, cam;
        } rows[] = {{"Wang Fang", 0, -1, 2, 4},
                    {"Li Wei", 1, 6, 3, 5},
                    {"Zhang Min", 1, -1, 2, 4},
                    {"Chen Jie", 1, -1, 3, -1},
                    {"Liu Yang", 1, 6, 3, 5}};
        for (const Row& row : rows) {
            int i = list->InsertItem(list->topLevelItemCount(), row.name, row.image);
            list->SetItemImage(i, 1, row.hand);
            list->SetItemImage(i, 2, row.mic);
            list->SetItemImage(i, 3, row.cam);
        }
    }

    void Media(QRect r) {
        vol_ = Bitmap("vol_back.bmp");
        vtool_ = Bitmap("videotool.bmp");
        vback_ = Bitmap("videoback.bmp");
        channel_ = Bitmap("volume1.bmp", true);
        active_ = Bitmap("volume2.bmp", true);
        thumb_ = Bitmap("thumb.bmp", true);
        auto* panel = new Painted(&window_, r, [this](QPainter& p, const QSize& s) {
            DrawSkinBitmap(QRect(0, 0, s.width(), 48), vol_, p);
            DrawSkinBitmap(QRect(0, 48, s.width(), vtool_.height), vtool_, p);
            DrawSkinBitmap(RectFromEdges(0, 48 + vtool_.height, s.width(), s.height()), vback_, p);
            // The two volume sliders as the bitmap slider draws them: the filled channel left
            // of the thumb, the plain channel right of it, both keyed, then the thumb.
            for (const auto& [at, percent] : sliders_) {
                // The thumb travels between margins of 2 pixels at each end, and c is its centre.
                // With a channel 100 wide and a thumb 10 wide, track is 86; at 70 percent c is 2 +
                // 5 + 60 = 67 and the thumb covers 62 to 72. At 100 percent it ends at 98.
                int track = channel_.width - 4 - thumb_.width;
                int c = 2 + thumb_.width / 2 + track * percent / 100;
                p.save();
                // Both channel pictures are drawn at the same place and full size, and the clip
                // decides which part of each shows. The two clips meet at c, so there is neither
                // gap nor overlap; the thumb comes after restore() because it straddles that line.
                p.setClipRect(QRect(at.x(), at.y(), c, channel_.height));
                DrawSkinBitmap(QRect(at, QSize(channel_.width, channel_.height)), active_, p,
                               active_.key);
                p.setClipRect(QRect(at.x() + c, at.y(), channel_.width - c, channel_.height));
                DrawSkinBitmap(QRect(at, QSize(channel_.width, channel_.height)), channel_, p,
                               channel_.key);
                p.restore();
                DrawSkinBitmapAt(at.x() + c - thumb_.width / 2, at.y() + 1, thumb_, p);
            }
        });
        SkinButtonSet& set = Skin(panel, "media.txt");
        // Each slider starts 3 pixels right of its button, so this has to follow Skin, which fills
        // in the button positions. The list is still empty when the panel is created, which does
        // no harm because the paint function reads it only when painting.
        for (int slot : {0, 1}) {
            const SkinButton& b = set.buttons[static_cast<size_t>(slot)];
            sliders_.emplace_back(QPoint(b.left + b.width + 3, b.top + 3), slot == 0 ? 70 : 45);
        }
        SetSkinButtonState(1, set, false);  // speaker muted
        int w = r.width();
        // Offsets are counted back from the right edge in button widths. If all three are 20 wide
        // in the 182 pixel panel, slot 4 lands at 102, slot 2 at 132 and slot 3 at 152, which
        // leaves half a button free at the edge.
        Place(set, 2, w - 3 * W(set, 2) + W(set, 2) / 2, 52);
        Place(set, 3, w - W(set, 3) - W(set, 3) / 2, 52);
        Place(set, 4, w - 4 * W(set, 4), 52);
        Label(panel, "My video", QRect(10, 50, 100, 16), MakeColorRef(255, 255, 255));
    }

    void TopTool(QRect r) {
        tool_back_ = Bitmap("tool_back.bmp");
        auto* panel = new Painted(&window_, r, [this](QPainter& p, const QSize& s) {
            DrawSkinBitmap(QRect(QPoint(0, 0), s), tool_back_, p);
        });
        SkinButtonSet& set = Skin(panel, "tool.txt");
        ShowSkinButton(4, set, false);
        int x = r.width();
        // Packed from the right edge leftwards, so the list runs from the rightmost button inwards
        // and 6, 7, 8 end up in reading order. With buttons 28 wide, slot 0 goes to 624, slot 5 to
        // 596, slot 8 to 568, slot 7 to 540 and slot 6 to 512.
        for (int slot : {0, 5, 8, 7, 6}) {
            x -= W(set, slot);
            Place(set, slot, x, (r.height() - H(set, slot)) / 2);
        }
        PressSkinButton(true, set, 1);
        PressSkinButton(true, set, 6 + texts_.language);
        // Kept so that Relabel can press another language button and the test can read the hall
        // tab's position.
        tool_set_ = &set;
    }

    void Hall(QRect r) {
        hall_back_ = Bitmap("hall_back.bmp");
        hall_lt_ = Bitmap("hall_lt_en.bmp", true);
        hall_rt_ = Bitmap("hall_rt.bmp", true);
        hall_center_ = Bitmap("hall_center.bmp", true);
        hall_rb_ = Bitmap("hall_rb_en.bmp", true);
        new Painted(&window_, r, [this](QPainter& p, const QSize& s) {
            int w = s.width(), h = s.height();
            DrawSkinBitmap(QRect(QPoint(0, 0), s), hall_back_, p);
            DrawSkinBitmapAt(10, 8, hall_lt_, p);
            // The right edge of this picture stays a tenth of the width away from the panel's
            // edge: 652 - 65 = 587.
            DrawSkinBitmapAt(w - w / 10 - hall_rt_.width, 18, hall_rt_, p);
            DrawSkinBitmapAt((w - hall_center_.width) / 2, (h - hall_center_.height) / 2,
                             hall_center_, p);
            DrawSkinBitmapAt(w - hall_rb_.width - 10, h - hall_rb_.height - 10, hall_rb_, p);
        });
    }

    void Board(QRect r) {
        // The 88 rows are split into a bar of 32 and a board of 56. Both are children of the
        // window, so the board's position has to include the bar's height.
        auto* bar = new Painted(&window_, QRect(r.x(), r.y(), r.width(), 32),
                                [](QPainter& p, const QSize& s) {
                                    p.fillRect(QRect(QPoint(0, 0), s), QColor(0xd6, 0xd6, 0xd6));
                                });
        SkinButtonSet& set = Skin(bar, "wboard.txt");
        ShowSkinButton(5, set, false);
        PressSkinButton(true, set, 0);   // pencil
        PressSkinButton(true, set, 10);  // bold
        auto* colours = new CColorPickerCB(bar);
        const ColorRef palette[16] = {0x000000, 0x808080, 0x000080, 0x008080, 0x008000, 0x800080,
                                      0x808000, 0x0000FF, 0x00FF00, 0xFFFF00, 0xC0C0C0, 0xFF00FF,
                                      0xFF0000, 0x00FFFF, 0x0080FF, 0xFFFFFF};
        for (ColorRef c : palette) colours->AddColor(c);
        // Counts from 0 in the order added, so this selects the eighth entry, 0x0000FF.
        colours->setCurrentIndex(7);
        colours->setGeometry(266, 4, 64, 24);
        auto* face = new QComboBox(bar);
        face->addItem("DejaVu Sans");
        face->setGeometry(336, 4, 130, 24);
        auto* size = new QComboBox(bar);
        size->addItem("20");
        size->setGeometry(472, 4, 50, 24);
        // The board itself with its text box.
        auto* board = new Painted(&window_, QRect(r.x(), r.y() + 32, r.width(), r.height() - 32),
                                  [](QPainter& p, const QSize& s) {
                                      p.fillRect(QRect(QPoint(0, 0), s), QColor(0xeb, 0xeb, 0xeb));
                                      p.setPen(QPen(QColor(0, 0, 255), 3));
                                      p.drawEllipse(QRect(420, 8, 120, 40));
                                      p.setPen(QPen(QColor(255, 0, 0), 2));
                                      p.drawLine(380, 44, 600, 12);
                                  });
        auto* text = new CColorEdit(board);
        // The same grey as the board's fill; together with the missing frame it makes the text
        // look written on the board.
        text->SetBkColor(MakeColorRef(0xeb, 0xeb, 0xeb));
        text->SetTextColor(MakeColorRef(0, 0, 255));
        text->setFrame(false);
        text->setText("Agenda: skin review");
        text->setGeometry(16, 14, 260, 24);
    }

    void Documents(QRect r) {
        auto* bar = new Painted(&window_, r, [](QPainter& p, const QSize& s) {
            p.fillRect(QRect(QPoint(0, 0), s), QColor(0xd6, 0xd6, 0xd6));
        });
        SkinButtonSet& set = Skin(bar, "docview.txt");
        SetSkinButtonState(2, set, false);  // sharing: the stop look
    }

    void Zoom(QRect r) {
        auto* win = new Painted(&window_, r, [this](QPainter& p, const QSize& s) {
            // Uses the title strip and background that Media loads, so Media has to have run
            // before the first paint.
            DrawSkinBitmap(QRect(0, 0, s.width(), vtool_.height), vtool_, p);
            DrawSkinBitmap(RectFromEdges(0, vtool_.height, s.width(), s.height()), vback_, p);
        });
        SkinButtonSet& set = Skin(win, "vzoom.txt");
        int w = r.width();
        // The spacing rule is the one Media uses, here for a width of 330: with buttons 20 wide
        // the three start at 260, 280 and 300.
        Place(set, 0, w - 4 * W(set, 0) + W(set, 0) / 2, 4);
        Place(set, 1, w - 3 * W(set, 1) + W(set, 1) / 2, 4);
        Place(set, 2, w - W(set, 2) - W(set, 2) / 2, 4);
        Label(win, "Li Wei (enlarged)", QRect(10, 2, 160, 18), MakeColorRef(255, 255, 255));
    }

    void Chat(QRect r) {
        chatmsg_ = Bitmap("chatmsg.bmp");
        chat_border_ = Bitmap("chat_top_border.bmp");
        auto* panel = new Painted(&window_, r, [this](QPainter& p, const QSize& s) {
            p.fillRect(QRect(QPoint(0, 0), s), QColor(71, 117, 166));
            DrawSkinBitmap(RectFromEdges(0, 2, s.width(), chat_border_.height + 2), chat_border_,
                           p);
            int t = s.width() / 3;
            DrawSkinBitmap(RectFromEdges(2, h1_, t, h1_ + chatmsg_.height), chatmsg_, p);
        });
        SkinButtonSet& set = Skin(panel, "chat.txt");
        const int w = r.width(), h = r.height(), t = w / 3;
        // Set after the panel is created but before it can paint, because no events are processed
        // during Build. The paint function needs it to put the news heading below the button in
        // slot 1.
        h1_ = H(set, 1);
        const int hm = chatmsg_.height, hi = 46, w0 = W(set, 0);
        // The history box gets what is left after the top button, a control row of 25 and an input
        // box of 46. With h = 160 and a top button 9 high that is 80, so the input starts at 114
        // and ends exactly at 160. The clamp keeps a very low panel from producing a negative
        // height.
        const int hh = std::max(0, h - h1_ - hi - 25);
        Place(set, 1, (w - W(set, 1)) / 2, 0);
        auto* news = new QTextEdit(panel);
        news->setGeometry(2, h1_ + hm, t - 2, h - h1_ - hm);
        news->setHtml(
            "<span style='color:#0000ff'>09:30:02：</span>"
            "<span style='color:#ff0000'>Wang Fang entered the room</span><br>"
            "<span style='color:#0000ff'>09:31:15：</span>"
            "<span style='color:#ff0000'>Li Wei asks to speak</span>");
        Label(panel, "System news", QRect(8, h1_ + 3, t - 10, hm - 6), MakeColorRef(61, 113, 137));
        auto* history = new QTextEdit(panel);
        history->setGeometry(t + 3, h1_, w - (t + 3) - 2, hh);
        history->setHtml(
            "<span style='color:#0000ff'>Wang Fang 09:32:10 to everybody</span>"
            "<div style='margin-left:8px'>Good morning, let us begin.</div>");
        auto* input = new QTextEdit(panel);
        // The 4 pixels taken off leave a gap of 2 before the send button and a margin of 2 after
        // it: with w = 652 the box ends at 648 - w0 and the button starts at 650 - w0.
        input->setGeometry(t + 3, h1_ + hh + 25, w - (t + 3) - w0 - 4, hi);
        Place(set, 0, w - w0 - 2, h1_ + hh + 25);
        for (QTextEdit* box : {news, history, input}) {
            QPalette p = box->palette();
            p.setColor(QPalette::Base, QColor(0xeb, 0xeb, 0xeb));
            box->setPalette(p);
            box->setFrameShape(QFrame::NoFrame);
        }
        int y = h1_ + hh + 6;
        auto* talk =
            Label(panel, "Talk to", QRect(t + 5, y + 1, 48, 18), MakeColorRef(255, 255, 255));
        auto* who = new QComboBox(panel);
        who->addItem("Everybody");
        // QRect::right() is the last pixel inside the rectangle, so 1 is added to reach the next
        // free one. The label covers 222 to 269, the combo box starts at 270 and ends at 379, and
        // the first button after it starts at 384.
        who->setGeometry(talk->geometry().right() + 1, y - 3, 110, 22);
        int x = who->geometry().right() + 1 + 4;
        Place(set, 2, x, y - 3);
        x += W(set, 2) + 4;
        Place(set, 3, x, y - 3);
        x += W(set, 3) + 4;
        auto* priv = new ClxCheckBox(panel);
        priv->setText("Private");
        priv->SetTextColor(MakeColorRef(255, 255, 255));
        priv->SetTransparent(true);
        priv->setGeometry(x, y, 90, 18);
    }

    void Videos(QRect r) {
        auto* wall = new Painted(&window_, r, [](QPainter& p, const QSize& s) {
            p.fillRect(QRect(QPoint(0, 0), s), QColor(104, 148, 185));
        });
        const char* names[] = {"Wang Fang", "Zhang Min", "Free"};
        // Three cells of 163 rows fill the wall down to 489; below that its plain fill stays
        // visible. Each cell loads vitem.txt into a set of its own, because the buttons belong to
        // the cell's own panel.
        for (int i = 0; i < 3; ++i) {
            auto* cell = new Painted(
                wall, QRect(0, 163 * i, 182, 163), [this, i](QPainter& p, const QSize& s) {
                    DrawSkinBitmap(QRect(0, 0, s.width(), vtool_.height), vtool_, p);
                    DrawSkinBitmap(RectFromEdges(0, vtool_.height, s.width(), s.height()), vback_,
                                   p);
                    if (i < 2) {  // a member's picture
                        QRect area =
                            RectFromEdges(8, vtool_.height + 8, s.width() - 8, s.height() - 8);
                        // Runs from corner to corner of the picture area, which is inset by 8
                        // pixels on all sides below the title strip.
                        QLinearGradient g(area.topLeft(), area.bottomRight());
                        g.setColorAt(0, QColor(0x6e, 0x8f, 0x6a));
                        g.setColorAt(1, QColor(0x3c, 0x52, 0x6e));
                        p.fillRect(area, g);
                        p.setBrush(QColor(0xe8, 0xc8, 0xa8));
                        p.setPen(Qt::NoPen);
                        p.drawEllipse(area.center() + QPoint(0, -14), 22, 26);
                        p.setBrush(QColor(0x2f, 0x4b, 0x7a));
                        p.drawEllipse(
                            QRect(area.center().x() - 40, area.center().y() + 16, 80, 60));
                    }
                });
            SkinButtonSet& set = Skin(cell, "vitem.txt");
            Place(set, 0, 182 - 3 * W(set, 0) + W(set, 0) / 2, 4);
            Place(set, 1, 182 - W(set, 1) - W(set, 1) / 2, 4);
            Place(set, 2, 182 - 4 * W(set, 2), 4);
            Label(cell, names[i], QRect(10, 2, 100, 18), MakeColorRef(255, 255, 255));
        }
    }

    void Status(QRect r) {
        foot_ = Bitmap("foot_back.bmp");
        status_back_ = Bitmap("status_back.bmp", true);
        rec_ = Bitmap("rec_back.bmp");
        signal_ = Bitmap("signal.bmp", true);
        auto* bar = new Painted(&window_, r, [this](QPainter& p, const QSize& s) {
            DrawSkinBitmap(QRect(QPoint(0, 0), s), foot_, p);
            DrawSkinBitmapAt(192, (s.height() - status_back_.height) / 2, status_back_, p);
            DrawSkinBitmapAt(202 + status_back_.width, 0, rec_, p);
            int rec_right = 202 + status_back_.width + rec_.width;
            int x = s.width() - signal_.width - 10;
            // Normally the signal picture sits 10 pixels from the right edge. When the space after
            // the recorder picture is under two signal widths it follows the recorder instead.
            // With rec_right at 802 in a width of 1024, 222 pixels are free: a signal 60 wide goes
            // to 954, one 120 wide to 812.
            if (s.width() - rec_right < 2 * signal_.width) x = rec_right + 10;
            DrawSkinBitmapAt(x, (s.height() - signal_.height) / 2, signal_, p);
        });
        SkinButtonSet& set = Skin(bar, "status.txt");
        ShowSkinButton(5, set, false);
        ShowSkinButton(6, set, false);
        const ColorRef white = MakeColorRef(255, 255, 255);
        Label(bar, "Weekly project review", QRect(206, 9, 140, 18), white);
        Label(bar, "Members: 5", QRect(350, 9, 70, 18), white);
        // The text passed in is replaced at once, so the strip shows the name alone.
        Label(bar, "Speaker: Wang Fang", QRect(424, 9, 66, 18), white)->setText("Wang Fang");
        // The recorder picture starts at 202 plus the status picture's width, so the time stands
        // 52 pixels inside it.
        Label(bar, "01:05", QRect(status_back_.width + 254, 6, 50, 24), white);
        Label(bar, "Service: 400-000-0000", QRect(640, 9, 180, 18), white);
    }

    int h1_ = 0;
    // Top left corner of each volume slider and its level in percent.
    std::vector<std::pair<QPoint, int>> sliders_;
    SkinButtonSet* tool_set_ = nullptr;

    // Declared ahead of window_, so they are destroyed after it, and the panels whose paint
    // functions read them are gone first.
    SkinBitmap border_l_, border_r_, head_, vol_, vtool_, vback_, channel_, active_, thumb_;
    SkinBitmap hall_back_, hall_lt_, hall_rt_, hall_center_, hall_rb_, tool_back_, foot_;
    SkinBitmap status_back_, rec_, signal_, chatmsg_, chat_border_;
    const ImageCache& cache_;
    FileTexts& texts_;
    QWidget window_;
    std::unique_ptr<CImageListEx> images_;
    std::vector<std::unique_ptr<SkinButtonSet>> sets_;

public:
    SkinButtonSet* ToolSet() const { return tool_set_; }
};

QString ArtifactPath(const char* name) {
    QString dir = QString(KATO_BINARY_DIR) + "/artifacts";
    QDir().mkpath(dir);
    QString suffix = QGuiApplication::platformName() == "offscreen"
                         ? QString()
                         : "_" + QGuiApplication::platformName();
    return dir + "/" + name + suffix + ".png";
}

// On a real display the picture comes from the screen; offscreen it is rendered.
QImage Capture(QWidget& w) {
    // The grab needs no visible window, so nothing is shown or waited for on this platform.
    if (QGuiApplication::platformName() == "offscreen") return w.grab().toImage();
    w.show();
    QElapsedTimer timer;
    timer.start();
    // Grabbing from the screen before the window is exposed would catch whatever lies there. The
    // ten second limit keeps a display that never exposes it from blocking the run.
    while ((!w.windowHandle() || !w.windowHandle()->isExposed()) && timer.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    // Exposure does not mean the children have painted, so twenty more rounds of events follow. On
    // the second capture the window is already exposed, and these rounds are what bring the
    // relabelled controls to the screen.
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
    QScreen* screen = w.screen();
    if (!screen) return w.grab().toImage();
    return screen->grabWindow(w.winId()).toImage();
}

TEST(SkinScreenshot, EverySkinnedControlRendersAndIsKept) {
    TestApp();
    ImageCache cache;
    // Fatal, because the checks further down dereference pictures looked up in this cache.
    ASSERT_GT(cache.Load(kUi), 50) << "the skin pictures were not drawn into " << kUi;
    FileTexts texts;
    Showcase show(cache, texts);

    // Every layout file skins all its slots (the status bar's two hidden ones have no pictures
    // but are buttons all the same).
    const std::map<std::string, int> want = {
        {"chat.txt", 4},   {"wboard.txt", 13}, {"docview.txt", 3}, {"media.txt", 5},
        {"status.txt", 7}, {"tool.txt", 9},    {"vitem.txt", 3},   {"vzoom.txt", 3}};
    for (const auto& [file, count] : want) EXPECT_EQ(show.made[file], count) << file;

    QImage en = Capture(show.window());
    ASSERT_FALSE(en.isNull());
    EXPECT_TRUE(en.save(ArtifactPath("skin_controls_en")))
        << qPrintable(ArtifactPath("skin_controls_en"));

    // The top tool bar shows its strip, and the hall tab its pressed English picture.
    const qreal ratio = en.devicePixelRatio();
    // Positions are given in window coordinates and scaled to the picture's own pixels: at a ratio
    // of 2, the point (636, 14) is read at (1272, 28).
    auto pixel = [&](int x, int y) { return en.pixelColor(QPoint(x, y) * ratio); };
    // The bar starts at x = 186 and y = 0, so only x needs an offset. Comparing with column 0 of
    // the strip relies on the row having one colour along its length and on no button covering
    // this spot.
    EXPECT_EQ(pixel(186 + 450, 14), cache.Find("tool_back.bmp")->image.pixelColor(0, 14));
    const SkinButton& hall = show.ToolSet()->buttons[1];
    const QImage& tab = cache.Find("tool_hall_en_d.bmp")->image;
    // Slot 1 was pressed while the tool bar was built, hence the _d picture. The same offset of 3
    // and 12 is applied in the window and in the picture.
    EXPECT_EQ(pixel(186 + hall.left + 3, hall.top + 12), tab.pixelColor(3, 12));

    // The same window is switched rather than built anew, so this also exercises reloading buttons
    // that already exist.
    show.Relabel(0);
    QImage sc = Capture(show.window());
    EXPECT_TRUE(sc.save(ArtifactPath("skin_controls_sc")));
    const QImage& tab_sc = cache.Find("tool_hall_d.bmp")->image;
    auto pixel_sc = [&](int x, int y) {
        return sc.pixelColor(QPoint(x, y) * sc.devicePixelRatio());
    };
    // Counts the pixels of one row that no longer match the English tab. A single mismatch is
    // enough, since the two captions may share much of their background.
    int differing = 0;
    for (int x = 0; x < tab_sc.width(); ++x)
        differing += pixel_sc(186 + hall.left + x, hall.top + 12) != tab.pixelColor(x, 12);
    EXPECT_GT(differing, 0) << "relabelling left the English tab in place";
    std::printf("screenshots: %s %s\n", qPrintable(ArtifactPath("skin_controls_en")),
                qPrintable(ArtifactPath("skin_controls_sc")));
}

}  // namespace
