/*
 * Shows the room's members as rows of a name and state icons under a header picture, and turns
 * clicks into model calls. The constructor loads the images, builds the columns, hooks three
 * callbacks into the model and fills the list. After that a notice reaches OnRows, which inserts,
 * redraws or deletes one row and falls back to Rebuild when the row count disagrees with the
 * model's. shown_ and shown_images_ run parallel to the list's rows, so code that adds or removes
 * a row must change all three together.
 */
#include "roomclient/panels/memberlist/memberlistpanel.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QTreeWidget>
#include <algorithm>
#include <functional>
#include <memory>

#include "roomclient/controls/listctrlex.h"
#include "roomclient/controls/menuxp.h"
#include "roomclient/qtcolour.h"
#include "roomclient/roomevents.h"
#include "roomclient/roomsettings.h"
#include "roomclient/skin/imagecache.h"

namespace {

// Index order of the image list.
constexpr const char* kPictures[] = {"teacher.bmp",         "student.bmp",       "list_microphone.bmp",
                                     "list_microphoned.bmp", "list_camera.bmp",   "list_camerad.bmp",
                                     "hand.ico"};
// Indexed by the language number, 0 to 2; AttachHeader turns other numbers into 0 before it
// indexes.
constexpr const char* kHeaderPictures[] = {"users_headback.bmp", "users_headback_tt.bmp",
                                           "users_headback_en.bmp"};
struct Column {
    const char* name;
    Qt::Alignment alignment;
    int width;
};
// The order is also the order of the four image numbers in a row, so Fill can use one index for
// both. The constructor's column loop counts to 4 as well.
constexpr Column kColumns[] = {
    {"user", Qt::AlignHCenter | Qt::AlignVCenter, 120},
    {"reqsay", Qt::AlignLeft | Qt::AlignVCenter, 20},
    {"microph", Qt::AlignLeft | Qt::AlignVCenter, 20},
    {"camera", Qt::AlignLeft | Qt::AlignVCenter, 16},
};

// The list's clicks reach the panel with the point in list coordinates.
class ClickFilter : public QObject {
public:
    // Both functions are called without a check, so neither may be empty.
    ClickFilter(QObject* parent, std::function<void(const QPoint&)> left,
                std::function<void(const QPoint&)> right)
        : QObject(parent), left_(std::move(left)), right_(std::move(right)) {}

protected:
    // Works on the button's release. The position is relative to the watched widget, here the
    // list's viewport, which is what indexAt expects.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* e = static_cast<QMouseEvent*>(event);
            const QPoint at = e->position().toPoint();
            if (e->button() == Qt::LeftButton) left_(at);
            if (e->button() == Qt::RightButton) right_(at);
        }
        // False lets the list go on to handle the same event itself.
        return false;
    }

private:
    std::function<void(const QPoint&)> left_;
    std::function<void(const QPoint&)> right_;
};

}  // namespace

