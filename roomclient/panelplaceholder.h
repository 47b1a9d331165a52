// A stand-in for a panel of the room window that is not built yet: a child window with the
// panel's dialog id and class name that holds the room window's panel interface, so that the
// room window creates, wires, shows and lays it out as it will the real panel.
#pragma once

#include <QString>
#include <QWidget>

#include "roomclient/skin/colortext.h"

class call_back;

class PanelPlaceholder : public QWidget {
public:
    // link: null for panels that do not get the interface (the hall).
    PanelPlaceholder(QWidget* parent, int dialog_id, const char* class_name, call_back* link,
                     ColorRef background);

    int DialogId() const { return dialog_id_; }
    QString ClassName() const { return objectName(); }
    call_back* Link() const { return link_; }
    ColorRef Background() const { return background_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int dialog_id_;
    call_back* link_;
    ColorRef background_;
};
