// The document viewer's movie control, in the place of the Flash player: it shows the
// document movies our converter makes (recognised by their content), one page at a time,
// scaled by the zoom. The room moves it through the movie variables "vCurrentPage" and
// "vCurrentZoom" (SetVariable); the user's own paging and zooming is reported through the
// FSCommand listener as "onPageChanged" or "onZoomChanged" with the new value, and never a move
// the room asked for. Keys: Page Down/Up and the arrows page (up/down scroll a page larger than
// the view first), the wheel likewise; Ctrl+wheel and Ctrl+plus/minus zoom; dragging pans.
// A movie it cannot read shows a "cannot show this document" page.
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "common/swfmovie.h"
#include "roomclient/controls/swfviewstate.h"

class CShockwaveflash1 : public QWidget {
    Q_OBJECT
public:
    explicit CShockwaveflash1(QWidget* parent = nullptr);

    // The movie on show ("Movie"); an empty path shows nothing. Read at once.
    void SetMovie(const std::string& path);
    const std::string& Movie() const { return movie_path_; }
    // Accepted for the control's interface: pages are always drawn smoothly, and the movies'
    // scripts are never run.
    void SetQuality(int quality) { quality_ = quality; }
    void SetAllowScriptAccess(const std::string& access) { script_access_ = access; }
    // "vCurrentPage" or "vCurrentZoom" with a decimal value; other names are ignored.
    void SetVariable(const std::string& name, const std::string& value);

    // FSCommand: (command, arguments) on the user-interface thread.
    std::function<void(const std::string&, const std::string&)> on_fs_command;

    // The text of the page shown for a movie that cannot be read (the owner's language).
    void SetUnreadableText(const QString& text);

    bool Unreadable() const { return unreadable_; }
    const SwfViewState& View() const { return view_; }
    // The page picture as it is on screen (tests); null when none is shown.
    QImage ShownPage() const { return page_image_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void ShowPage();
    void Scroll(int direction);
    void Report(const char* command, int value);
    void Zoom(int steps);

    std::string movie_path_;
    SwfMovie movie_;
    SwfViewState view_;
    bool unreadable_ = false;
    int decoded_page_ = 0;  // the page in page_image_, 0 for none
    QImage page_image_;
    QString unreadable_text_;
    int quality_ = 1;
    std::string script_access_;
    int wheel_rest_ = 0;
    QPoint drag_from_;
};
