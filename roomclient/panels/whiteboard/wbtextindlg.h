// The one-line box in which a text for the whiteboard is typed. The board opens it where the
// text tool was clicked; it shows the text in the font, style and colour it will have on the
// board, on the board's colour, and is exactly as high as the font size.
#pragma once

#include <QFont>
#include <QWidget>
#include <cstdint>
#include <string>

#include "roomclient/controls/coloredit.h"
#include "roomclient/skin/colortext.h"

class CWBTextInDlg : public QWidget, public CEditEvent {
    Q_OBJECT
public:
    static constexpr int kEditId = 1037;
    // The box's width: its dialog's 297 dialog units at the dialog font's 3 pixels per 2 units.
    static constexpr int kBoxWidth = 446;

    // A hidden child of the board.
    CWBTextInDlg(QWidget* board, ColorRef board_colour, const std::string& face);

    // Enter in the box: asks the board to commit the text (posted, so the key is done first).
    void OnEnterKey(int control_id) override;

    // Rebuilds the edit field's font from size, style and face, then fits the box to it.
    void UpdateTextFont();
    // Keeps the box's position and width and makes it and its field as high as the font size.
    void FitTextBox();
    void SetTextBoxFace(const std::string& face);
    // Sets the size and rebuilds the font when it changed.
    void SetFontSize(int32_t size);
    void SetStyleBit(uint32_t bit, bool on);
    void SetTextColor(ColorRef colour);

    int32_t FontSize() const { return size_; }
    const std::string& Face() const { return face_; }
    uint32_t Style() const { return style_; }
    ColorRef TextColor() const { return text_colour_; }
    const QFont& TextFont() const { return font_; }
    // What is typed, UTF-8.
    std::string Text() const;
    CColorEdit& Edit() { return *edit_; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CColorEdit* edit_;
    QFont font_;
    int32_t size_ = 20;
    std::string face_;
    uint32_t style_ = 0;
    ColorRef text_colour_ = 0;
};
