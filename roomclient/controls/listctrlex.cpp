/*
 * Makes a tree widget behave like a flat report list under a header painted with a vertical colour
 * gradient. The header draws its sections in paintSection and then fills the space right of them
 * in paintEvent, both through PaintGradient. Column texts and alignments live in the tree's header
 * item, where InsertColumn writes them and InsertItem, the cell delegate and the header painting
 * read them. Row methods look items up by index and report a bad one by returning false, while the
 * insert methods turn a bad index into an append.
 */
#include "roomclient/controls/listctrlex.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

#include "roomclient/controls/imagelistex.h"
#include "roomclient/qtcolour.h"

namespace {
constexpr int kTextInset = 3;
constexpr int kTextShift = 2;
constexpr int kMaxHeaderText = 64;

// As in a report list, a column's alignment applies to each of its cells; a cell that carries
// an alignment of its own keeps it. Rows then need no alignment of their own, which a large
// list would store once per row.
class ColumnAlignment : public QStyledItemDelegate {
public:
    explicit ColumnAlignment(QTreeWidget* list) : QStyledItemDelegate(list), list_(list) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.data(Qt::TextAlignmentRole).isValid()) return;
        // Read at paint time, so a changed column alignment reaches cells without their own at the
        // next repaint.
        const QVariant column = list_->headerItem()->data(index.column(), Qt::TextAlignmentRole);
        if (column.isValid()) option->displayAlignment = Qt::Alignment(column.toInt());
    }

private:
    QTreeWidget* list_;
};
}  // namespace

CHeaderCtrlCl::CHeaderCtrlCl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(false);
    setHighlightSections(false);
    ApplyHeight();
}

std::vector<ColorRef> CHeaderCtrlCl::GradientRows(int red, int green, int blue, int step,
                                                  int rows) {
    std::vector<ColorRef> out;
    for (int i = 0; i < rows; ++i) {
        out.push_back(MakeColorRef(static_cast<uint32_t>(red), static_cast<uint32_t>(green),
                                   static_cast<uint32_t>(blue)));
        // Each channel stops at 0 by itself: red 250 with a step of 100 gives 250, 150, 50, 0,
        // while a stronger channel may still be falling.
        red = std::max(0, red - step);
        green = std::max(0, green - step);
        blue = std::max(0, blue - step);
    }
    return out;
}

void CHeaderCtrlCl::ApplyHeight() {
    // The widget's fixed height is a copy of header_height, so this has to run after header_height
    // changes; the painting code reads the field directly. A negative height counts as 0.
    setFixedHeight(std::max(0, header_height));
    updateGeometry();
}

QSize CHeaderCtrlCl::sizeHint() const {
    QSize s = QHeaderView::sizeHint();
    return QSize(s.width(), std::max(0, header_height));
}

QFont CHeaderCtrlCl::HeaderFont() const {
    QFont font("Fixedsys");
    // Where the named font is not installed, the hint steers Qt to another fixed-width one.
    font.setStyleHint(QFont::TypeWriter);
    // Qt rejects pixel sizes of 0 or less, hence the minimum of 1.
    font.setPixelSize(std::max(1, font_height));
    font.setWeight(QFont::Normal);
    return font;
}

void CHeaderCtrlCl::PaintGradient(QPainter& painter, int left, int right, int top) const {
    // One row more than the height: a height of 24 yields 25 lines, at offsets 0 to 24 from the
    // top.
    const auto rows = GradientRows(top_red, top_green, top_blue, step, header_height + 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        painter.setPen(ToQColor(rows[i]));
        int y = top + static_cast<int>(i);
        painter.drawLine(left, y, right, y);
    }
}

void CHeaderCtrlCl::paintSection(QPainter* painter, const QRect& rect, int logical_index) const {
    if (header_height <= 0 || !rect.isValid()) return;
    painter->save();
    // Starts one pixel in, leaving the section's first column without gradient.
    PaintGradient(*painter, rect.left() + 1, rect.right(), rect.top());

    QString text =
        model() ? model()->headerData(logical_index, orientation()).toString() : QString();
    text.truncate(kMaxHeaderText);
    QVariant align = model()
                         ? model()->headerData(logical_index, orientation(), Qt::TextAlignmentRole)
                         : QVariant();
    // The section's own alignment wins over the header's default. Vertical bits are masked off
    // because the text is centred vertically in any case.
    Qt::Alignment h = align.isValid() ? Qt::Alignment(align.toInt()) & Qt::AlignHorizontal_Mask
                                      : defaultAlignment() & Qt::AlignHorizontal_Mask;
    QFont font = HeaderFont();
    painter->setFont(font);
    painter->setPen(ToQColor(text_color));
    int line = QFontMetrics(font).height();
    QRect box = rect.adjusted(kTextInset, 0, -kTextInset, 0);
    // Inset and shift add up to 5 pixels free on the left and 1 on the right. A section 24 high
    // with a 16 pixel line moves the box down by 4.
    box.translate(kTextShift, (rect.height() - line) / 2);
    box.setHeight(line);
    // Left also serves for justified text or no horizontal flag at all.
    Qt::Alignment flags = Qt::AlignLeft;
    if (h & Qt::AlignRight)
        flags = Qt::AlignRight;
    else if (h & Qt::AlignHCenter)
        flags = Qt::AlignHCenter;
    painter->drawText(box, int(flags | Qt::AlignVCenter | Qt::TextSingleLine), text);
    painter->restore();
}

