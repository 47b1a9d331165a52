/*
 * A text box on QTextEdit that shows animated faces, clickable links, its own context menu and
 * text appended by its owner. Faces are inline images named by number: FaceMovies holds one
 * animation per picture file, and each new frame replaces the document's image resource, which
 * changes all copies of that face together. Appended text is normalised, inserted, formatted and
 * searched for links, in that order, because link positions are counted in the normalised text.
 * Line counting and scrolling work on display lines, as wrapped by the layout, and not on
 * paragraphs.
 */
#include "roomclient/controls/richeditctrlex.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QUrl>
#include <algorithm>
#include <span>

#include "platform/qt/uipost.h"
#include "platform/syslang.h"
#include "roomclient/controlid.h"
#include "roomclient/controls/richtextmodel.h"
#include "roomclient/qtcolour.h"
#include "roomclient/roommessages.h"
#include "roomclient/skin/skinbuttons.h"

namespace {

// QTextDocument stores an inline picture as this one character in its text.
constexpr QChar kObjectChar = QChar::ObjectReplacementCharacter;
constexpr int kPlaceholderSide = 20;

// Line breaks as the box counts them: one character per break; object characters belong to
// pictures only.
QString NormaliseText(const QString& text) {
    QString t = text;
    // Pairs go first; otherwise the next step would turn each into two breaks. "a\r\nb\rc" becomes
    // "a\nb\nc".
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    t.remove(kObjectChar);
    return t;
}

QImage FacePlaceholder() {
    QImage image(kPlaceholderSide, kPlaceholderSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setPen(QPen(QColor(150, 150, 150), 1));
    p.setBrush(QColor(240, 240, 240));
    // The outline covers pixels 1 to 18 of 20, which leaves a transparent margin of one pixel on
    // each side.
    p.drawRect(QRect(1, 1, kPlaceholderSide - 3, kPlaceholderSide - 3));
    QFont f = p.font();
    f.setPixelSize(13);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(120, 120, 120));
    p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("?"));
    return image;
}

// The tops of every display line in document coordinates.
std::vector<qreal> LineTops(const QTextDocument& doc) {
    std::vector<qreal> tops;
    QAbstractTextDocumentLayout* layout = doc.documentLayout();
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        // Asking for the rectangle makes the layout process the block, so it has to come before
        // the block's lines are read.
        const QRectF box = layout->blockBoundingRect(b);
        const QTextLayout* l = b.layout();
        // A block without laid-out lines still counts as one line.
        if (!l || l->lineCount() == 0) {
            tops.push_back(box.top());
            continue;
        }
        for (int i = 0; i < l->lineCount(); ++i) tops.push_back(box.top() + l->lineAt(i).y());
    }
    // The list is never empty, so callers may clamp to size - 1 and index it.
    if (tops.empty()) tops.push_back(0);
    return tops;
}

// The display line that holds the position: its first position and one past its text.
std::pair<int, int> LineBounds(const QTextDocument& doc, int position) {
    QTextBlock b = doc.findBlock(position);
    // A position past the end falls back to the last block.
    if (!b.isValid()) b = doc.lastBlock();
    doc.documentLayout()->blockBoundingRect(b);  // lays the block out
    const QTextLayout* l = b.layout();
    if (l && l->lineCount() > 0) {
        // The layout counts from the start of its block, so the document position is converted
        // here and back again below.
        QTextLine line = l->lineForTextPosition(position - b.position());
        if (!line.isValid()) line = l->lineAt(l->lineCount() - 1);
        const int start = b.position() + line.textStart();
        return {start, start + line.textLength()};
    }
    // A block's length includes its separator, which is not part of the line's text.
    return {b.position(), b.position() + b.length() - 1};
}

// The text must be exactly what was inserted at start. Each UTF-16 unit, a line break included,
// then takes one document position, and a link's offset in the text plus start is its place in the
// document.
void MarkLinks(QTextDocument& doc, int start, const QString& text, const QColor& colour) {
    std::u16string_view view(reinterpret_cast<const char16_t*>(text.utf16()),
                             static_cast<size_t>(text.size()));
    for (const LinkSpan& link : FindLinks(view)) {
        QTextCursor c(&doc);
        c.setPosition(start + static_cast<int>(link.start));
        c.setPosition(start + static_cast<int>(link.start + link.length), QTextCursor::KeepAnchor);
        QTextCharFormat f;
        f.setAnchor(true);
        f.setAnchorHref(QString::fromStdU16String(link.href));
        f.setFontUnderline(true);
        f.setForeground(colour);
        // Merging keeps the font the text already has and changes only the properties set above.
        c.mergeCharFormat(f);
    }
}

