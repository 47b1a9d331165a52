/*
 * Runs one conversion per window: the constructor starts the worker, which stores its result and
 * queues a call back to the window's own thread. There the worker is joined before the owner's
 * callback runs. The destructor joins too, so the thread never outlives the members it uses.
 */
#include "roomclient/panels/document/convertdlg.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPalette>

#include "roomclient/controlid.h"
#include "roomclient/controls/pictureex.h"
#include "roomclient/room/katopcdlg.h"

namespace {

const QColor kBackground(250, 250, 250);

}  // namespace

CConvertDlg::CConvertDlg(QWidget* owner, Job job, Converter converter)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      job_(std::move(job)) {
    setObjectName("CConvertDlg");
    setModal(false);
    QPalette p = palette();
    p.setColor(QPalette::Window, kBackground);
    setPalette(p);
    setAutoFillBackground(true);

    picture_ = new CPictureEx(this);
    SetControlId(picture_, kPictureId);
    picture_->background = MakeColorRef(250, 250, 250);
    // The tooltip needs a ready picture, so it is set only after loading. Without the animation
    // the window falls back to 64 x 64.
    if (picture_->LoadPicture(QString::fromStdString(job_.cc_folder + "/ani.gif"))) {
        SetToolTipText(job_.tooltip);
        picture_->Draw();
    }

    // The worker gets its own copies; it touches this window only through the queued call,
    // and the window waits for it before it goes.
    worker_ =
        std::thread([this, convert = std::move(converter), cc = job_.cc_folder,
                     source = job_.source, dest = job_.dest, in_background = job_.in_background] {
            // An empty converter counts as a failed conversion, result 0.
            result_.store(convert ? convert(cc, source, dest, in_background) : 0);
            // Being queued, the call cannot run inside the constructor, which leaves the creator
            // time to set on_done before returning to the event loop.
            QMetaObject::invokeMethod(
                this, [this] { OnWorkerDone(); }, Qt::QueuedConnection);
        });

    const QSize size = picture_->PictureSize().isEmpty() ? QSize(64, 64) : picture_->PictureSize();
    picture_->setGeometry(0, 0, size.width(), size.height());
    setFixedSize(size);
    CenterWindow(this);
    initialised_ = true;
}

CConvertDlg::~CConvertDlg() {
    if (worker_.joinable()) worker_.join();
}

void CConvertDlg::SetToolTipText(const std::string& text) {
    if (!picture_->IsReady()) return;
    const QString tip = QString::fromStdString(text);
    picture_->SetToolTipText(&tip);
}

void CConvertDlg::OnWorkerDone() {
    // After this join Running() is false, so the callback sees a finished conversion.
    if (worker_.joinable()) worker_.join();
    if (on_done) on_done(result_.load());
}

void CConvertDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
}

void CConvertDlg::keyPressEvent(QKeyEvent* event) {
    // QDialog would otherwise act on these keys itself.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
