/*
 * Runs the room window from start-up to teardown. DoModal calls OnInitDialog, spins a local event
 * loop until closeEvent quits it, and ends in OnDestroy. Work for the window arrives through Post
 * as a Qt event, which event() recognises and OnUiMessage hands to the supervisor, the flows or
 * the relay handlers. The initialised_ flag holds back layouts until the panels exist and again
 * once teardown begins. The free functions at the end are window helpers that use none of this
 * state.
 */
#include "roomclient/room/katopcdlg.h"

#include <arpa/inet.h>

#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <cstring>

#include "common/codepage.h"
#include "common/phrasebank.h"
#include "roomclient/katopcapp.h"
#include "roomclient/qtcolour.h"
#include "roomclient/roomevents.h"
#include "roomclient/skin/imagecache.h"

namespace {

// The window's title until ShowTitle runs, and the caption of error boxes.
constexpr char kProgramTitle[] = "katopc";

// The program's icon, drawn rather than shipped: a board with a speaker in front of it.
QIcon RoomWindowIcon() {
    QIcon icon;
    for (int size : {16, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // The drawing is laid out on a 16-unit grid and scaled: at 32 pixels u is 2, so the back
        // plate starts at 1 and is 30 pixels wide.
        const qreal u = size / 16.0;
        QPainterPath back;
        back.addRoundedRect(QRectF(0.5 * u, 0.5 * u, 15 * u, 15 * u), 3 * u, 3 * u);
        p.fillPath(back, QColor(71, 117, 166));
        p.fillRect(QRectF(3 * u, 3 * u, 10 * u, 6.5 * u), QColor(235, 235, 235));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 200, 90));
        p.drawEllipse(QRectF(6.3 * u, 8.2 * u, 3.4 * u, 3.4 * u));
        p.drawRoundedRect(QRectF(4.8 * u, 11.6 * u, 6.4 * u, 3.2 * u), 1.5 * u, 1.5 * u);
        // The painter must let go of the pixmap before the icon takes it.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

// Hands the parts references to one another and sets the callbacks through which they reach the
// window. No relay is started here and no panel created; OnInitDialog does both.
CkatopcDlg::CkatopcDlg()
    : session_([](const char* field, size_t size) {
          return WireFieldToUtf8(field, size);
      }),
      link_([this](uint16_t type, uint32_t generation, std::vector<uint8_t> body) {
          // The packet is only posted here and is handled later in OnRelayPacket. The generation
          // travels with it so that a packet can be matched to its connection.
          Post(WM_RELAY_PACKET, type, static_cast<intptr_t>(generation),
               UiPayloadOf(std::move(body)));
      }),
      panels_(*this),
      commands_(session_, link_, panels_.Hooks()),
      sender_(commands_),
      relay_host_(link_, session_, commands_),
      supervisor_(relay_host_, processes_) {
    setMinimumSize(kRoomMinWidth, kRoomMinHeight);
    setWindowTitle(kProgramTitle);
    setWindowIcon(RoomWindowIcon());
    panels_.show_title = [this] { ShowTitle(); };
    relay_host_.send_login = [this](bool reconnect) { return SendLogin(reconnect); };
    relay_host_.show_notice = [this](const char* text_key, const char* caption_key) {
        // The texts are looked up and copied now, in the language current at this moment. A null
        // caption key leaves the caption unset, which OnUiMessage shows as an error box.
        ShowMessageText text{get_lang(RoomLanguage(), text_key, CurrentLangIndex()), {}};
        if (caption_key)
            text.caption = std::string(get_lang(RoomLanguage(), caption_key, CurrentLangIndex()));
        Post(WM_SHOW_MESSAGE, 0, 0, UiPayloadOf(std::move(text)));
    };
    relay_host_.room_left = [this] {
        if (flows_) flows_->OnRoomLeft();
    };
    relay_timer_ = new QTimer(this);
    // The timer fires once per arming, so the timeout handler arms it again after each tick.
    relay_timer_->setSingleShot(true);
    connect(relay_timer_, &QTimer::timeout, this, [this] {
        supervisor_.Tick();
        ArmRelayTimer();
    });
}

// Covers a window that was initialised but never went through DoModal's teardown; after DoModal
// this call does nothing.
CkatopcDlg::~CkatopcDlg() {
    OnDestroy();
}

int CkatopcDlg::DoModal() {
    OnInitDialog();
    // A close during initialisation finds no loop to quit and leaves only closed_ set; without
    // this test the loop would start and wait for a close that has already happened.
    if (!closed_) {
        QEventLoop loop;
        loop_ = &loop;
        loop.exec();
        // The loop is a local, so the pointer is cleared before closeEvent could use it again.
        loop_ = nullptr;
    }
    hide();
    OnDestroy();
    return 0;
}

void CkatopcDlg::ShowTitle() {
    QString title =
        params_.appName.empty()
            ? QString::fromUtf8(get_lang(RoomLanguage(), "kpc_win_title", CurrentLangIndex()))
            : QString::fromStdString(params_.appName);
    setWindowTitle(title);
}

// The order matters: the settings supply the relay port before StartRelay, and the panels exist
// before initialised_ lets resize events lay them out. The flag is set before PlaceMainWindow, so
// the resizes caused by showing the window do reach LayoutPanels.
bool CkatopcDlg::OnInitDialog() {
    ShowTitle();
    session_.SetOwnIds(params_.userId, params_.roomId);
    LoadSettings();
    StartRelay();
    CreatePanels();
    initialised_ = true;
    PlaceMainWindow();
    if (params_.userId == 0) return true;  // no room: the window just runs

    // A relay service this window has just started gets a few seconds to listen; any other
    // gets one attempt.
    supervisor_.Connect(false);
    ArmRelayTimer();
    return true;
}

void CkatopcDlg::LoadSettings() {
    // The folder is joined to the file names as it stands, so it has to end with a separator.
    const std::string& dir = RoomProgramDir();
    LoadColourSettings(dir + "ui/cfg.txt", ProcessColours());
    settings_ = LoadUserSettings(dir + "user.txt");
    // One code page for every text on the link, whatever language the tool bar switches to.
    StartWireCodePage(dir + "user.txt");
    SetConvertInBackground(settings_.cc_inback);
    // The process starter and the connecting host get the same port, so that a service started
    // here is the one the link looks for.
    processes_.Configure(dir, static_cast<uint16_t>(settings_.RelayPort));
    relay_host_.port = static_cast<uint16_t>(settings_.RelayPort);
}

void CkatopcDlg::PlaceMainWindow() {
    const PanelHooks& hooks = panels_.Hooks();
    if (hooks.show_subject) hooks.show_subject(params_.subject);
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect whole = screen->geometry();
        screen_width_ = whole.width();
        screen_height_ = whole.height();
        // A screen narrower than the normal window gets its work area instead. Otherwise the
        // window is centred: on 1920 by 1080 it starts at (1920 - 1024) / 2 = 448 and (1080 - 716)
        // / 2 = 182.
        if (screen_width_ < kRoomWindowWidth) {
            QRect work = screen->availableGeometry();
            setGeometry(work.isValid() ? work : whole);
        } else {
            setGeometry(whole.x() + (screen_width_ - kRoomWindowWidth) / 2,
                        whole.y() + (screen_height_ - kRoomWindowHeight) / 2, kRoomWindowWidth,
                        kRoomWindowHeight);
        }
    }
    // The geometry set above remains as the normal one, to which the window returns when it is no
    // longer maximised.
    showMaximized();
    if (hooks.echo_cancellation_missing && hooks.echo_cancellation_missing())
        commands_.AddSystemMessage(get_lang(RoomLanguage(), "kpc_msg_70", CurrentLangIndex()));
    raise();
    activateWindow();
}

bool CkatopcDlg::LayoutPanels(int32_t height, int32_t mode, int32_t width) {
    // The leading colons select the free function; without them the name would find this member.
    bool done = ::LayoutPanels(layout_, panels_, height, mode, width);
    update();  // the borders follow the columns
    return done;
}

bool CkatopcDlg::SetViewPage(int32_t page) {
    bool done = ::SetViewPage(layout_, panels_, page);
    if (done) update();
    return done;
}

void CkatopcDlg::OnDestroy() {
    // Runs once, although both DoModal and the destructor call it.
    if (destroyed_) return;
    destroyed_ = true;
    // These flags and the stopped timer come first, so that no layout or supervision tick starts
    // while the parts below are taken down.
    relay_host_.closed = true;
    initialised_ = false;
    relay_timer_->stop();
    // No callback may reach the window once the link is closed.
    link_.Close();
    // The parts go before the room's machinery that they hold, and they hold pictures of the
    // cache: they go first.
    router_.Clear();
    // The services must let go of the flows before the panels are destroyed.
    commands_.SetFlows(nullptr);
    panels_.Destroy(link_);
    FreeImageCache();
    supervisor_.Shutdown();
}

void CkatopcDlg::Post(int id, intptr_t wparam, intptr_t lparam,
                      std::unique_ptr<UiPayload> payload) {
    PostToUi(this, id, wparam, lparam, std::move(payload));
}

bool CkatopcDlg::event(QEvent* e) {
    // The type is registered at run time, so it is compared here rather than in a switch. Other
    // events go on to QWidget, which calls the specific handlers such as resizeEvent.
    if (e->type() == UiMessageEvent::EventType()) {
        OnUiMessage(static_cast<UiMessageEvent&>(*e));
        return true;
    }
    return QWidget::event(e);
}

void CkatopcDlg::OnUiMessage(UiMessageEvent& message) {
    switch (message.id()) {
        case WM_CLOSE:
            close();
            break;
        case WM_RELAY_LOST:
            supervisor_.OnRelayLost();
            // Losing the relay changes what the supervisor waits for, so the timer is set anew.
            ArmRelayTimer();
            break;
        case WM_SHOW_MESSAGE:
            if (const ShowMessageText* text = message.PayloadAs<ShowMessageText>()) {
                // Without a caption: an error under the program's title.
                if (text->caption)
                    ShowMessageBox(text->text, *text->caption, false);
                else
                    ShowMessageBox(text->text, kProgramTitle, true);
            }
            break;
        case WM_LOGIN_FAILED:
            OnLoginFailed(static_cast<int32_t>(message.wparam()));
            break;
        // The room flows' (none before the panels).
        case WM_USER_COMMAND:
            if (flows_) flows_->OnUserCommand(static_cast<uint32_t>(message.wparam()));
            break;
        case WM_MEDIA_EVENT:
            if (flows_)
                flows_->OnMediaEvent(static_cast<proto::MediaEvent>(message.wparam()),
                                     static_cast<uint32_t>(message.lparam()));
            break;
        case WM_VIEW_SYNC:
            if (flows_)
                flows_->OnViewSync(static_cast<uint32_t>(message.wparam()),
                                   static_cast<uint32_t>(message.lparam()));
            break;
        case WM_RELAY_PACKET:
            OnRelayPacket(message);
            break;
        default:
            break;
    }
}

void CkatopcDlg::ShowMessageBox(const std::string& text, const std::string& caption, bool error) {
    // Reported before the box opens, because the box blocks until the user dismisses it.
    ReportRoomEvent("message", text);
    const QString body = QString::fromStdString(text);
    const QString title = QString::fromStdString(caption);
    if (error)
        QMessageBox::critical(this, title, body);
    else
        QMessageBox::information(this, title, body);
}

void CkatopcDlg::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // An empty size would be taken for a full layout.
    if (!initialised_ || isMinimized() || e->size().isEmpty()) return;
    // The size comes from the event and the mode from the stored layout, so resizing keeps the
    // current mode.
    LayoutPanels(e->size().height(), layout_.LayoutMode, e->size().width());
}

