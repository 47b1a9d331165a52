/*
 * Extends a flat QTreeWidget with link columns, a header that draws its own sort arrow, and a
 * tiled picture behind the rows. A header click reaches SortByColumn, which updates sort_,
 * reorders the items and has the header repainted from the same state. An item click is passed to
 * OnLinkClick if its column is in link_columns_, the set the delegate also reads to style the
 * cells. The picture is painted before the rows and moves with them.
 */
#include "dirclient/controls/listviewex.h"

#include <QPainter>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>

namespace {
constexpr int kCaptionLeft = 6;
constexpr int kCaptionTop = 2;
const QColor kLinkColour(0, 0, 255);

class LinkDelegate : public QStyledItemDelegate {
public:
    explicit LinkDelegate(TListViewEx* list) : QStyledItemDelegate(list), list_(list) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // The base call has filled the option from the item by now, so the link look set below is
        // not overwritten. It changes this one painting, not the item's data.
        if (!list_->LinkColumns().count(index.column())) return;
        option->font.setUnderline(true);
        option->palette.setColor(QPalette::Text, kLinkColour);
    }

private:
    const TListViewEx* list_;
};
}  // namespace

// ---- header ----

TListViewExHeader::TListViewExHeader(TListViewEx* list)
    : QHeaderView(Qt::Horizontal, list), list_(list) {
    setHighlightSections(false);
    // The built-in indicator stays off because DrawHeaderItem draws the arrow.
    setSortIndicatorShown(false);
}

void TListViewExHeader::paintSection(QPainter* painter, const QRect& rect,
                                     int logical_index) const {
    if (!rect.isValid()) return;
    // DrawHeaderItem changes the font and pen, which must not carry over to the next section.
    painter->save();
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.rect = rect;
    opt.section = logical_index;
    // CE_HeaderSection draws the section's frame without its caption; DrawHeaderItem adds that on
    // top.
    style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
    list_->DrawHeaderItem(*painter, logical_index, rect);
    painter->restore();
}

// ---- list ----

TListViewEx::TListViewEx(QWidget* parent)
    : QTreeWidget(parent), header_(new TListViewExHeader(this)), header_font_(font()) {
    setHeader(header_);
    header_->setFont(header_font_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    // The view's own sorting would take the header's clicks; ours sorts by the list's rule.
    setSortingEnabled(false);
    // Without clickable sections the header would not emit sectionClicked, and nothing would start
    // a sort.
    header_->setSectionsClickable(true);
    setItemDelegate(new LinkDelegate(this));
    collator_.setCaseSensitivity(Qt::CaseSensitive);
    connect(header_, &QHeaderView::sectionClicked, this, [this](int c) { SortByColumn(c); });
    connect(this, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item, int column) { ItemClicked(item, column); });
}

void TListViewEx::SetBackPicture(const QImage& picture) {
    back_picture_ = picture;
    viewport()->update();
}

void TListViewEx::SetHeaderFont(const QFont& font) {
    header_font_ = font;
    header_->setFont(font);
    header_->viewport()->update();
}

void TListViewEx::SetLinkColumns(std::set<int> columns) {
    link_columns_ = std::move(columns);
    viewport()->update();
}

void TListViewEx::ItemClicked(QTreeWidgetItem* item, int column) {
    if (item && link_columns_.count(column) && OnLinkClick) OnLinkClick(item, column);
}

int TListViewEx::CompareItems(const QTreeWidgetItem* item1, const QTreeWidgetItem* item2,
                              int column) const {
    // Compares as SortByColumn does, with the sign turned round for descending order.
    const int c = collator_.compare(item1->text(column), item2->text(column));
    return SortAscending() ? c : -c;
}