// The model and the context are held by reference and must outlive the panel. Without room colours
// the defaults of ColourSettings apply.
CLeftDlg::CLeftDlg(QWidget* parent, MemberListModel& model, const RoomContext& context)
    : QWidget(parent),
      model_(model),
      context_(context),
      background_(context.colours ? context.colours->leftbk_color : ColourSettings{}.leftbk_color),
      text_(context.colours ? context.colours->lefttxt_color : ColourSettings{}.lefttxt_color) {
    setObjectName("CLeftDlg");
    // A missing picture keeps its place, so that the images after it keep their indexes.
    for (const char* name : kPictures) {
        const SkinImage* picture = context.pictures ? context.pictures->Find(name) : nullptr;
        // The ending picks the loader: of the seven names only hand.ico goes in as an icon.
        const bool icon = std::string_view(name).ends_with(".ico");
        const bool added = icon ? images_.AddSkinIcon(picture) : images_.AddSkinBitmap(picture);
        if (!added) images_.AddBlank();
    }
    // Runs after the image list is complete, so an icon's position equals its image number: 0 is
    // teacher.bmp, 6 is hand.ico.
    for (int i = 0; i < images_.Count(); ++i) icons_.push_back(images_.Icon(i));

    list_ = new CListCtrlEx(this);
    list_->setObjectName("list1000");
    list_->setProperty("controlId", kListId);
    list_->SetImageList(&images_);
    list_->setMouseTracking(true);  // track select
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The style's own minimum could be wider than the 16 and 20 pixel columns; 0 lets them keep
    // their widths.
    list_->header()->setMinimumSectionSize(0);
    // Otherwise the camera column would grow to fill the spare width.
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionResizeMode(QHeaderView::Fixed);
    for (int c = 0; c < 4; ++c)
        list_->InsertColumn(c, kColumns[c].name, kColumns[c].alignment, kColumns[c].width);
    list_->SetColors(background_, text_);
    // A scroll area's mouse events arrive at its viewport, so the filter sits there and not on the
    // list. The panel is the filter's parent and deletes it.
    list_->viewport()->installEventFilter(new ClickFilter(
        this, [this](const QPoint& at) { OnClick(at); },
        [this](const QPoint& at) { ShowMemberMenu(at); }));

    // Reported before the box opens, because exec does not return until the question is answered.
    model_.ask = [this](const std::string& text, const std::string& caption) {
        ReportRoomEvent("question", text);
        QMessageBox box(QMessageBox::Information, QString::fromStdString(caption),
                        QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No, this);
        // Enter therefore answers No, and any result other than Yes counts as a refusal.
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };
    // The text is looked up at the time of the call, so the model gets the language then in force.
    model_.text = [this](const char* key) { return context_.Text(key); };
    model_.on_rows = [this](const SessionNotice& n) { OnRows(n); };
    AttachHeader();
    // Nothing to tell the room's watchers yet: only changes are reported.
    Rebuild(false);
}

// The three callbacks capture this panel. Clearing them keeps a model that lives on from calling
// into a destroyed widget.
CLeftDlg::~CLeftDlg() {
    model_.on_rows = nullptr;
    model_.ask = nullptr;
    model_.text = nullptr;
}

void CLeftDlg::AttachHeader() {
    int language = context_.language ? context_.language() : 0;
    if (language < 0 || language > 2) language = 0;
    const SkinImage* picture =
        context_.pictures ? context_.pictures->Find(kHeaderPictures[language]) : nullptr;
    // The picture may be null here; paintEvent checks header_.picture before it draws the strip.
    AttachSkinBitmap(picture, header_);
}

// A null node gives the placeholder text. `shown` goes in as the images the item has now and comes
// out as the new ones, so it must belong to this very item.
void CLeftDlg::Fill(QTreeWidgetItem* item, const UserNode* node,
                    std::array<int, 4>& shown) const {
    // Neither the name nor an icon is copied on the way: a large room fills quickly.
    item->setText(0, node ? QString::fromStdString(node->name)
                          : QString::fromStdString(context_.Text("kpc_msg_47")));
    static const QIcon kNoIcon;
    const std::array<int, 4> images = MemberListModel::CellImages(node, model_.IsOwn(node));
    for (int c = 0; c < 4; ++c) {
        // If a cell goes from image 2 to 3, just that cell gets icons_[3]; cells with unchanged
        // numbers cost no repaint.
        const int image = images[static_cast<size_t>(c)];
        // Only what changed.
        if (image == shown[static_cast<size_t>(c)]) continue;
        // A number outside icons_ clears the icon, which also covers cells without an image.
        item->setIcon(c, image >= 0 && image < static_cast<int>(icons_.size())
                             ? icons_[static_cast<size_t>(image)]
                             : kNoIcon);
        shown[static_cast<size_t>(c)] = image;
    }
}