void CkatopcDlg::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // Only a return from the minimised state needs a layout here; other changes of size reach
    // resizeEvent.
    if (e->type() != QEvent::WindowStateChange || !initialised_) return;
    auto* change = static_cast<QWindowStateChangeEvent*>(e);
    // Layouts were skipped while minimised; the size may not change on restore.
    if ((change->oldState() & Qt::WindowMinimized) && !isMinimized() && !size().isEmpty())
        LayoutPanels(height(), layout_.LayoutMode, width());
}

void CkatopcDlg::paintEvent(QPaintEvent*) {
    if (isMinimized()) return;
    QPainter painter(this);
    // The borders end where the status bar begins.
    const int bottom = height() - layout_.status_height;
    auto draw = [&painter](const QRect& rect, const SkinBitmap& bitmap) {
        if (bitmap.transparent)
            DrawSkinBitmap(rect, bitmap, painter, bitmap.key);
        else
            DrawSkinBitmap(rect, bitmap, painter);
    };
    const int L = layout_.left_width;
    const int X = layout_.right_x;
    const SkinBitmap& left = panels_.LeftBorder();
    const SkinBitmap& right = panels_.RightBorder();
    // The left border starts at the left column's edge and the right one ends at the right
    // column's: with L = 200, X = 800 and pictures 6 wide they cover 200 to 206 and 794 to 800.
    draw(RectFromEdges(L, 0, L + left.width, bottom), left);
    draw(RectFromEdges(X - right.width, 0, X, bottom), right);
}

