// The accordion side bar: a column of pages, each with a clickable title strip; one page, the
// active one, is open and fills the space between the title strips above and below it.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <functional>
#include <vector>

#include "dirclient/controls/outlookbarlogic.h"

class TDxOutLookBar;
class TDxOutLookPage;

// A page's title strip, at the top of its page; a click opens the page.
class TDxOutLookPageTitle : public QWidget {
public:
    explicit TDxOutLookPageTitle(TDxOutLookPage* page);

    const OutLookTitleState& State() const { return state_; }
    const QString& Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    const QColor& FontColor() const { return font_color_; }
    void SetFontColor(const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TDxOutLookPage* page_;
    OutLookTitleState state_;
    QString caption_;
    QColor font_color_ = Qt::black;
};

// One page of the bar. Its content goes into its layout(), which fills the page below the
// title strip.
class TDxOutLookPage : public QWidget {
public:
    // The owner is the page's parent until a bar takes it.
    explicit TDxOutLookPage(QWidget* owner = nullptr);
    ~TDxOutLookPage() override;

    TDxOutLookBar* OutLookBar() const { return bar_; }
    // Moves the page to another bar (or to none); the new bar opens it.
    void SetOutLookBar(TDxOutLookBar* bar);
    // Its position in its bar, -1 without one.
    int GetPageIndex() const;

    const QString& Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    // The title strip's font (bold) and its colour.
    QFont GetTitleFont() const;
    void SetTitleFont(const QFont& font);
    QColor GetTitleFontColor() const;
    void SetTitleFontColor(const QColor& colour);

    TDxOutLookPageTitle* TitleBar() const { return title_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class TDxOutLookBar;
    void SetTitleHeight(int height);

    TDxOutLookPageTitle* title_;
    TDxOutLookBar* bar_ = nullptr;
    QString caption_;
    bool dying_ = false;
};

class TDxOutLookBar : public QWidget {
public:
    explicit TDxOutLookBar(QWidget* parent = nullptr);
    ~TDxOutLookBar() override;

    QColor Color() const { return color_; }
    void SetColor(const QColor& colour);

    TDxOutLookPage* ActivePage() const { return active_; }
    // Ignores a page of another bar; opening the open page changes nothing.
    void SetActivePage(TDxOutLookPage* page);
    // Fired with the bar as sender after every change of the active page; never while the bar
    // is being destroyed, when its owner may be half torn down already.
    std::function<void(TDxOutLookBar*)> OnChanged;

    int PageTitleHeight() const { return title_height_; }
    void SetPageTitleHeight(int height);

    // Appends the page, makes the bar its parent and opens it.
    virtual void AddPage(TDxOutLookPage* page);
    // Detaches the page; when it was open, the first page opens.
    virtual void RemovePage(TDxOutLookPage* page);
    // Frees the pages from the last to the first.
    virtual void FreePages();

    // Opens page 0 when there is one; answers whether there is.
    bool SelectFirstPage();
    TDxOutLookPage* GetPage(int index) const;
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    int GetActivePageIndex() const;
    // An index outside the pages closes every page.
    void SetActivePageIndex(int index);

    // The three title-strip states side by side (normal, pressed, hot), drawn with the bar.
    const QImage& TitleBitmap() const { return title_bitmap_; }
    static QImage PageTitleBitmap();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ArrangePages();
    void FocusFirstControl(TDxOutLookPage* page);

    std::vector<TDxOutLookPage*> pages_;
    TDxOutLookPage* active_ = nullptr;
    QColor color_;
    int title_height_;
    QImage title_bitmap_;
    bool destroying_ = false;
};