// Expects a row of 0 or more. A null node makes the placeholder row, recorded under member id 0.
void CLeftDlg::InsertRow(int row, const UserNode* node) {
    // Filled before it joins the list, so that the list redraws it once. The name column's
    // centring is the column's (the list applies it), not stored in each row.
    auto* item = new QTreeWidgetItem;
    // A new item has no icons, so starting from kImageNone makes Fill set just the cells that need
    // one.
    std::array<int, 4> images{kImageNone, kImageNone, kImageNone, kImageNone};
    Fill(item, node, images);
    if (row >= list_->topLevelItemCount())
        list_->addTopLevelItem(item);
    else
        list_->insertTopLevelItem(row, item);
    // Clamped in the same way as the list above: row 7 in a list of three goes to index 3 in all
    // three places.
    const auto at = static_cast<std::ptrdiff_t>(std::min(static_cast<size_t>(row), shown_.size()));
    shown_.insert(shown_.begin() + at, node ? node->info.user_id : 0);
    shown_images_.insert(shown_images_.begin() + at, images);
}

// Redraws an existing row in place. A row that is not there is ignored, and the count check at the
// end of OnRows can then rebuild.
void CLeftDlg::ShowRow(int row, const UserNode* node) {
    QTreeWidgetItem* item = list_->topLevelItem(row);
    if (!item || static_cast<size_t>(row) >= shown_.size()) return;
    Fill(item, node, shown_images_[static_cast<size_t>(row)]);
    // The id is stored again because row 0 can pass from one teacher to another or to the
    // placeholder.
    shown_[static_cast<size_t>(row)] = node ? node->info.user_id : 0;
}

// Empties the list and both parallel vectors before refilling, so that InsertRow appends at
// matching positions.
void CLeftDlg::Rebuild(bool report) {
    list_->clear();
    shown_.clear();
    shown_images_.clear();
    const std::vector<const UserNode*> rows = model_.Rows();
    for (size_t r = 0; r < rows.size(); ++r) InsertRow(static_cast<int>(r), rows[r]);
    if (report) Report();
}

// The notice names a member, not what to draw. Whether the model still finds that member decides
// between removing a row and showing one.
void CLeftDlg::OnRows(const SessionNotice& n) {
    // The room was left: everything goes.
    if (n.user_id == 0) {
        Rebuild();
        return;
    }
    const UserNode* node = model_.Members().FindMemberById(n.user_id);
    if (n.change == SessionChange::kMembers && !node) {
        // Left. Row 0 shows the placeholder again, or a second teacher.
        const auto at = std::find(shown_.begin(), shown_.end(), n.user_id);
        // The member had no row, so there is nothing to remove.
        if (at == shown_.end()) {
            Report();
            return;
        }
        const int row = static_cast<int>(at - shown_.begin());
        // Row 0 is redrawn and not deleted, so the students' rows below keep their numbers.
        if (row == 0) {
            ShowRow(0, model_.Members().RowCount() > 0 ? model_.TeacherRow() : nullptr);
        } else {
            // The row number was taken before the erase, which makes `at` invalid. All three
            // removals use the same position.
            list_->DeleteItem(row);
            shown_.erase(at);
            shown_images_.erase(shown_images_.begin() + row);
        }
    } else if (node) {
        const int row = node->row;
        if (row < 0) return;
        // True when the row already belongs to this member. If member 42 comes at row 3 while
        // shown_[3] is 17, a row is inserted and 17 moves to row 4; if shown_[3] is 42 already,
        // the row is redrawn and not doubled.
        const bool shown =
            static_cast<size_t>(row) < shown_.size() && shown_[static_cast<size_t>(row)] == n.user_id;
        if (row == 0)
            ShowRow(0, model_.TeacherRow());
        else if (n.change == SessionChange::kMembers && !shown)
            InsertRow(row, node);  // came: a student's row is new
        else
            ShowRow(row, node);
    }
    // Catches a change that the single-row steps could not follow, for example four rows on screen
    // when the model counts five.
    if (static_cast<int>(shown_.size()) != model_.Members().RowCount()) Rebuild();
    Report();
}

std::vector<std::string> CLeftDlg::RowTexts() const {
    std::vector<std::string> rows;
    for (int r = 0; r < list_->topLevelItemCount(); ++r)
        rows.push_back(list_->topLevelItem(r)->text(0).toStdString());
    return rows;
}

