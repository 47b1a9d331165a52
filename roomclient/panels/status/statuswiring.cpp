// The status bar in the room: its model follows the session's member count and teacher name
// and sends the teacher's control switch; its widget is the strip along the bottom. The room
// window shows the subject and the marked view item through the hooks.
#include <memory>
#include <string>
#include <vector>

#include "roomclient/capture/capturedevices.h"
#include "roomclient/panels/status/statusmodel.h"
#include "roomclient/panels/status/statuspanel.h"
#include "roomclient/room/pulsemixer.h"
#include "roomclient/room/roomparts.h"

void WireStatus(RoomParts& p) {
    auto& model = p.Keep(std::make_unique<StatusModel>(p.session, p.sender, p.services,
                                                       p.context.text));
    StatusDevices devices;
    devices.sound = [](bool capture) {
        std::vector<std::string> names;
        for (const SoundDeviceEntry& e : PulseMixer().ListDevices(capture))
            names.push_back(e.description);
        return names;
    };
    const std::string user_txt = p.context.program_dir + "user.txt";
    devices.cameras = [user_txt] {
        std::vector<std::string> names;
        for (const CaptureDevice& d : ListCaptureDevices(ReadCaptureSettings(user_txt)))
            names.push_back(d.name);
        return names;
    };
    auto* bar = new CStatusDlg(p.window, model, p.context, std::move(devices));
    p.hooks.show_subject = [bar](const std::string& text) { bar->ShowSubject(text); };
    p.hooks.set_marked_view_item = [&model](int32_t item) { model.SetMarkedViewItem(item); };
    p.hooks.refresh_texts[static_cast<int>(PanelId::kStatusBar)] = [bar] {
        bar->RefreshStatusTexts();
    };
    p.Place(PanelId::kStatusBar, bar);
}
