// The room flows' messages to the room window (microphone, camera, speak requests, rights and
// teacher control), handled on the user-interface thread. Only the view state is sent here so
// far; the flows' own change fills in the rest.
#include "relay/localmessages.h"
#include "relay/messages.h"
#include "roomclient/katopcdlg.h"
#include "roomclient/panels/hall/hallpanel.h"
#include "roomclient/panels/toptool/toptoolpanel.h"

void CkatopcDlg::SendViewState(uint8_t kind, uint8_t value) {
    // Only the teacher in control tells the others what to show.
    if (!teacher_control_ || !IsOwnTeacher()) return;
    uint8_t* body = nullptr;
    PacketBuffer* buffer = link_.get_send_buff(kViewControlSize, &body);
    if (!buffer) return;
    body[0] = kind;
    body[1] = value;
    link_.send_packet(buffer, local_in::kViewControl);
}

void CkatopcDlg::ResendViewState() {
    SendViewState(3, static_cast<uint8_t>(layout_.view_page));
    if (layout_.view_page == 0) SendViewState(0, static_cast<uint8_t>(layout_.layout_mode));
    const bool all_hidden = !layout_.left_column_shown && !layout_.right_column_shown &&
                            !layout_.chat_strip_shown && !layout_.status_strip_shown;
    SendViewState(2, all_hidden ? 1 : 0);
    SendViewState(1, layout_.chat_strip_shown ? 1 : 0);
}

bool CkatopcDlg::ToggleMic(int32_t) {
    return false;
}

bool CkatopcDlg::ToggleCamera(int32_t) {
    return false;
}

bool CkatopcDlg::StopOwnCamera() {
    return false;
}

void CkatopcDlg::DeviceSetting(void*, int32_t) {}

bool CkatopcDlg::ApplyToSpeak() {
    return false;
}

bool CkatopcDlg::AttachUserVideo(void*, int32_t) {
    return false;
}

void CkatopcDlg::RefreshTexts() {
    ShowTitle();
    // The other panels join in as they are built: the chat panel first, then the hall, the
    // member list and the status bar before the tool bar's buttons, and after them the video
    // wall, the media panel and the whiteboard's and document's control bars.
    if (auto* hall = qobject_cast<CHall*>(Panel(PanelId::kHall))) hall->RefreshHallTexts();
    if (auto* tool = qobject_cast<CTopTool*>(Panel(PanelId::kTopTool))) tool->RefreshTexts();
}

void CkatopcDlg::OnHandRaised(const uint8_t*, uint32_t) {}

void CkatopcDlg::OnUserCameraState(const uint8_t*, uint32_t) {}

void CkatopcDlg::OnWatcherState(const uint8_t*, uint32_t) {}

void CkatopcDlg::OnRightsChanged(const uint8_t*, uint32_t) {}

void CkatopcDlg::OnAllSpeakRightsCleared() {}

void CkatopcDlg::OnUserCommand(intptr_t, intptr_t) {}

void CkatopcDlg::OnMediaEvent(intptr_t, intptr_t) {}

void CkatopcDlg::OnViewSync(intptr_t, intptr_t) {}