QString LangText(const char* key) {
    const SkinTexts& texts = CurrentSkinTexts();
    return texts.Text(key, texts.LanguageIndex());
}

// The result carries a font and no colour, so merging it leaves the text's colour alone.
// Cancelling the dialog gives no value.
std::optional<QTextCharFormat> SystemFontDialog(const QTextCharFormat& start, QWidget* parent) {
    bool ok = false;
    QFont font = QFontDialog::getFont(&ok, start.font(), parent);
    if (!ok) return std::nullopt;
    QTextCharFormat chosen;
    chosen.setFont(font);
    return chosen;
}

}  // namespace

// ---- shared face animations -----------------------------------------------------------

FaceMovies::FaceMovies() = default;

FaceMovies::~FaceMovies() {
    for (QMovie* m : std::as_const(movies_)) delete m;
}

// The movies stay owned by this object and callers must not delete them. A path that failed is
// stored as null, so a missing picture is tried once and not on each insertion.
QMovie* FaceMovies::Movie(const QString& path) {
    auto it = movies_.constFind(path);
    if (it != movies_.constEnd()) return it.value();
    auto* movie = new QMovie(path);
    movie->setCacheMode(QMovie::CacheAll);
    if (!movie->isValid()) {
        delete movie;
        movie = nullptr;
    } else {
        movie->start();
        // A file can be recognised as an animation and still yield no picture; starting it decodes
        // the first frame, which InsertFace needs at once for its size.
        if (movie->currentImage().isNull()) {
            delete movie;
            movie = nullptr;
        }
    }
    movies_.insert(path, movie);
    return movie;
}

// ---- the box ---------------------------------------------------------------------------

CRichEditCtrlEx::CRichEditCtrlEx(QWidget* parent) : QTextEdit(parent) {
    // The box shows its own menu on the right button.
    setContextMenuPolicy(Qt::NoContextMenu);
    // Without tracking, moves arrive only while a button is down and the cursor would not change
    // over links.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    font_chooser = SystemFontDialog;
}

CRichEditCtrlEx::~CRichEditCtrlEx() = default;

void CRichEditCtrlEx::ShareFaces(std::shared_ptr<FaceMovies> movies) {
    // The connections are cut while the old movies still exist, since replacing movies_ may delete
    // them. Only this box's connections go, as other boxes can share the same movies.
    for (QMovie* m : std::as_const(shown_))
        if (m) disconnect(m, nullptr, this, nullptr);
    shown_.clear();
    movies_ = std::move(movies);
}

// The name depends on the number alone, so all copies of a face share one resource and ShowFrame
// can update them with a single replacement.
QString CRichEditCtrlEx::FaceResourceName(int face) const {
    return QStringLiteral("kato-face:%1").arg(face);
}

void CRichEditCtrlEx::InsertFace(int face, bool focus) {
    if (!movies_) movies_ = std::make_shared<FaceMovies>();
    const QString path = QString::fromStdString(FacePicturePath(faces_folder.toStdString(), face));
    // Only faces 0 to 89 have pictures; any other number shows the placeholder.
    QMovie* movie = face >= 0 && face < 90 ? movies_->Movie(path) : nullptr;
    const QString name = FaceResourceName(face);
    const QImage picture = movie ? movie->currentImage() : FacePlaceholder();
    // The resource is registered before the image is inserted, so the layout finds it under its
    // name.
    document()->addResource(QTextDocument::ImageResource, QUrl(name), picture);

    QTextImageFormat format;
    format.setName(name);
    format.setWidth(picture.width());
    format.setHeight(picture.height());
    format.setVerticalAlignment(QTextCharFormat::AlignBottom);
    // The number travels with the character format, which lets FaceObjects find the faces again
    // after any editing.
    format.setProperty(kFaceNumberProperty, face);
    QTextCursor c = textCursor();
    c.insertImage(format);
    setTextCursor(c);

    // One connection serves all copies of a face; a second would handle each frame twice.
    if (movie && !shown_.contains(face)) {
        shown_.insert(face, movie);
        connect(movie, &QMovie::frameChanged, this, [this, face, movie] { ShowFrame(face, movie); });
    }
    ensureCursorVisible();
    viewport()->update();
    if (focus) setFocus(Qt::OtherFocusReason);
}

