// The member list's widget: a header picture strip and the four-column list (name, hand raised,
// microphone, camera) with the skin's images, the teacher (or the placeholder text) in row 0.
// Clicks on cells and the member menu go to the model; the teacher's questions are message
// boxes of their own.
#pragma once

#include <QIcon>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "roomclient/controls/imagelistex.h"
#include "roomclient/panels/memberlist/memberlistmodel.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/skin/colortext.h"
#include "roomclient/skin/skinbitmap.h"

class CListCtrlEx;
class QTreeWidgetItem;

class CLeftDlg : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogId = 130;
    static constexpr int kListId = 1000;
    static constexpr int kHeaderHeight = 29;

    // The list takes the model's row notices for as long as it lives.
    CLeftDlg(QWidget* parent, MemberListModel& model, const RoomContext& context);
    ~CLeftDlg() override;

    // The texts of the rows, row 0 first.
    std::vector<std::string> RowTexts() const;
    // The image of a cell (-1: none), as the list shows it.
    int CellImage(int row, int column) const;
    CListCtrlEx* List() const { return list_; }
    MemberListModel& Model() const { return model_; }
    const CImageListEx& Images() const { return images_; }
    // After a language change: the header picture and the placeholder row in the new language.
    void RefreshMemberListTexts();
    // Shows the member menu for a right click at a point of the list (list coordinates).
    void ShowMemberMenu(const QPoint& at);
    // Tests look at the menu before it is tracked (and may close it).
    std::function<void(class CMenuXP&)> menu_shown;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void OnRows(const SessionNotice& notice);
    void Rebuild(bool report = true);
    void ShowRow(int row, const UserNode* node);
    // A new row at that place showing the member (null: the placeholder).
    void InsertRow(int row, const UserNode* node);
    // Sets the item's text and the icons that differ from `shown`, which it updates.
    void Fill(QTreeWidgetItem* item, const UserNode* node, std::array<int, 4>& shown) const;
    void AttachHeader();
    void Report();
    void OnClick(const QPoint& at);

    MemberListModel& model_;
    const RoomContext& context_;
    CListCtrlEx* list_ = nullptr;
    CImageListEx images_;
    std::vector<QIcon> icons_;  // prepared once: a cell's icon is set for every change
    // What each row shows: its member (0 for the placeholder) and its cells' images.
    std::vector<uint32_t> shown_;
    std::vector<std::array<int, 4>> shown_images_;
    SkinBitmap header_;
    ColorRef background_;
    ColorRef text_;
};
