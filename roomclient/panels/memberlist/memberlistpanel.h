// The member list's widget (the list as it stands until its own change builds the full panel):
// a header strip and one line per row of the list, the teacher (or the placeholder text) in
// row 0, in the member list's colours.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "roomclient/colortext.h"
#include "roomclient/panels/memberlist/memberlistmodel.h"
#include "roomclient/room/roomparts.h"

class CLeftDlg : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogId = 130;

    // The list takes the model's row notices for as long as it lives.
    CLeftDlg(QWidget* parent, MemberListModel& model, const RoomContext& context);
    ~CLeftDlg() override;

    // The texts of the rows, row 0 first.
    std::vector<std::string> RowTexts() const;
    // After a language change: the placeholder row in the new language.
    void RefreshMemberListTexts() { Changed(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // Repaints and tells the room's watchers what the list shows now.
    void Changed();

    MemberListModel& model_;
    const RoomContext& context_;
    ColorRef background_;
    ColorRef text_;
};
