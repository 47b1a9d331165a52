// The member list's stand-in until its own panel is built: it keeps the member nodes the room
// window hands it and shows one row per row of the list (the teacher, or the placeholder text,
// in row 0), and takes the member list's posted messages.
#pragma once

#include <string>
#include <vector>

#include "roomclient/memberlist.h"
#include "roomclient/panelplaceholder.h"

class MemberListPlaceholder : public PanelPlaceholder, public MemberListPanel {
public:
    MemberListPlaceholder(QWidget* parent, int dialog_id, const char* class_name, call_back* link,
                          ColorRef background, ColorRef text);

    void OnMemberAdd(std::unique_ptr<UserNode> node, bool own) override;
    void OnMemberRemove(uint32_t user_id) override;
    void ClearMemberList() override;
    const MemberRoster& Members() const override { return roster_; }

    // The texts of the rows, row 0 first.
    std::vector<std::string> RowTexts() const;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent*) override;

private:
    // Repaints and tells the room's watchers what the list shows now.
    void Changed();

    MemberRoster roster_;
    ColorRef text_;
};
