// How the control bar drives the whiteboard: the board implements it, the bar holds it.
#pragma once

#include <cstdint>
#include <string>

#include "roomclient/skin/colortext.h"

class WBControlInterface {
public:
    // Tools 0 pointer, 1 pencil, 2 line, 3 rectangle, 4 circle, 5 text, 6 eraser. Closes an
    // open text box, dropping its text.
    virtual bool SetTool(int32_t tool) = 0;
    virtual bool SetPenWidth(int32_t width) = 0;
    virtual bool SetColorIndex(int32_t index) = 0;
    // False on an empty board; with send, the operation also goes to the other members.
    virtual bool Undo(bool send) = 0;
    virtual bool Clear(bool send) = 0;
    virtual void SetFontFace(const std::string& face) = 0;
    virtual void SetFontSize(int32_t size) = 0;
    virtual void SetBold(bool on) = 0;
    virtual void SetItalic(bool on) = 0;
    virtual void SetUnderline(bool on) = 0;
    // The colour in which the text box shows what is typed.
    virtual void SetTextColor(ColorRef colour) = 0;
    virtual bool IsEmpty() const = 0;

protected:
    ~WBControlInterface() = default;
};
