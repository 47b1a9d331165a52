/*
 * Lays out the registration window from a table of eight rows and passes the typed fields to
 * RegModel. A click on the register button either shows the message of the failed check or leaves
 * the window open; the server's answer arrives later through WMRegisterResult, which closes the
 * window on success. The row index ties everything together: kRows, labels_, boxes_ and the order
 * in Fields must agree.
 */
#include "dirclient/forms/reg/tregfrm.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

namespace dirclient {

namespace {

// `label` is both the object name and the language key of the row's caption, so changing it also
// changes which text is looked up.
struct Row {
    const char* box;
    const char* label;
    bool secret;
};
// In tab order.
constexpr Row kRows[8] = {
    {"txt_admin", "lbl_admin", false},   {"txt_pwd", "lbl_pwd", true},
    {"txt_pwd2", "lbl_rpwd", true},      {"txt_orgname", "lbl_company", false},
    {"txt_phone", "lbl_phone", false},   {"txt_addr", "lbl_Addr", false},
    {"txt_contact", "lbl_contact", false}, {"txt_email", "lbl_email", false},
};

}  // namespace

TRegFrm::TRegFrm(RegModel& model, LanguageFile* texts, int lang_index, QWidget* owner)
    : SmallDialog("RegFrm", texts, lang_index, owner), model_(model) {
    setFixedSize(359, 433);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(240, 240, 240));
    setPalette(pal);
    setAutoFillBackground(true);
    for (int i = 0; i < 8; ++i) {
        labels_[i] = new QLabel(this);
        labels_[i]->setObjectName(kRows[i].label);
        // Rows are 44 pixels apart: the last one, i = 7, starts at 24 + 308 = 332 and ends at 356,
        // clear of the buttons at 385.
        labels_[i]->setGeometry(20, 24 + 44 * i, 110, 24);
        boxes_[i] = new QLineEdit(this);
        boxes_[i]->setObjectName(kRows[i].box);
        boxes_[i]->setFrame(false);
        boxes_[i]->setGeometry(135, 24 + 44 * i, 200, 24);
        if (kRows[i].secret) boxes_[i]->setEchoMode(QLineEdit::Password);
        boxes_[i]->installEventFilter(this);
        if (i > 0) setTabOrder(boxes_[i - 1], boxes_[i]);
    }
    btn_reg_ = new QPushButton(this);
    btn_reg_->setObjectName("btn_reg");
    btn_reg_->setGeometry(150, 385, 90, 30);
    btn_cancel_ = new QPushButton(this);
    btn_cancel_->setObjectName("btn_cancel");
    btn_cancel_->setGeometry(250, 385, 90, 30);
    connect(btn_reg_, &QPushButton::clicked, this, [this] { btn_regClick(); });
    connect(btn_cancel_, &QPushButton::clicked, this, [this] { btn_cancelClick(); });
    // Has to come after the widgets are named, because the label texts are looked up by object
    // name.
    LoadTexts();
}

void TRegFrm::LoadTexts() {
    setWindowTitle(FormText("Caption"));
    for (QLabel* l : labels_) l->setText(FormText(l->objectName().toLatin1().constData()));
    btn_reg_->setText(FormText("btn_reg"));
    btn_cancel_->setText(FormText("btn_cancel"));
}

RegFields TRegFrm::Fields() const {
    auto t = [this](int i) { return boxes_[i]->text().toStdString(); };
    // Positional initialisation: the indices follow both kRows and the member order of RegFields.
    // Moving a row or a member without the other would silently swap fields.
    return {t(0), t(1), t(2), t(3), t(4), t(5), t(6), t(7)};
}

QString TRegFrm::admin_name() const { return boxes_[0]->text(); }

void TRegFrm::btn_regClick() {
    if (const char* key = model_.Register(Fields())) Box(key);
}

void TRegFrm::btn_cancelClick() { reject(); }

void TRegFrm::WMRegisterResult(uint32_t result) {
    RegModel::Answer a = RegModel::OnResult(result);
    // Box waits for the user unless messages are quiet, so the window closes only after the
    // message has been dismissed.
    Box(a.message_key);
    if (a.registered) {
        // Set before accept(), so whoever opened the window finds it true once the window has
        // closed.
        registered_ = true;
        accept();
    }
}

bool TRegFrm::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            focusNextChild();  // Enter moves on and never presses a button
            // Consuming the key keeps it from the line edit and from the dialog, which would
            // otherwise press its default button.
            return true;
        }
    }
    return SmallDialog::eventFilter(watched, e);
}

}  // namespace dirclient
