/*
 * Shows one page of a loaded movie as a cached picture, scaled when painted. The view state holds
 * page, zoom and scroll; the widget passes it input, then decodes or repaints as needed. Both
 * SetVariable and the user's input change that state, but only the user's paths go on to Report. A
 * page change must go through ShowPage, because painting draws whatever picture is cached, while
 * zooming and panning need just a repaint.
 */
#include "roomclient/controls/swfviewer.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "platform/debuglog.h"

namespace {

constexpr int kWheelNotch = 120;  // one step of an ordinary wheel
const QColor kAround(128, 128, 128);
const QColor kErrorBack(245, 245, 245);
const QColor kErrorText(90, 90, 90);

}  // namespace

CShockwaveflash1::CShockwaveflash1(QWidget* parent)
    : QWidget(parent), unreadable_text_(QStringLiteral("This document cannot be shown.")) {
    setFocusPolicy(Qt::StrongFocus);
    // Qt then does not clear the background, so paintEvent has to fill the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CShockwaveflash1::SetMovie(const std::string& path) {
    movie_path_ = path;
    movie_ = SwfMovie();
    unreadable_ = false;
    // An empty path is not an error: it leaves the movie cleared and the unreadable flag off.
    if (!path.empty()) {
        std::string why;
        unreadable_ = !LoadSwfMovieFile(path, &movie_, &why);
        if (unreadable_) DebugLog("viewer: %s: %s\n", path.c_str(), why.c_str());
    }
    view_.Reset(static_cast<int>(movie_.PageCount()));
    // The reset view is on page 1, which may also be the page decoded from the previous movie.
    // Zero matches no page and forces a new decode.
    decoded_page_ = 0;
    page_image_ = QImage();
    ShowPage();
}

void CShockwaveflash1::SetVariable(const std::string& name, const std::string& value) {
    if (name == "vCurrentPage") {
        view_.SetPage(SwfViewState::ParseNumber(value));
        ShowPage();
    } else if (name == "vCurrentZoom") {
        // The cached picture is kept at its own size, so a new zoom needs no decoding.
        view_.SetZoom(SwfViewState::ParseNumber(value));
        update();
    }
}

void CShockwaveflash1::SetUnreadableText(const QString& text) {
    unreadable_text_ = text;
    update();
}

// Decodes only when the page differs from the cached one, so calling it again for the same page
// costs just a repaint.
void CShockwaveflash1::ShowPage() {
    if (view_.page_count() > 0 && view_.page() != decoded_page_) {
        const size_t index = static_cast<size_t>(view_.page() - 1);
        const SwfPageInfo& info = movie_.Page(index);
        QImage image(static_cast<int>(info.width), static_cast<int>(info.height),
                     QImage::Format_RGB32);
        std::vector<uint32_t> pixels;
        // A null image means that the size was unusable or memory ran out. The copy below expects
        // width * height pixels, row after row without gaps.
        if (!image.isNull() && movie_.DecodePage(index, &pixels)) {
            for (int y = 0; y < image.height(); ++y)
                std::copy_n(pixels.data() + size_t(y) * info.width, info.width,
                            reinterpret_cast<uint32_t*>(image.scanLine(y)));
            page_image_ = image;
        } else {
            page_image_ = QImage();
        }
        // Recorded after a failure too, so a bad page is not decoded again at each call; its null
        // picture makes paintEvent show the message.
        decoded_page_ = view_.page();
    }
    update();
}

void CShockwaveflash1::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // One bad page in a readable movie gets the same message as an unreadable movie, and the other
    // pages can still be shown.
    if (unreadable_ || (view_.page_count() > 0 && page_image_.isNull())) {
        p.fillRect(rect(), kErrorBack);
        p.setPen(kErrorText);
        p.drawText(rect().adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap,
                   unreadable_text_);
        return;
    }
    p.fillRect(rect(), view_.page_count() > 0 ? kAround : Qt::white);
    if (page_image_.isNull()) return;
    const SwfPageInfo& info = movie_.Page(static_cast<size_t>(view_.page() - 1));
    // The page size is in twips and the view in pixels; only the page's proportions count, because
    // the fit factor cancels the unit.
    const ViewRect r = view_.PageRect(width(), height(), info.width_twips, info.height_twips);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(r.x, r.y, r.width, r.height), page_image_);
}

// Callers change the view first, so a listener that reads it sees the new value. A listener may
// set the same value back through SetVariable without causing another report.
void CShockwaveflash1::Report(const char* command, int value) {
    if (on_fs_command) on_fs_command(command, std::to_string(value));
}

void CShockwaveflash1::Scroll(int direction) {
    if (view_.page_count() == 0) return;
    const SwfPageInfo& info = movie_.Page(static_cast<size_t>(view_.page() - 1));
    // An eighth of the view per step, so 75 pixels at a height of 600, but at least 16 in a very
    // low view.
    const int step = std::max(16, height() / 8);
    if (view_.UserScroll(direction, step, width(), height(), info.width_twips, info.height_twips)) {
        ShowPage();
        Report("onPageChanged", view_.page());
    }
    update();
}

void CShockwaveflash1::Zoom(int steps) {
    // At the end of the zoom range nothing changes, so nothing is reported.
    if (view_.page_count() > 0 && view_.UserZoom(steps)) {
        update();
        Report("onZoomChanged", view_.zoom());
    }
}

void CShockwaveflash1::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    int page = 0;
    switch (event->key()) {
    case Qt::Key_PageDown:
    case Qt::Key_Right:
        page = 1;
        break;
    case Qt::Key_PageUp:
    case Qt::Key_Left:
        page = -1;
        break;
    case Qt::Key_Down:
        Scroll(1);
        return;
    case Qt::Key_Up:
        Scroll(-1);
        return;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        if (ctrl) return Zoom(1);
        break;
    case Qt::Key_Minus:
        if (ctrl) return Zoom(-1);
        break;
    default:
        break;
    }
    // Keys not used here, including plus and minus without Ctrl, go to the base class so that a
    // parent can handle them.
    if (page == 0) return QWidget::keyPressEvent(event);
    if (view_.UserPage(page)) {
        ShowPage();
        Report("onPageChanged", view_.page());
    }
}

void CShockwaveflash1::wheelEvent(QWheelEvent* event) {
    // Fine-grained wheels send parts of a notch: act on whole notches.
    wheel_rest_ += event->angleDelta().y();
    const int notches = wheel_rest_ / kWheelNotch;
    // Three deltas of 50 add up to 150: one notch is acted on and 30 is kept. Division truncates
    // toward zero, so -150 likewise leaves -30.
    wheel_rest_ -= notches * kWheelNotch;
    if (notches == 0) return event->accept();
    if (event->modifiers() & Qt::ControlModifier) {
        Zoom(notches);
    } else {
        // A positive delta means the wheel turned away from the user, which scrolls up. Each notch
        // is a separate step, so a fast turn can cross a page end and go on.
        for (int i = 0; i < std::abs(notches); ++i) Scroll(notches > 0 ? -1 : 1);
    }
    event->accept();
}

void CShockwaveflash1::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    drag_from_ = event->position().toPoint();
}

void CShockwaveflash1::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || view_.page_count() == 0) return;
    const QPoint at = event->position().toPoint();
    const SwfPageInfo& info = movie_.Page(static_cast<size_t>(view_.page() - 1));
    view_.Pan(at.x() - drag_from_.x(), at.y() - drag_from_.y(), width(), height(),
              info.width_twips, info.height_twips);
    // Each move pans by the distance since the last one. After pushing against an edge, the page
    // therefore follows at once when the pointer turns back.
    drag_from_ = at;
    update();
}
