#include "roomclient/panels/whiteboard/penwidthmenu.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>
#include <QWidgetAction>

#include "roomclient/qtcolour.h"

namespace {

constexpr ColorRef kMenuColour = MakeColorRef(242, 242, 242);
constexpr ColorRef kSelectionColour = MakeColorRef(102, 153, 255);
constexpr ColorRef kSideBarBottom = MakeColorRef(0, 0, 255);
constexpr ColorRef kSideBarTop = MakeColorRef(0, 0, 0);
constexpr int kColumns = 4;
constexpr int kRowsPerColumn = 5;
constexpr int kIconSize = 32;
constexpr int kSideBarWidth = 22;

// The vertical strip at the menu's left: a gradient from bottom to top and upward text.
class SideBar : public QWidget {
public:
    SideBar(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
        setFixedWidth(kSideBarWidth);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(0, height(), 0, 0);
        g.setColorAt(0, ToQColor(kSideBarBottom));
        g.setColorAt(1, ToQColor(kSideBarTop));
        p.fillRect(rect(), g);
        p.setPen(Qt::white);
        QFont f = font();
        f.setBold(true);
        p.setFont(f);
        p.translate(0, height());
        p.rotate(-90);
        p.drawText(QRect(4, 0, height() - 8, width()), Qt::AlignLeft | Qt::AlignVCenter, text_);
    }

private:
    QString text_;
};

}  // namespace

QIcon PenWidthIcon(int width) {
    QPixmap pixmap(kIconSize, kIconSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    const int top = (kIconSize - width) / 2;
    p.fillRect(QRect(4, top, kIconSize - 8, width), Qt::black);
    p.end();
    return QIcon(pixmap);
}

int RunPenWidthMenu(QWidget* owner, const QPoint& global, const QString& side_text) {
    QMenu menu(owner);
    menu.setObjectName("PenWidthMenu");
    menu.setStyleSheet(QString("QMenu { background: %1; border: 1px solid gray; }"
                               "QToolButton { border: 1px solid transparent; }"
                               "QToolButton:hover { background: %2; border-color: %3; }")
                           .arg(ToQColor(kMenuColour).name(), ToQColor(kSelectionColour).name(),
                                ToQColor(kSelectionColour).darker(130).name()));

    auto* panel = new QWidget(&menu);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 2, 0);
    row->setSpacing(2);
    row->addWidget(new SideBar(side_text, panel));
    auto* grid = new QGridLayout;
    grid->setSpacing(0);
    row->addLayout(grid);

    int chosen = 0;
    for (int i = 0; i < kPenWidthCount; ++i) {
        const int command = kPenWidthFirstCommand + i;
        auto* button = new QToolButton(panel);
        button->setObjectName(QString("PenWidth%1").arg(i + 1));
        button->setProperty("command", command);
        button->setIcon(PenWidthIcon(i + 1));
        button->setIconSize(QSize(kIconSize, kIconSize));
        button->setAutoRaise(true);
        QObject::connect(button, &QToolButton::clicked, &menu, [&menu, &chosen, command] {
            chosen = command;
            menu.close();
        });
        grid->addWidget(button, i % kRowsPerColumn, i / kRowsPerColumn);
    }
    static_assert(kColumns * kRowsPerColumn == kPenWidthCount);

    auto* action = new QWidgetAction(&menu);
    action->setDefaultWidget(panel);
    menu.addAction(action);

    const QSize size = menu.sizeHint();
    menu.exec(global - QPoint(0, size.height()));
    return chosen;
}