// A repaint is enough here: width and height are fixed in the image format, so a new frame does
// not move the text.
void CRichEditCtrlEx::ShowFrame(int face, QMovie* movie) {
    document()->addResource(QTextDocument::ImageResource, QUrl(FaceResourceName(face)),
                            movie->currentImage());
    viewport()->update();
}

std::vector<FaceObject> CRichEditCtrlEx::FaceObjects() const {
    std::vector<FaceObject> faces;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat f = fragment.charFormat();
            if (!f.isImageFormat() || !f.hasProperty(kFaceNumberProperty)) continue;
            const int face = f.intProperty(kFaceNumberProperty);
            const QString text = fragment.text();
            // Equal faces side by side share a format and so form one fragment. Two of them at
            // position 10 are one fragment of two characters, reported as positions 10 and 11.
            for (int i = 0; i < text.size(); ++i)
                if (text[i] == kObjectChar) faces.push_back({fragment.position() + i, face});
        }
    }
    return faces;
}

QTextCharFormat CRichEditCtrlEx::DefaultCharFormat() const {
    QTextCharFormat f;
    f.setFont(document()->defaultFont());
    f.setForeground(palette().color(QPalette::Active, QPalette::Text));
    return f;
}

void CRichEditCtrlEx::SetDefaultCharFormat(const QTextCharFormat& format) {
    // Font attributes that the format leaves unset are taken from the present default font.
    QFont font = format.font().resolve(document()->defaultFont());
    document()->setDefaultFont(font);
    if (format.hasProperty(QTextFormat::ForegroundBrush)) {
        QPalette p = palette();
        // Both groups are set, so the text keeps its colour when the window loses focus.
        for (auto group : {QPalette::Active, QPalette::Inactive})
            p.setColor(group, QPalette::Text, format.foreground().color());
        setPalette(p);
    }
    // Text typed from now on follows the default format.
    if (!textCursor().hasSelection()) setCurrentCharFormat(QTextCharFormat());
}

std::unique_ptr<QMenu> CRichEditCtrlEx::BuildContextMenu() {
    EditMenuState state;
    state.can_undo = document()->isUndoAvailable();
    state.read_only = isReadOnly();
    state.has_selection = textCursor().hasSelection();
    state.can_paste = canPaste();
    state.clear_all = clear_all;
    state.font_item = font_item;
    // Owned by the caller alone, so it never outlives or dies with the box behind its back.
    auto menu = std::make_unique<QMenu>();
    for (const EditMenuEntry& e : EditMenuEntries(state)) {
        if (e.id == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(LangText(e.key));
        // The command id is stored in the action, where mousePressEvent reads it after the menu
        // closes.
        a->setData(e.id);
        a->setEnabled(e.enabled);
    }
    return menu;
}

void CRichEditCtrlEx::OnMenuCommand(int id) {
    switch (id) {
        case kEditUndo:
            undo();
            break;
        case kEditCut:
            cut();
            break;
        case kEditCopy:
            copy();
            break;
        case kEditPaste:
            paste();
            break;
        case kEditDelete:
            // In a read-only box this command empties the whole box, and only when clear_all is
            // set; elsewhere it removes just the selection.
            if (isReadOnly()) {
                if (clear_all) {
                    clear();
                    for (QMovie* m : std::as_const(shown_))
                        if (m) disconnect(m, nullptr, this, nullptr);
                    // Forgetting the faces lets InsertFace connect them again when they next
                    // appear.
                    shown_.clear();
                }
            } else {
                textCursor().removeSelectedText();
            }
            break;
        case kEditSelectAll:
            selectAll();
            break;
        case kEditFont:
            ChooseTextFont(*this, false);
            break;
        default:
            break;
    }
}

int CRichEditCtrlEx::LineCount() const {
    return static_cast<int>(LineTops(*document()).size());
}

int CRichEditCtrlEx::FirstVisibleLine() const {
    const std::vector<qreal> tops = LineTops(*document());
    const int y = verticalScrollBar()->value();
    int first = 0;
    for (size_t i = 0; i < tops.size(); ++i)
        if (tops[i] <= y) first = static_cast<int>(i);
    return first;
}

void CRichEditCtrlEx::LineScroll(int lines) {
    const std::vector<qreal> tops = LineTops(*document());
    // Scrolling beyond either end stops at the first or last line, and a negative count scrolls
    // up.
    const int target = std::clamp(FirstVisibleLine() + lines, 0, static_cast<int>(tops.size()) - 1);
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(std::min(bar->maximum(), static_cast<int>(tops[target])));
}

void CRichEditCtrlEx::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (listener) {
            const Qt::KeyboardModifiers mods = event->modifiers();
            // The listener hears of the key before the box handles it, so the text it finds does
            // not yet have the new line break.
            listener->OnEnterKey(mods.testFlag(Qt::ControlModifier), mods.testFlag(Qt::AltModifier),
                                 ControlId(this));
        }
        QTextEdit::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        // The box wants every key; Escape does nothing in it.
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void CRichEditCtrlEx::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        setFocus(Qt::MouseFocusReason);
        std::unique_ptr<QMenu> menu = BuildContextMenu();
        QAction* chosen = menu->exec(event->globalPosition().toPoint());
        // The id is read before the menu is destroyed, because the action belongs to the menu. 0
        // means that nothing was chosen.
        const int id = chosen ? chosen->data().toInt() : 0;
        menu.reset();
        if (id) OnMenuCommand(id);
    } else if (event->button() == Qt::LeftButton) {
        // The place and link are remembered so that the release can tell a click from a drag.
        press_pos_ = event->position().toPoint();
        pressed_link_ = anchorAt(press_pos_);
    }
    QTextEdit::mousePressEvent(event);
}