void CHeaderCtrlCl::paintEvent(QPaintEvent* event) {
    QHeaderView::paintEvent(event);
    if (header_height <= 0 || count() == 0) return;
    // The strip right of the last item carries the same gradient.
    int last = logicalIndex(count() - 1);
    // First free pixel after the last visible position, with scrolling already counted in: a
    // section at 180 that is 60 wide gives 240, and in a 300 pixel viewport the strip covers 240
    // to 299.
    int end = sectionViewportPosition(last) + sectionSize(last);
    if (end >= viewport()->width()) return;
    QPainter painter(viewport());
    PaintGradient(painter, end, viewport()->width() - 1, 0);
}

CListCtrlEx::CListCtrlEx(QWidget* parent) : QTreeWidget(parent), header_(new CHeaderCtrlCl(this)) {
    setHeader(header_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Lets the view measure one row and use its height for the others, which keeps long lists
    // fast.
    setUniformRowHeights(true);
    // A tree widget starts with one column; removing it leaves the columns to InsertColumn.
    setColumnCount(0);
    setIconSize(QSize(16, 16));
    setMouseTracking(true);  // the list tracks the row under the pointer
    setItemDelegate(new ColumnAlignment(this));
}

void CListCtrlEx::InsertColumn(int column, const QString& text, Qt::Alignment alignment,
                               int width) {
    int n = columnCount();
    if (column < 0 || column > n) column = n;
    QTreeWidgetItem* head = headerItem();
    // Copies the header entries first because the new one pushes those after it along by one: A, B
    // with X inserted at 1 is written back as A, X, B.
    std::vector<std::pair<QString, QVariant>> old;
    for (int c = 0; c < n; ++c)
        old.emplace_back(head->text(c), head->data(c, Qt::TextAlignmentRole));
    old.insert(old.begin() + column, {text, QVariant(int(alignment))});
    setColumnCount(n + 1);
    for (int c = 0; c <= n; ++c) {
        head->setText(c, old[static_cast<size_t>(c)].first);
        head->setData(c, Qt::TextAlignmentRole, old[static_cast<size_t>(c)].second);
    }
    // Has to follow setColumnCount, as the new section does not exist before it.
    header_->resizeSection(column, width);
}

int CListCtrlEx::InsertItem(int row, const QString& text, int image) {
    int n = topLevelItemCount();
    if (row < 0 || row > n) row = n;
    auto* item = new QTreeWidgetItem;
    item->setText(0, text);
    for (int c = 0; c < columnCount(); ++c) {
        QVariant a = headerItem()->data(c, Qt::TextAlignmentRole);
        if (a.isValid()) item->setTextAlignment(c, Qt::Alignment(a.toInt()));
    }
    insertTopLevelItem(row, item);
    // The item must already be in the list, since SetItemImage finds it by row. The returned row
    // is the one really used, which differs from the argument after an append.
    SetItemImage(row, 0, image);
    return row;
}

bool CListCtrlEx::SetItemText(int row, int column, const QString& text) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item || column < 0 || column >= columnCount()) return false;
    item->setText(column, text);
    return true;
}

bool CListCtrlEx::SetItemImage(int row, int column, int image) {
    QTreeWidgetItem* item = topLevelItem(row);
    // Column 0 is accepted even before any column exists, so InsertItem can set its image then.
    if (!item || column < 0 || column >= std::max(1, columnCount())) return false;
    QIcon icon;
    // Without an image list or with an index outside it, the icon stays empty; this clears the
    // cell's former icon and still returns true.
    if (images_ && image >= 0 && image < images_->Count()) icon = images_->Icon(image);
    item->setIcon(column, icon);
    return true;
}

bool CListCtrlEx::DeleteItem(int row) {
    // Taking the item hands its ownership over, so it must be deleted here. A row that does not
    // exist gives null, which delete ignores.
    QTreeWidgetItem* item = takeTopLevelItem(row);
    delete item;
    return item != nullptr;
}

void CListCtrlEx::SetColors(ColorRef background, ColorRef text) {
    QPalette p = palette();
    // Disabled is included, so the list keeps these colours while it is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Base, ToQColor(background));
        p.setColor(group, QPalette::Window, ToQColor(background));
        p.setColor(group, QPalette::Text, ToQColor(text));
    }
    setPalette(p);
}
