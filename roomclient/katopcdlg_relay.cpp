// The room window as the link client of the relay service.
#include <arpa/inet.h>

#include "roomclient/katopcdlg.h"

bool CkatopcDlg::StartRelay() {
    // Starting katops when nothing listens on the relay port comes with relay supervision;
    // until then the window links to a service that is already running.
    link_.set_handler(this);
    if (!link_.init()) {
        Post(WM_SHOW_MESSAGE, 0, 0, UiPayloadOf(ShowMessageText{"init net failed!", {}}));
        return false;
    }
    relay_address_ = htonl(INADDR_LOOPBACK);
    return true;
}

bool CkatopcDlg::SendLogin(bool) {
    return false;
}

int CkatopcDlg::on_packet(uint16_t, const uint8_t*, uint32_t) {
    return 0;
}

int CkatopcDlg::on_closed() {
    return 0;
}

int32_t CkatopcDlg::Command(int32_t, void*, int32_t) {
    return 1;
}

bool CkatopcDlg::SendPacket(PacketBuffer* buffer, uint16_t type) {
    return link_.send_packet(buffer, type);
}

PacketBuffer* CkatopcDlg::GetSendBuffer(uint32_t size, uint8_t** body) {
    return link_.get_send_buff(size, body);
}

PacketBuffer* CkatopcDlg::GetSendBuffer(uint32_t size) {
    return link_.get_send_buff(size);
}

void CkatopcDlg::OnRelayLost() {}

void CkatopcDlg::OnLoginFailed(int32_t) {}
