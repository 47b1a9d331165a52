// An edit box with its own background and text colours and an Enter-key listener.
#pragma once

#include <QLineEdit>

#include "roomclient/skin/colortext.h"

class CEditEvent {
public:
    virtual ~CEditEvent() = default;
    virtual void OnEnterKey(int control_id) = 0;
};

class CColorEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CColorEdit(QWidget* parent = nullptr);

    void SetBkColor(ColorRef colour);
    void SetTextColor(ColorRef colour);
    ColorRef BkColor() const { return back_; }
    ColorRef TextColor() const { return text_; }
    // Told of every Enter with this box's control id (none by default).
    void SetListener(CEditEvent* listener) { listener_ = listener; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ApplyColours();

    ColorRef back_;
    ColorRef text_ = 0;
    CEditEvent* listener_ = nullptr;
};
