// The room flows' messages to the room window (microphone, camera, speak requests, rights and
// teacher control), handled on the user-interface thread.
#include "roomclient/katopcdlg.h"

void CkatopcDlg::OnUserCommand(intptr_t, intptr_t) {}

void CkatopcDlg::OnMediaEvent(intptr_t, intptr_t) {}

void CkatopcDlg::OnViewSync(intptr_t, intptr_t) {}