void TListViewEx::SortByColumn(int column) {
    if (column < 0) return;
    // Click records the column and returns the direction to use, so the header can be repainted at
    // once with the new arrow.
    const bool ascending = sort_.Click(column);
    header_->viewport()->update();

    // Selection and the current item belong to the view, not the items: carry them over.
    const QList<QTreeWidgetItem*> selected = selectedItems();
    QTreeWidgetItem* current = currentItem();
    const int current_column = std::max(0, currentColumn());
    // Taking the rows out loses the selection and the current item, so both had to be read before
    // this. The items now belong to this function until addChildren gives them back.
    QList<QTreeWidgetItem*> items = invisibleRootItem()->takeChildren();
    // Keys once per row; a column the row lacks gives the empty text.
    std::vector<QCollatorSortKey> keys;
    keys.reserve(static_cast<size_t>(items.size()));
    for (auto* item : items) keys.push_back(collator_.sortKey(item->text(column)));
    // The result lists old row numbers in their new order: 2, 0, 1 would put the former third row
    // first.
    const auto order = SortedRowOrder(items.size(), ascending, [&keys](size_t a, size_t b) {
        return keys[a].compare(keys[b]);
    });
    QList<QTreeWidgetItem*> sorted;
    sorted.reserve(items.size());
    for (size_t i : order) sorted.push_back(items[static_cast<qsizetype>(i)]);
    invisibleRootItem()->addChildren(sorted);
    // NoUpdate sets the current item without selecting it; the selection is restored separately on
    // the next line.
    if (current) setCurrentItem(current, current_column, QItemSelectionModel::NoUpdate);
    for (auto* item : selected) item->setSelected(true);
}

void TListViewEx::DrawHeaderItem(QPainter& painter, int column, const QRect& rect) const {
    const QString caption = headerItem() ? headerItem()->text(column) : QString();
    painter.setFont(header_font_);
    painter.setPen(header_->palette().color(QPalette::ButtonText));
    painter.drawText(QRect(rect.left() + kCaptionLeft, rect.top() + kCaptionTop,
                           std::max(0, rect.width() - kCaptionLeft), rect.height()),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, caption);
    // Only the sorted column goes on to get an arrow, placed with the help of the caption's width.
    if (column != SortColumn()) return;
    const int caption_width = QFontMetrics(header_font_).horizontalAdvance(caption);
    const QColor highlight = header_->palette().color(QPalette::Light);
    const QColor shadow = header_->palette().color(QPalette::Dark);
    for (const auto& line : HeaderArrowLines(rect.left(), rect.top(), rect.top() + rect.height(),
                                             caption_width, SortAscending())) {
        painter.setPen(line.highlight ? highlight : shadow);
        painter.drawLine(line.x1, line.y1, line.x2, line.y2);
    }
}

void TListViewEx::PaintBackground(QPainter& painter) const {
    if (back_picture_.isNull()) return;
    int x = 0;
    int y = 0;
    if (topLevelItemCount() > 0) {
        // Report rows all start at the same left; the picture follows item 0 vertically.
        const QRect first = visualItemRect(topLevelItem(0));
        x = first.left();
        // Scrolling makes the first row's top negative, so the picture moves along: scrolled by 40
        // pixels, top is -40 and y is -42. An empty list keeps the origin at 0, 0.
        y = first.top() - 2;
    }
    const TilePlan plan = PlanBackgroundTiles(x, y, back_picture_.width(), back_picture_.height(),
                                              viewport()->width(), viewport()->height());
    if (!plan.draw) return;
    // The plan's right and bottom are exclusive, so left 0 and right 300 fill 300 pixels. The
    // offset is the point inside the picture where the first tile begins.
    painter.drawTiledPixmap(QRect(plan.left, plan.top, plan.right - plan.left,
                                  plan.bottom - plan.top),
                            QPixmap::fromImage(back_picture_),
                            QPoint(plan.offset_x, plan.offset_y));
}

void TListViewEx::paintEvent(QPaintEvent* event) {
    if (!back_picture_.isNull()) {
        // This painter must be gone before the base class opens its own on the viewport, since a
        // widget takes one active painter at a time. The inner block ends it in time.
        QPainter painter(viewport());
        PaintBackground(painter);
    }
    QTreeWidget::paintEvent(event);
}
