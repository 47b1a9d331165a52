/*
 * Keeps the roster of members and shows it as painted text rows. Adds and removals come in either
 * as direct calls or as posted messages, which event() turns into the same calls. Each change to
 * the roster then passes through Changed(), which schedules a repaint and reports the new rows.
 * RowTexts() feeds both the report and the painting, so the two agree on what a row says.
 */
#include "roomclient/memberlistplaceholder.h"

#include <QPainter>

#include "common/phrasebank.h"
#include "platform/qt/uipost.h"
#include "roomclient/katopcapp.h"
#include "roomclient/qtcolour.h"
#include "roomclient/roomevents.h"
#include "roomclient/roommessages.h"

namespace {

constexpr int kHeaderHeight = 29;
constexpr int kRowHeight = 20;

}  // namespace

MemberListPlaceholder::MemberListPlaceholder(QWidget* parent, int dialog_id, const char* class_name,
                                             call_back* link, ColorRef background, ColorRef text)
    : PanelPlaceholder(parent, dialog_id, class_name, link, background), text_(text) {}

void MemberListPlaceholder::OnMemberAdd(std::unique_ptr<UserNode> node, bool own) {
    // An empty pointer changes nothing, so it causes no repaint and no report.
    if (!node) return;
    roster_.Add(std::move(node), own);
    Changed();
}

void MemberListPlaceholder::OnMemberRemove(uint32_t user_id) {
    if (roster_.Remove(user_id)) Changed();
}

void MemberListPlaceholder::ClearMemberList() {
    roster_.Clear();
    Changed();
}

std::vector<std::string> MemberListPlaceholder::RowTexts() const {
    // Row 0 is written without a test, so this relies on RowCount() being at least 1. The
    // placeholder goes in first and stays unless a node holding row 0 overwrites it.
    std::vector<std::string> rows(static_cast<size_t>(roster_.RowCount()));
    rows[0] = get_lang(RoomLanguage(), "kpc_msg_47", CurrentLangIndex());
    // In order of arrival, so that of two teachers the later one holds row 0.
    for (const auto& node : roster_.Nodes())
        if (node->row >= 0 && node->row < roster_.RowCount())
            rows[static_cast<size_t>(node->row)] = node->name;
    return rows;
}

bool MemberListPlaceholder::event(QEvent* e) {
    if (e->type() != UiMessageEvent::EventType()) return PanelPlaceholder::event(e);
    auto& message = static_cast<UiMessageEvent&>(*e);
    switch (message.id()) {
        case WM_MEMBER_ADD:
            // The payload is a unique_ptr inside the event; moving from it hands the node to the
            // roster and leaves the event holding null. An lparam of 0 marks the own member.
            if (auto* node = message.PayloadAs<std::unique_ptr<UserNode>>())
                OnMemberAdd(std::move(*node), message.lparam() == 0);
            break;
        case WM_MEMBER_REMOVE:
            OnMemberRemove(static_cast<uint32_t>(message.wparam()));
            break;
        default:
            break;
    }
    // Posted messages with other ids also end here and do not reach the base class.
    return true;
}

void MemberListPlaceholder::Changed() {
    // Only schedules the painting, which later reads the roster as it stands by then; the report
    // below goes out at once. Rows Ann and Bob are reported as Ann|Bob.
    update();
    std::string shown;
    for (const std::string& row : RowTexts()) {
        if (!shown.empty()) shown.push_back('|');
        shown += row;
    }
    ReportRoomEvent("members", shown);
}

void MemberListPlaceholder::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor back = ToQColor(Background());
    p.fillRect(rect(), back);
    QColor faint = ToQColor(text_);
    faint.setAlpha(140);
    p.setPen(faint);
    p.drawText(QRect(6, 0, width() - 12, kHeaderHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QString("%1 (%2)").arg(ClassName()).arg(DialogId()));
    p.setPen(ToQColor(text_));
    const std::vector<std::string> rows = RowTexts();
    int y = kHeaderHeight;
    // Row i starts at 29 + 20 * i. In a panel 100 high, rows 0 to 3 are drawn, the last at 89 and
    // cut off by the edge; later rows are not painted.
    for (size_t i = 0; i < rows.size() && y < height(); ++i, y += kRowHeight) {
        // Row 0 is the teacher's.
        QString marker = i == 0 ? QStringLiteral("\u2605 ") : QStringLiteral("\u2022 ");
        p.drawText(QRect(6, y, width() - 12, kRowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   marker + QString::fromStdString(rows[i]));
    }
}
