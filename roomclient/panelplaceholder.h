// A stand-in for a panel of the room window that is not built yet: a child window with the
// panel's dialog id and class name that holds the room's services, so that the
// room window creates, wires, shows and lays it out as it will the real panel.
#pragma once

#include <QString>
#include <QWidget>

#include "roomclient/skin/colortext.h"

class RoomServices;

class PanelPlaceholder : public QWidget {
public:
    // services: null for panels that do not hold them (the hall).
    PanelPlaceholder(QWidget* parent, int dialog_id, const char* class_name, RoomServices* services,
                     ColorRef background);

    int DialogId() const { return dialog_id_; }
    QString ClassName() const { return objectName(); }
    RoomServices* Services() const { return services_; }
    ColorRef Background() const { return background_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int dialog_id_;
    RoomServices* services_;
    ColorRef background_;
};