// Answers from the recorded image numbers, since a QIcon cannot be traced back to its number. A
// cell outside the list gives -1.
int CLeftDlg::CellImage(int row, int column) const {
    if (row < 0 || static_cast<size_t>(row) >= shown_images_.size() || column < 0 || column > 3)
        return -1;
    return shown_images_[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

void CLeftDlg::Report() {
    // Skips reading and joining all the names when nobody watches.
    if (!RoomEventsWatched()) return;
    std::string shown;
    for (const std::string& row : RowTexts()) {
        // Rows are joined in list order, as in "Ann|Bob|Cem".
        if (!shown.empty()) shown.push_back('|');
        shown += row;
    }
    ReportRoomEvent("members", shown);
}

void CLeftDlg::RefreshMemberListTexts() {
    AttachHeader();
    // The strip alone needs repainting; the list is a child widget and draws itself.
    update(0, 0, width(), kHeaderHeight);
    // Member names do not depend on the language, so row 0 changes just when it holds the
    // placeholder.
    if (!model_.Members().TeacherPresent()) ShowRow(0, nullptr);
    Report();
}

void CLeftDlg::OnClick(const QPoint& at) {
    const QModelIndex index = list_->indexAt(at);
    // A click below the last row hits no cell.
    if (!index.isValid()) return;
    model_.OnCellClick(index.row(), index.column());
}

// Two rows matter here: the one under the pointer and the list's current one. Both go to MenuFor,
// which decides what is enabled.
void CLeftDlg::ShowMemberMenu(const QPoint& at) {
    // A miss still shows the menu, with only the teacher's mute-all.
    const QModelIndex hit = list_->indexAt(at);
    const int row = hit.isValid() ? hit.row() : -1;
    const QModelIndex mark = list_->currentIndex();
    const int selected = mark.isValid() ? mark.row() : -1;
    const MemberListModel::MenuState state = model_.MenuFor(row, selected);
    CMenuXP menu(this);
    menu.SetRoomColours();
    menu.style = kMenuXPStyleFlat;
    menu.AppendXPMenuItem(
        std::make_unique<CMenuXPText>(QString::fromStdString(context_.Text("kpc_msg_45")),
                                      kMenuDismiss));
    menu.AppendXPMenuItem(
        std::make_unique<CMenuXPText>(QString::fromStdString(context_.Text("kpc_msg_46")),
                                      kMenuUnused));
    menu.AppendXPMenuItem(
        std::make_unique<CMenuXPText>(QString::fromStdString(context_.Text("kpc_mute_all")),
                                      kMenuMuteAll));
    menu.EnableMenuItem(kMenuDismiss, state.dismiss);
    // This entry is shown but disabled whatever the model says.
    menu.EnableMenuItem(kMenuUnused, false);
    menu.EnableMenuItem(kMenuMuteAll, state.mute_all);
    // Called after the entries are enabled or disabled, so the hook sees the menu as the user
    // will.
    if (menu_shown) menu_shown(menu);
    const int chosen = menu.TrackPopupMenu(list_->viewport()->mapToGlobal(at));
    // The command goes to the row that was current before the menu opened, not to the row under
    // the pointer. 0 means nothing was chosen.
    if (chosen != 0) model_.OnCommand(chosen, selected);
}

void CLeftDlg::resizeEvent(QResizeEvent*) {
    // A panel lower than the strip, say 20 pixels, gives the list height 0 and not -9.
    list_->setGeometry(0, kHeaderHeight, width(), std::max(0, height() - kHeaderHeight));
}

void CLeftDlg::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Painted first, so the background shows through a transparent header and fills the strip when
    // there is no picture.
    p.fillRect(rect(), ToQColor(background_));
    const QRect strip(0, 0, width(), kHeaderHeight);
    if (header_.picture) {
        if (header_.transparent)
            DrawSkinBitmap(strip, header_, p, header_.key);
        else
            DrawSkinBitmap(strip, header_, p);
    }
}
