// The extended list view: a report list whose header is drawn in its own font with an arrow
// on the sorted column, that sorts by a click on a column header, tiles an optional background
// picture under its items and shows link columns whose cells answer a click.
#pragma once

#include <QCollator>
#include <QFont>
#include <QHeaderView>
#include <QImage>
#include <QTreeWidget>
#include <functional>
#include <set>

#include "dirclient/controls/listviewexlogic.h"

class TListViewEx;

// The list's header: every item drawn by the list.
class TListViewExHeader : public QHeaderView {
public:
    explicit TListViewExHeader(TListViewEx* list);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logical_index) const override;

private:
    TListViewEx* list_;
};

class TListViewEx : public QTreeWidget {
public:
    explicit TListViewEx(QWidget* parent = nullptr);

    // Tiled under the items, aligned to the first item so that it scrolls with them; a null
    // picture leaves a plain list. Setting copies the picture.
    const QImage& BackPicture() const { return back_picture_; }
    void SetBackPicture(const QImage& picture);
    const QFont& HeaderFont() const { return header_font_; }
    void SetHeaderFont(const QFont& font);

    // The column of the last sort (0 before any) and the direction it ran in.
    int SortColumn() const { return sort_.Column(); }
    bool SortAscending() const { return sort_.Ascending(); }

    // What a header click does: the sorted column again reverses the order, another column
    // sorts in the direction last used.
    void SortByColumn(int column);
    // Item 1's text in the column against item 2's (the locale's case-sensitive collation;
    // a missing cell is empty), negated while the sort runs descending.
    int CompareItems(const QTreeWidgetItem* item1, const QTreeWidgetItem* item2,
                     int column) const;

    // Cells of link columns are drawn blue and underlined; a left click on one of an item's
    // link cells calls OnLinkClick with the item and the column.
    const std::set<int>& LinkColumns() const { return link_columns_; }
    void SetLinkColumns(std::set<int> columns);
    std::function<void(QTreeWidgetItem*, int)> OnLinkClick;

    // The header item of the column, with the caption and the sort arrow.
    void DrawHeaderItem(QPainter& painter, int column, const QRect& rect) const;
    // Tiles the background picture over the viewport.
    void PaintBackground(QPainter& painter) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void ItemClicked(QTreeWidgetItem* item, int column);

    TListViewExHeader* header_;
    QImage back_picture_;
    QFont header_font_;
    ListSortState sort_;
    QCollator collator_;
    std::set<int> link_columns_;
};
