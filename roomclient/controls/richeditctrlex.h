// The chat panel's rich edit box: formatted lines appended at the end with scrolling, face
// pictures embedded as animated images that keep their face number, Enter reported to a
// listener, an editing context menu, the default chat font of the system language, and links.
#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QString>
#include <QTextCharFormat>
#include <QTextEdit>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "roomclient/skin/colortext.h"

class QMenu;
class QMimeData;
class QMovie;

// Told of Enter in a box, with whether Ctrl and Alt were held and the box's control id.
class CRichEditEvent {
public:
    virtual ~CRichEditEvent() = default;
    virtual void OnEnterKey(bool ctrl, bool alt, int control_id) = 0;
};

// One animation per face picture, shared by every box that shows the face.
class FaceMovies {
public:
    FaceMovies();
    ~FaceMovies();
    FaceMovies(const FaceMovies&) = delete;
    FaceMovies& operator=(const FaceMovies&) = delete;

    // The running animation of a picture file, or null when the file holds no picture.
    QMovie* Movie(const QString& path);
    int Count() const { return static_cast<int>(movies_.size()); }

private:
    QHash<QString, QMovie*> movies_;  // owned; null for a file that failed
};

// A face in a box: its character position and its number.
struct FaceObject {
    int position = 0;
    int face = 0;
};

class CRichEditCtrlEx : public QTextEdit {
    Q_OBJECT
public:
    explicit CRichEditCtrlEx(QWidget* parent = nullptr);
    ~CRichEditCtrlEx() override;

    // Set by the owner after construction.
    bool font_item = true;   // the context menu ends with the font item
    bool clear_all = true;   // delete empties a read-only box
    CRichEditEvent* listener = nullptr;
    QString faces_folder;
    // Called with a link's address when the user clicks it; opening it is the owner's choice.
    std::function<void(const QString& href)> on_link;
    // The font dialog: the starting format in, the chosen format out (none: cancelled).
    // Replaceable for tests; by default the system font dialog.
    std::function<std::optional<QTextCharFormat>(const QTextCharFormat& start, QWidget* parent)>
        font_chooser;

    // Boxes that share the animations of their faces (the chat panel's three boxes).
    void ShareFaces(std::shared_ptr<FaceMovies> movies);
    const std::shared_ptr<FaceMovies>& Faces() const { return movies_; }

    // Inserts face n at the selection; focus: give the box the keyboard focus afterwards. A
    // face without a picture shows a placeholder and keeps its number.
    void InsertFace(int face, bool focus);
    // The faces in text order.
    std::vector<FaceObject> FaceObjects() const;
    int FaceCount() const { return static_cast<int>(FaceObjects().size()); }

    // The format of text that has no format of its own: the default font and text colour.
    QTextCharFormat DefaultCharFormat() const;
    void SetDefaultCharFormat(const QTextCharFormat& format);

    // The context menu as it would show now (the caller owns it), and its commands.
    std::unique_ptr<QMenu> BuildContextMenu();
    void OnMenuCommand(int id);

    // Display lines of the whole text, the first one in view, and scrolling by lines.
    int LineCount() const;
    int FirstVisibleLine() const;
    void LineScroll(int lines);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void ShowFrame(int face, QMovie* movie);
    QString FaceResourceName(int face) const;

    std::shared_ptr<FaceMovies> movies_;
    // Faces whose animation this box follows, by number.
    QHash<int, QMovie*> shown_;
    QPoint press_pos_;
    QString pressed_link_;
};

// Appends text at the end of the box, formats it and scrolls (see the operations' notes).
// new_text: the format goes to the new text only and the box scrolls so that the last lines
// show; without it the format goes to the whole line the text ends on. line_break: a line
// break follows.
void AppendRichText(CRichEditCtrlEx& control, const QString& text, const QTextCharFormat& format,
                    bool new_text, bool line_break);
// AppendRichText with the colour, and bold, italic and underline off.
void AppendColoredText(CRichEditCtrlEx& control, const QString& text, ColorRef colour,
                       bool new_text, bool line_break);
// The font dialog on the selection's format (or the default one); the choice goes to the
// selection, else (default_format) to the default format, else to the word at the caret.
void ChooseTextFont(CRichEditCtrlEx& control, bool default_format);
// The default format: the system language's chat face at size_twips, black, no effects.
void SetDefaultChatFont(CRichEditCtrlEx& control, int size_twips);
// The chat face of the system language (also used for system lines).
QString DefaultChatFaceName();

// The property of a face's image format that holds its number.
inline constexpr int kFaceNumberProperty = QTextFormat::UserProperty + 1;