void CRichEditCtrlEx::mouseMoveEvent(QMouseEvent* event) {
    const bool over_link = !anchorAt(event->position().toPoint()).isEmpty();
    viewport()->setCursor(over_link ? Qt::PointingHandCursor
                                    : (isReadOnly() ? Qt::ArrowCursor : Qt::IBeamCursor));
    QTextEdit::mouseMoveEvent(event);
}

void CRichEditCtrlEx::mouseReleaseEvent(QMouseEvent* event) {
    // The base class goes first, so the selection is finished before the owner's link handler
    // runs.
    QTextEdit::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || pressed_link_.isEmpty()) return;
    const QPoint at = event->position().toPoint();
    const QString link = anchorAt(at);
    // Dragging to select text across a link must not open it: the button has to come up on the
    // same link and near where it went down. With a drag distance of 10, a move of 6 across and 3
    // down (9) is still a click.
    const bool click = (at - press_pos_).manhattanLength() < QApplication::startDragDistance();
    const QString href = pressed_link_;
    // The stored link is cleared before the callback, which gets its own copy and may change the
    // box freely.
    pressed_link_.clear();
    if (click && link == href && on_link) on_link(href);
}

bool CRichEditCtrlEx::event(QEvent* event) {
    if (event->type() == UiMessageEvent::EventType()) {
        auto& m = static_cast<UiMessageEvent&>(*event);
        // The message carries the face number in wparam, and a nonzero lparam asks for the focus.
        if (m.id() == WM_INSERT_FACE) {
            InsertFace(static_cast<int>(m.wparam()), m.lparam() != 0);
            return true;
        }
    }
    return QTextEdit::event(event);
}

void CRichEditCtrlEx::insertFromMimeData(const QMimeData* source) {
    // Pasted text is plain text; object characters stand only for the box's own faces.
    if (!source || !source->hasText()) return;
    textCursor().insertText(NormaliseText(source->text()));
    ensureCursorVisible();
}

// ---- operations for the owner -----------------------------------------------------------

