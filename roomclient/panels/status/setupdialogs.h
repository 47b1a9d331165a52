// The two small modal dialogs of the status bar: the sound devices (recording and playback,
// with buttons that open the desktop's sound settings) and the camera. They only list the
// devices and return the chosen indexes (numbered as setupmodel.h says); the status bar applies
// them.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "roomclient/panels/status/setupmodel.h"

class QComboBox;
struct RoomContext;

// Starts a program with its arguments (never through a shell); false when it could not start.
using ProgramStarter =
    std::function<bool(const std::string& program, const std::vector<std::string>& arguments)>;
// The full path of an installed program, or "" when none is found.
using ProgramFinder = std::function<std::string(const std::string& program)>;

class CAudioSetup : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 169;
    enum : int { kRecordListId = 1062, kPlayListId = 1063, kAdjustRecordId = 1064,
                 kAdjustPlayId = 1065, kGroupId = 1080 };

    // The device descriptions in the sound server's order.
    CAudioSetup(QWidget* parent, const RoomContext& context, std::vector<std::string> sources,
                std::vector<std::string> sinks);

    // Set before exec, read after OK.
    int32_t record_index = 0;
    int32_t play_index = 0;

    // Fills and selects the lists from the indexes (exec does it too).
    void OnInitDialog();
    // OK: the selections become the indexes.
    void accept() override;
    // An adjust button: the first known sound settings program that is installed; without one
    // a notice says so. Returns what it started ("" for none).
    std::string OnAdjust(bool recording);

    QComboBox* RecordList() const { return record_; }
    QComboBox* PlayList() const { return play_; }
    ProgramFinder find_program;
    ProgramStarter start_program;
    // Shows the notice that no sound settings program is installed (tests take it).
    std::function<void(const std::string& text)> notice;

    int exec() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    const RoomContext& context_;
    std::vector<std::string> sources_, sinks_;
    QComboBox* record_ = nullptr;
    QComboBox* play_ = nullptr;
    bool initialised_ = false;
};

class CVideoSetup : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 168;
    enum : int { kCameraListId = 1061, kLabelId = 1060, kGroupId = 1080 };

    // The camera names in capture's order.
    CVideoSetup(QWidget* parent, const RoomContext& context, std::vector<std::string> cameras);

    int32_t camera_index = -1;

    void OnInitDialog();
    void accept() override;
    QComboBox* CameraList() const { return list_; }

    int exec() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    const RoomContext& context_;
    std::vector<std::string> cameras_;
    QComboBox* list_ = nullptr;
    bool initialised_ = false;
};
