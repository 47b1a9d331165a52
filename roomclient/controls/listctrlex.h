// A report list whose header is painted as a vertical colour gradient, and that header.
#pragma once

#include <QHeaderView>
#include <QTreeWidget>
#include <vector>

#include "roomclient/skin/colortext.h"

class CImageListEx;

class CHeaderCtrlCl : public QHeaderView {
    Q_OBJECT
public:
    explicit CHeaderCtrlCl(QWidget* parent = nullptr);

    // The values the list gives its header.
    int top_red = 171, top_green = 199, top_blue = 235;
    int step = 8;  // darkening per pixel row
    int header_height = 16;
    int font_height = 15;
    int font_width = 0;
    ColorRef text_color = 0;

    // Colours of the rows of one item, top row to bottom row inclusive (rows = height + 1);
    // each component drops by the step per row, not below 0.
    static std::vector<ColorRef> GradientRows(int red, int green, int blue, int step, int rows);
    void ApplyHeight();

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logical_index) const override;
    void paintEvent(QPaintEvent* event) override;
    QSize sizeHint() const override;

private:
    void PaintGradient(QPainter& painter, int left, int right, int top) const;
    QFont HeaderFont() const;
};

class CListCtrlEx : public QTreeWidget {
    Q_OBJECT
public:
    explicit CListCtrlEx(QWidget* parent = nullptr);
    CHeaderCtrlCl* Header() const { return header_; }

    // A thin list-control surface over the tree: rows are top-level items. A column's
    // alignment applies to its cells (a cell may carry its own).
    void InsertColumn(int column, const QString& text, Qt::Alignment alignment, int width);
    int InsertItem(int row, const QString& text, int image);
    bool SetItemText(int row, int column, const QString& text);
    // image -1 clears the cell's image.
    bool SetItemImage(int row, int column, int image);
    bool DeleteItem(int row);
    void SetImageList(const CImageListEx* images) { images_ = images; }
    void SetColors(ColorRef background, ColorRef text);

private:
    CHeaderCtrlCl* header_;
    const CImageListEx* images_ = nullptr;
};
