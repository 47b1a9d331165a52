// The status bar: the strip along the bottom of the room window with the meeting's subject, the
// member count, the teacher's name, the service text and the time spent in the room, and the
// buttons of the view pages, the device setup dialogs, the request to speak and teacher control.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "roomclient/panels/status/statusmodel.h"
#include "roomclient/skin/skinbitmap.h"
#include "roomclient/skin/skinbuttons.h"

class ClxStatic;
class CMenuXP;
class QDialog;
class QTimer;
struct RoomContext;

// The devices the setup dialogs list, in the order their indexes count them.
struct StatusDevices {
    std::function<std::vector<std::string>(bool capture)> sound;
    std::function<std::vector<std::string>()> cameras;
};

class CStatusDlg : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogId = 132;
    enum : int {
        kViewMenuId = 1005, kCameraSetupId = 1006, kSoundSetupId = 1007, kSpeakId = 1008,
        kControlMenuId = 1009, kHidden1Id = 1010, kHidden2Id = 1011,
        kSubjectId = 1028, kCountId = 1029, kTeacherId = 1030, kServiceId = 1081, kTimeId = 1032,
    };
    static constexpr int kMinuteMs = 60000;

    CStatusDlg(QWidget* parent, StatusModel& model, const RoomContext& context,
               StatusDevices devices);
    ~CStatusDlg() override;

    void ShowSubject(const std::string& text);
    void ShowMemberCount();
    void ShowSpeakerName();
    void RefreshStatusTexts();
    // A button's action by control id.
    void OnButton(int id);
    // The timer's minute.
    void OnTimer();

    // The two menus, filled and marked as they open; the view menu's marked item, the control
    // menu's item for the current state.
    std::unique_ptr<CMenuXP> MakeViewMenu();
    std::unique_ptr<CMenuXP> MakeControlMenu();
    void OnVideoSetup();
    void OnAudioSetup();

    // Runs a dialog modally (tests answer it instead).
    std::function<int(QDialog&)> run_dialog;
    // Shows a menu and answers the chosen command (0: none); tests choose instead.
    std::function<int(CMenuXP&)> run_menu;

    ClxStatic* Label(int id) const;
    SkinButtonSet& Buttons() { return buttons_; }
    QTimer* Timer() const { return timer_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void SetLabel(int id, const std::string& text);
    void ShowLabels();

    StatusModel& model_;
    const RoomContext& context_;
    StatusDevices devices_;
    SkinBitmap foot_, status_, rec_, signal_;
    SkinButtonSet buttons_;
    std::vector<ClxStatic*> labels_;
    QTimer* timer_ = nullptr;
    bool initialised_ = false;
};
