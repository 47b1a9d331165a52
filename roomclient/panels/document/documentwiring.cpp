// The shared document in the room: the model takes the relay's document records, the page
// fills the centre in the document layout and its bar sits above it.
#include <memory>

#include "roomclient/docflash/docflash.h"
#include "roomclient/panels/document/ctlppt.h"
#include "roomclient/panels/document/documentmodel.h"
#include "roomclient/panels/document/documentpanel.h"
#include "roomclient/room/roomparts.h"

void WireDocument(RoomParts& p) {
    DocumentTools tools;
    tools.check_app = [](const std::string& name) { return CheckDocAppExist(name); };
    tools.text = p.context.text;
    auto& model = p.Keep(
        std::make_unique<DocumentModel>(p.session, p.sender, p.services, p.context.program_dir, tools));
    RouteDocumentRecords(p.router, model);
    auto* viewer = new Cpptdlg(p.window, model, p.context);
    auto* bar = new CCtlppt(p.window, model, p.context);
    p.hooks.refresh_texts[static_cast<int>(PanelId::kDocViewer)] = [viewer] {
        viewer->RefreshTexts();
    };
    p.hooks.refresh_texts[static_cast<int>(PanelId::kDocBar)] = [bar] { bar->ReloadDocTexts(); };
    p.Place(PanelId::kDocViewer, viewer);
    p.Place(PanelId::kDocBar, bar);
}
