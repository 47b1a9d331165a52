#include "roomclient/panels/memberlist/memberlistpanel.h"

#include <QPainter>

#include "roomclient/qtcolour.h"
#include "roomclient/roomevents.h"
#include "roomclient/roomsettings.h"

namespace {

constexpr int kHeaderHeight = 29;
constexpr int kRowHeight = 20;

}  // namespace

CLeftDlg::CLeftDlg(QWidget* parent, MemberListModel& model, const RoomContext& context)
    : QWidget(parent),
      model_(model),
      context_(context),
      background_(context.colours ? context.colours->leftbk_color : ColourSettings{}.leftbk_color),
      text_(context.colours ? context.colours->lefttxt_color : ColourSettings{}.lefttxt_color) {
    setObjectName("CLeftDlg");
    model_.on_rows = [this] { Changed(); };
}

CLeftDlg::~CLeftDlg() {
    model_.on_rows = nullptr;
}

std::vector<std::string> CLeftDlg::RowTexts() const {
    std::vector<std::string> rows;
    for (const UserNode* node : model_.Rows())
        rows.push_back(node ? node->name : context_.Text("kpc_msg_47"));
    return rows;
}

void CLeftDlg::Changed() {
    update();
    std::string shown;
    for (const std::string& row : RowTexts()) {
        if (!shown.empty()) shown.push_back('|');
        shown += row;
    }
    ReportRoomEvent("members", shown);
}

void CLeftDlg::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ToQColor(background_));
    QColor faint = ToQColor(text_);
    faint.setAlpha(140);
    p.setPen(faint);
    p.drawText(QRect(6, 0, width() - 12, kHeaderHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QString("%1 (%2)").arg(objectName()).arg(kDialogId));
    p.setPen(ToQColor(text_));
    const std::vector<std::string> rows = RowTexts();
    int y = kHeaderHeight;
    for (size_t i = 0; i < rows.size() && y < height(); ++i, y += kRowHeight) {
        // Row 0 is the teacher's.
        QString marker = i == 0 ? QStringLiteral("\u2605 ") : QStringLiteral("\u2022 ");
        p.drawText(QRect(6, y, width() - 12, kRowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   marker + QString::fromStdString(rows[i]));
    }
}