void CkatopcDlg::closeEvent(QCloseEvent* e) {
    e->accept();
    // Set even without a running loop, for DoModal to see. The teardown is left to DoModal, after
    // the loop has returned.
    closed_ = true;
    if (loop_) loop_->quit();
}

// path serves both ways: its text is where the dialog starts, and the choice overwrites it. It
// must have room for 260 bytes and stays untouched when the user cancels. With a null path the
// dialog still opens, but the result is false.
bool PickFileToOpen(QWidget* owner, const char* filter, const char* title, char* path) {
    constexpr size_t kPathChars = 260;
    const QString saved = QDir::currentPath();
    QString chosen = QFileDialog::getOpenFileName(owner, QString::fromUtf8(title),
                                                  QString::fromUtf8(path ? path : ""),
                                                  QString::fromUtf8(filter ? filter : ""));
    QDir::setCurrent(saved);
    if (chosen.isEmpty() || !path) return false;
    QByteArray bytes = chosen.toUtf8();
    // The limit counts UTF-8 bytes and leaves one for the terminator, so at most 259 are copied.
    size_t n = std::min(static_cast<size_t>(bytes.size()), kPathChars - 1);
    std::memcpy(path, bytes.constData(), n);
    path[n] = '\0';
    return true;
}

void CenterWindow(QWidget* window) {
    if (!window) return;
    QWidget* parent = window->parentWidget();
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    QRect area;
    if (!parent) {
        if (screen)
            area = screen->availableGeometry().isValid() ? screen->availableGeometry()
                                                         : screen->geometry();
    } else if (parent->window()->isMaximized()) {
        // The parent's client area is mapped to global coordinates, the system in which the
        // position below is worked out.
        area = QRect(parent->mapToGlobal(QPoint(0, 0)), parent->size());
    } else if (screen) {
        area = QRect(QPoint(0, 0), screen->geometry().size());
    }
    // Without a screen or with an empty parent there is nothing to centre in, and the window stays
    // where it is.
    if (area.isEmpty()) return;
    // Truncating division, as the window may be larger than the area.
    QPoint at(area.left() + (area.width() - window->width()) / 2,
              area.top() + (area.height() - window->height()) / 2);
    // A child widget is moved in its parent's coordinates, a top-level window in global ones, so
    // only the child's position is mapped back.
    if (!window->isWindow() && parent) at = parent->mapFromGlobal(at);
    window->move(at);
}

void InvalidateInParent(QWidget* window) {
    if (!window) return;
    // A widget's geometry is already in its parent's coordinates, so it names exactly the covered
    // part. A window without a parent repaints itself.
    if (QWidget* parent = window->parentWidget())
        parent->update(window->geometry());
    else
        window->update();
}