void AppendRichText(CRichEditCtrlEx& control, const QString& text, const QTextCharFormat& format,
                    bool new_text, bool line_break) {
    QTextDocument& doc = *control.document();
    // A read-only box is never undone; its history would only grow.
    if (control.isReadOnly() && doc.isUndoRedoEnabled()) doc.setUndoRedoEnabled(false);
    QScrollBar* bar = control.verticalScrollBar();
    // The scroll position is noted because setting the caret below scrolls the box to it.
    const int scrolled = bar->value();

    const QString t = NormaliseText(text);
    QTextCursor c(&doc);
    c.movePosition(QTextCursor::End);
    const int start = c.position();
    // The empty format keeps the new text from inheriting what stands before it, such as a link's
    // anchor and underline.
    c.insertText(t, QTextCharFormat());
    const int end = c.position();

    QTextCursor selection(&doc);
    if (new_text) {
        selection.setPosition(start);
        selection.setPosition(end, QTextCursor::KeepAnchor);
    } else {
        // Without new_text the format covers the whole display line that holds the end of the
        // text, including what was there earlier.
        auto [line_start, line_end] = LineBounds(doc, end);
        selection.setPosition(line_start);
        selection.setPosition(line_end, QTextCursor::KeepAnchor);
    }
    selection.mergeCharFormat(format);
    // Links are marked after the format is merged, or its colour and underline would overwrite
    // theirs.
    MarkLinks(doc, start, t, control.palette().color(QPalette::Link));
    QTextCursor caret = selection;

    if (line_break) {
        caret.movePosition(QTextCursor::End);
        // The new block starts with an empty character format, so this text's format does not
        // carry over to the next line.
        caret.insertBlock(caret.blockFormat(), QTextCharFormat());
    }
    // With neither flag set, the caret keeps the selection and the formatted line stays selected.
    if (new_text || line_break) caret.movePosition(QTextCursor::End);
    control.setTextCursor(caret);
    // The old position is restored before the lines are counted, so the scroll is measured from
    // where the reader was.
    bar->setValue(scrolled);
    if (new_text)
        control.LineScroll(AppendScrollLines(control.LineCount(), control.FirstVisibleLine()));
}

void AppendColoredText(CRichEditCtrlEx& control, const QString& text, ColorRef colour,
                       bool new_text, bool line_break) {
    QTextCharFormat f;
    f.setForeground(ToQColor(colour));
    // Weight, italic and underline are set explicitly because a merge leaves unset properties as
    // they are, and text already in the line could keep its bold.
    f.setFontWeight(QFont::Normal);
    f.setFontItalic(false);
    f.setFontUnderline(false);
    AppendRichText(control, text, f, new_text, line_break);
}

// A selection always takes the font, even with default_format set. Without one the font goes to
// the box's default, or else to the word at the caret and to what is typed next. Cancelling
// changes nothing.
void ChooseTextFont(CRichEditCtrlEx& control, bool default_format) {
    if (!control.font_chooser) return;
    QTextCursor cursor = control.textCursor();
    const bool selected = cursor.hasSelection();
    QTextCharFormat start = control.DefaultCharFormat();
    // The selection's own format is laid over the default, so the chooser opens with a complete
    // font.
    if (selected) start.merge(cursor.charFormat());
    std::optional<QTextCharFormat> chosen = control.font_chooser(start, &control);
    if (!chosen) return;
    if (selected) {
        cursor.mergeCharFormat(*chosen);
        return;
    }
    if (default_format) {
        control.SetDefaultCharFormat(*chosen);
        return;
    }
    // The word is selected in a copy of the cursor, so the user's caret stays where it is.
    QTextCursor word = cursor;
    word.select(QTextCursor::WordUnderCursor);
    if (word.hasSelection()) word.mergeCharFormat(*chosen);
    control.mergeCurrentCharFormat(*chosen);
}

QString DefaultChatFaceName() {
    return QString::fromUtf8(DefaultChatFontFace(IsPrcLocale(SystemDefaultLocaleName())).face);
}

void SetDefaultChatFont(CRichEditCtrlEx& control, int size_twips) {
    const ChatFontFace face = DefaultChatFontFace(IsPrcLocale(SystemDefaultLocaleName()));
    QFont font(QString::fromUtf8(face.face));
    font.setStyleHint(face.pitch_and_family == 34 ? QFont::SansSerif : QFont::AnyStyle);
    // There are 20 twips to a point, so 180 gives 9 points.
    font.setPointSizeF(size_twips / 20.0);
    // The styles are switched off explicitly, so SetDefaultCharFormat does not fill them in from
    // the previous default font.
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    QTextCharFormat f;
    f.setFont(font);
    f.setForeground(QColor(0, 0, 0));
    control.SetDefaultCharFormat(f);
}
