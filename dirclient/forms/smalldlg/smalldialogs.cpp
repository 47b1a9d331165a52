/*
 * Builds six small windows with fixed geometry: the meeting password prompt, user details,
 * options, the question on closing, the about box and the password change. Widgets get object
 * names as they are created, and several captions are looked up by that name, so naming comes
 * before loading texts. Windows that return an answer store it in a member before accept(), for
 * the opener to read afterwards. The options and closing windows also hand their choices to
 * ApplyOptionValues and ApplyCloseAnswer, while the password change goes through its model and
 * stays open until WMPasswordResult reports success.
 */
#include "dirclient/forms/smalldlg/smalldialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>

#include "common/phrasebank.h"
#include "dirclient/forms/main/formcommon.h"

namespace dirclient {

namespace {

// A small picture drawn here: a key, a person, a question mark.
QPixmap Picture(char kind, int size) {
    QPixmap pm(size, size);
    // A new pixmap has undefined content; the transparent fill clears it and lets the form colour
    // show around the shapes.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(70, 110, 180));
    if (kind == 'k') {
        // The key's ring, shaft and bit. At size 40 the ring is 13 wide at (2, 13), the shaft runs
        // from x = 13 to 37, and the bit hangs from it at x = 32.
        p.drawEllipse(2, size / 3, size / 3, size / 3);
        p.drawRect(size / 3, size / 2 - 2, size * 2 / 3 - 2, 5);
        p.drawRect(size - 8, size / 2, 4, 7);
    } else if (kind == 'u') {
        // The person's head and shoulders. At size 120 the head is a 40 pixel circle at (40, 2)
        // and the body a rounded box 72 wide and 58 high at (24, 60).
        p.drawEllipse(size / 3, 2, size / 3, size / 3);
        p.drawRoundedRect(size / 5, size / 2, size * 3 / 5, size / 2 - 2, 6, 6);
    } else {
        p.drawEllipse(0, 0, size, size);
        // Text is drawn with the pen, which has been NoPen until here to keep the shapes without
        // outlines; without a new pen the question mark would not appear.
        p.setPen(Qt::white);
        QFont f = p.font();
        f.setBold(true);
        f.setPixelSize(size * 2 / 3);
        p.setFont(f);
        p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, "?");
    }
    return pm;
}

QLineEdit* ReadOnlyBox(QWidget* parent, const char* name, QRect where) {
    auto* box = MakeNamed<QLineEdit>(parent, name);
    // Read-only rather than disabled, so the user can still select and copy the text.
    box->setReadOnly(true);
    box->setGeometry(where);
    return box;
}

QComboBox* FixedList(QWidget* parent, const char* name, QRect where) {
    auto* list = MakeNamed<QComboBox>(parent, name);
    // Disabling stops the user only; setCurrentIndex from code still works, and that is how the
    // value gets in.
    list->setEnabled(false);  // shown, never changed: nothing is saved
    list->setGeometry(where);
    return list;
}

}  // namespace

// ---- TMeetPswFrm ----

TMeetPswFrm::TMeetPswFrm(LanguageFile* texts, int lang_index, QWidget* owner)
    : SmallDialog("MeetPswFrm", texts, lang_index, owner) {
    // Captions are not set here but in showEvent, so the same window can be shown repeatedly and
    // reads its texts anew each time.
    setFixedSize(301, 167);
    img_key_ = MakeNamed<QLabel>(this, "img_key");
    img_key_->setPixmap(Picture('k', 40));
    img_key_->setGeometry(16, 20, 40, 40);
    label_tips_ = MakeNamed<QLabel>(this, "label_tips");
    label_tips_->setGeometry(70, 20, 215, 36);
    label_tips_->setWordWrap(true);
    txt_psw_ = MakeNamed<QLineEdit>(this, "txt_psw");
    txt_psw_->setEchoMode(QLineEdit::Password);
    txt_psw_->setGeometry(70, 66, 210, 24);
    btn_ok_ = MakeNamed<QPushButton>(this, "btn_ok");
    btn_ok_->setGeometry(110, 118, 80, 28);
    // Enter in the password box presses this button.
    btn_ok_->setDefault(true);
    btn_cancel_ = MakeNamed<QPushButton>(this, "btn_cancel");
    btn_cancel_->setGeometry(200, 118, 80, 28);
    connect(btn_ok_, &QPushButton::clicked, this, [this] { btn_okClick(); });
    connect(btn_cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void TMeetPswFrm::showEvent(QShowEvent* e) {
    SmallDialog::showEvent(e);
    // FormShow, every time: an empty box, even after a wrong password.
    SetFormColour(this);
    txt_psw_->clear();
    // The stored password goes too, so cancelling a later showing cannot leave the answer of an
    // earlier one behind.
    password_.clear();
    txt_psw_->setFocus();
    setWindowTitle(FormText("Caption"));
    label_tips_->setText(FormText("label_tips"));
    btn_ok_->setText(FormText("btn_ok"));
    btn_cancel_->setText(FormText("btn_cancel"));
    if (parentWidget()) {
        const QRect owner = parentWidget()->frameGeometry();
        // Centres the window on its owner: with the owner's centre at (500, 400) and this 301 by
        // 167 window, whose own centre is (150, 83), the corner goes to (350, 317). Without an
        // owner the position is left to the window system.
        move(owner.center() - rect().center());
    }
}

void TMeetPswFrm::btn_okClick() {
    // Taken over only on OK, and before accept() ends the dialog, so it is ready for the caller.
    password_ = txt_psw_->text();
    accept();
}

// ---- TpvUInfoFrm ----

TpvUInfoFrm::TpvUInfoFrm(const UserDetails& details, LanguageFile* texts, int lang_index,
                         QWidget* owner)
    : SmallDialog("pvUInfoFrm", texts, lang_index, owner), details_(details) {
    // The left panel (291 high) and the bottom strip (50 high from y = 291) fill the height of 341
    // exactly, so a change to one needs the others adjusted.
    setFixedSize(668, 341);
    pnl_left_ = MakeNamed<QWidget>(this, "pnl_left");
    pnl_left_->setGeometry(0, 0, 150, 291);
    auto* img1 = MakeNamed<QLabel>(pnl_left_, "img1");
    img1->setGeometry(0, 0, 150, 291);
    // The 120 pixel picture is stretched to the label's 150 by 291, so its proportions change.
    img1->setScaledContents(true);
    img1->setPixmap(Picture('u', 120));
    grpb_prop_ = MakeNamed<QGroupBox>(this, "grpb_prop");
    grpb_prop_->setGeometry(160, 8, 500, 280);
    SetFormColour(grpb_prop_);
    // Captions share one size, and their names double as language keys in LoadTexts.
    auto label = [this](const char* name, int x, int y) {
        auto* l = MakeNamed<QLabel>(grpb_prop_, name);
        l->setGeometry(x, y, 80, 22);
        return l;
    };
    lab_user_ = label("lab_user", 10, 24);
    txt_user_ = ReadOnlyBox(grpb_prop_, "txt_user", {95, 24, 150, 22});
    txt_nick_num_ = ReadOnlyBox(grpb_prop_, "txt_nick_num", {255, 24, 235, 22});
    SetFormColour(txt_nick_num_);
    lab_depart_ = label("lab_depart", 10, 58);
    txt_depart_ = ReadOnlyBox(grpb_prop_, "txt_depart", {95, 58, 150, 22});
    lab_sex_ = label("lab_sex", 255, 58);
    combox_sex_ = FixedList(grpb_prop_, "combox_sex", {340, 58, 150, 22});
    lab_state_ = label("lab_state", 10, 92);
    combox_state_ = FixedList(grpb_prop_, "combox_state", {95, 92, 150, 22});
    lab_role_ = label("lab_role", 255, 92);
    combox_role_ = FixedList(grpb_prop_, "combox_role", {340, 92, 150, 22});
    lab_level_ = label("lab_level", 10, 126);
    combox_level_ = FixedList(grpb_prop_, "combox_level", {95, 126, 150, 22});
    lab_phone_ = label("lab_phone", 255, 126);
    txt_phone_ = ReadOnlyBox(grpb_prop_, "txt_phone", {340, 126, 150, 22});
    lab_email_ = label("lab_email", 10, 160);
    txt_email_ = ReadOnlyBox(grpb_prop_, "txt_email", {95, 160, 395, 22});
    lab_desc_ = label("lab_desc", 10, 194);
    txt_desc_ = ReadOnlyBox(grpb_prop_, "txt_desc", {95, 194, 395, 70});
    panel_bott_ = MakeNamed<QWidget>(this, "panel_bott");
    panel_bott_->setGeometry(0, 291, 668, 50);
    SetFormColour(panel_bott_);
    btn_ok_ = MakeNamed<QPushButton>(panel_bott_, "btn_ok");
    btn_ok_->setGeometry(570, 10, 80, 28);
    connect(btn_ok_, &QPushButton::clicked, this, &QDialog::accept);
    // Needs every label, list and button to exist already. The user's values are filled in later,
    // by showEvent.
    LoadTexts();
}

void TpvUInfoFrm::LoadTexts() {
    setWindowTitle(FormText("Caption"));
    // A label added to the window must be added to this list too, or it stays without a caption.
    for (QLabel* l : {lab_user_, lab_depart_, lab_sex_, lab_state_, lab_role_, lab_level_,
                      lab_phone_, lab_email_, lab_desc_})
        l->setText(FormText(l->objectName().toLatin1().constData()));
    btn_ok_->setText(FormText("btn_ok"));
    auto fill = [this](QComboBox* list, std::initializer_list<const char*> keys) {
        // Clearing first keeps a repeated call from doubling the entries. It also loses the
        // selection, which only the next showEvent restores from details_.
        list->clear();
        for (const char* key : keys) list->addItem(Text(key));
    };
    // The position of each key is the number stored in details_: sex 1 selects "female", state 1
    // "locked" and role 2 "Department manager". Reordering the keys would show wrong values
    // without any error.
    fill(combox_sex_, {LangKey("male"), LangKey("female")});
    fill(combox_state_, {LangKey("normal"), LangKey("locked")});
    fill(combox_role_,
         {LangKey("General User"), LangKey("Administrator"), LangKey("Department manager")});
    fill(combox_level_, {LangKey("user_level1")});
}

void TpvUInfoFrm::showEvent(QShowEvent* e) {
    SmallDialog::showEvent(e);
    txt_user_->setText(QString::fromStdString(details_.user_name));
    // Relies on the lists filled by LoadTexts. An index without an entry, such as role 3, leaves
    // the box blank.
    combox_sex_->setCurrentIndex(details_.sex);
    txt_nick_num_->setText(QString::fromStdString(details_.nick_num));
    txt_depart_->setText(QString::fromStdString(details_.depart));
    combox_state_->setCurrentIndex(details_.state);
    combox_role_->setCurrentIndex(details_.role);
    combox_level_->setCurrentIndex(details_.level);
    txt_phone_->setText(QString::fromStdString(details_.phone));
    txt_email_->setText(QString::fromStdString(details_.email));
    txt_desc_->setText(QString::fromStdString(details_.description));
}

// ---- ToptionFrm ----

ToptionFrm::ToptionFrm(const std::string& program_dir, LanguageFile* texts, int lang_index,
                       QWidget* owner)
    : SmallDialog("optionFrm", texts, lang_index, owner), program_dir_(program_dir),
      chosen_(lang_index) {
    // chosen_ starts as the language passed in, so after a cancel it still names the current one.
    setFixedSize(350, 219);
    SetFormColour(this);
    lbl_lang_ = MakeNamed<QLabel>(this, "lbl_lang");
    lbl_lang_->setGeometry(24, 24, 120, 22);
    cbb1_ = MakeNamed<QComboBox>(this, "cbb1");
    cbb1_->setGeometry(150, 22, 170, 24);
    // The position is the language index that btnokClick stores, so the order must not change. The
    // names are literals, not language file texts, and read the same whichever language is active.
    cbb1_->addItems({QString::fromUtf8("简体中文"), QString::fromUtf8("繁體中文"), "English"});
    chk_autologin_ = MakeNamed<QCheckBox>(this, "chk_autologin");
    chk_autologin_->setGeometry(24, 64, 300, 22);
    chk_tipsexit_ = MakeNamed<QCheckBox>(this, "chk_tipsexit");
    chk_tipsexit_->setGeometry(24, 98, 300, 22);
    btnok_ = MakeNamed<QPushButton>(this, "btnok");
    btnok_->setGeometry(150, 170, 85, 28);
    btncancel_ = MakeNamed<QPushButton>(this, "btncancel");
    btncancel_->setGeometry(245, 170, 85, 28);
    btncancel_->setDefault(true);  // Enter and Esc both leave without a change

    // Loaded once, in the constructor: a window kept and shown again would not pick up values
    // changed meanwhile.
    const OptionValues v = LoadOptionValues(program_dir_, lang_);
    // The stored wish alone is not enough: without a saved login the box starts unticked.
    chk_autologin_->setChecked(v.has_saved_login && v.auto_login);
    setWindowTitle(FormText("Caption"));
    lbl_lang_->setText(FormText("lbl_lang"));
    chk_autologin_->setText(FormText("chk_autologin"));
    btnok_->setText(FormText("btnok"));
    btncancel_->setText(FormText("btncancel"));
    chk_tipsexit_->setText(Text("tipsexit"));
    // An index outside 0 to 2 falls back to English: 5 and -1 both select entry 2.
    cbb1_->setCurrentIndex(lang_ >= 0 && lang_ <= 2 ? lang_ : 2);
    chk_tipsexit_->setChecked(v.tips_exit);
    connect(btnok_, &QPushButton::clicked, this, [this] { btnokClick(); });
    connect(btncancel_, &QPushButton::clicked, this, [this] { btncancelClick(); });
}

void ToptionFrm::btnokClick() {
    OptionValues v;
    v.auto_login = chk_autologin_->isChecked();
    v.language = cbb1_->currentIndex();
    v.tips_exit = chk_tipsexit_->isChecked();
    // Kept for the opener, which can read the new language after the window has closed.
    chosen_ = v.language;
    ApplyOptionValues(program_dir_, v);
    accept();
}

void ToptionFrm::btncancelClick() { reject(); }

// ---- TqtipsFrm ----

TqtipsFrm::TqtipsFrm(const std::string& program_dir, bool tray_first, LanguageFile* texts,
                     int lang_index, QWidget* owner)
    : SmallDialog("qtipsFrm", texts, lang_index, owner), program_dir_(program_dir),
      tray_first_(tray_first) {
    // None of the texts here use the form name; they are plain keys read with Text rather than
    // FormText.
    setFixedSize(327, 139);
    SetFormColour(this);
    img1_ = MakeNamed<QLabel>(this, "img1");
    img1_->setPixmap(Picture('q', 36));
    img1_->setGeometry(16, 18, 36, 36);
    rb1_ = MakeNamed<QRadioButton>(this, "rb1");
    rb1_->setGeometry(70, 14, 240, 22);
    rb2_ = MakeNamed<QRadioButton>(this, "rb2");
    rb2_->setGeometry(70, 42, 240, 22);
    chk_always_ = MakeNamed<QCheckBox>(this, "chk_always");
    chk_always_->setGeometry(70, 74, 240, 22);
    btn_ok_ = MakeNamed<QPushButton>(this, "btn_ok");
    btn_ok_->setGeometry(230, 102, 80, 28);
    btn_ok_->setDefault(true);
    // FormCreate.
    rb1_->setChecked(true);
    chk_always_->setChecked(true);
    setWindowTitle(Text("title_exit"));
    btn_ok_->setText(Text("btnok"));
    rb1_->setText(Text("totray"));
    rb2_->setText(Text("exitprogram"));
    chk_always_->setText(Text("alwaystips"));
    connect(btn_ok_, &QPushButton::clicked, this, [this] { btn_okClick(); });
}

void TqtipsFrm::showEvent(QShowEvent* e) {
    // Each showing selects the preferred answer again, while chk_always_ keeps whatever the user
    // last left in it.
    SmallDialog::showEvent(e);
    (tray_first_ ? rb1_ : rb2_)->setChecked(true);
}

void TqtipsFrm::btn_okClick() {
    // rb1_ alone carries the choice, as the two buttons exclude each other: checked means to the
    // tray, unchecked means exit.
    answer_ = ApplyCloseAnswer(program_dir_, rb1_->isChecked(), chk_always_->isChecked());
    accept();
}

void TqtipsFrm::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        // Set before reject(), so that Escape does not leave an answer from an earlier showing in
        // place. Returning here keeps the base class from handling the key a second time.
        answer_ = -1;
        reject();
        return;
    }
    SmallDialog::keyPressEvent(e);
}

// ---- TaboutFrm ----

TaboutFrm::TaboutFrm(const std::string& home_page, LanguageFile* texts, int lang_index,
                     QWidget* owner)
    : SmallDialog("aboutFrm", texts, lang_index, owner) {
    const QUrl url(QString::fromStdString(home_page));
    // Only web addresses become a link. For anything else, such as a file path, link_ is not
    // assigned here, and has_link() then governs the cursor, the caption and the click.
    if (url.isValid() && (url.scheme() == "http" || url.scheme() == "https")) link_ = url;
    setFixedSize(367, 135);
    lab_1_ = MakeNamed<QLabel>(this, "lab_1");
    lab_1_->setGeometry(16, 12, 335, 70);
    lab_1_->setWordWrap(true);
    lab_logo_ = MakeNamed<QLabel>(this, "lab_logo");
    lab_logo_->setGeometry(16, 96, 220, 24);
    if (has_link()) lab_logo_->setCursor(Qt::PointingHandCursor);
    QFont f = lab_logo_->font();
    f.setBold(true);
    f.setItalic(true);
    lab_logo_->setFont(f);
    // A QLabel has no clicked signal, so hovering and clicks are picked up in eventFilter.
    lab_logo_->installEventFilter(this);
    btn1_ = MakeNamed<QPushButton>(this, "btn1");
    btn1_->setGeometry(270, 94, 80, 28);
    btn1_->setDefault(true);  // Enter; Esc closes a dialog anyway
    connect(btn1_, &QPushButton::clicked, this, &QDialog::accept);
    setWindowTitle(Text("about"));
    btn1_->setText(FormText("btn1"));
    // Without a link the label shows the program's title instead of the link caption.
    lab_logo_->setText(has_link() ? FormText("lab_logo") : QString::fromLatin1(kAppTitle));
    // The language file's text passes through AboutText before it is shown, so what appears is
    // that function's result rather than the raw entry.
    lab_1_->setText(QString::fromStdString(AboutText(FormText("lab_1").toStdString())));
}

void TaboutFrm::lab_logoClick() {
    // Checked again here because this method can be called without going through the event filter.
    if (has_link()) QDesktopServices::openUrl(link_);
}

bool TaboutFrm::eventFilter(QObject* watched, QEvent* e) {
    if (watched == lab_logo_ && has_link()) {
        // Works on a copy of the current font and sets it back, so bold and italic survive while
        // only the underline changes on entering and leaving.
        QFont f = lab_logo_->font();
        switch (e->type()) {
            case QEvent::Enter:
                f.setUnderline(true);
                lab_logo_->setFont(f);
                break;
            case QEvent::Leave:
                f.setUnderline(false);
                lab_logo_->setFont(f);
                break;
            // The release is consumed, so the label does not see it; entering and leaving still go
            // on to the base class.
            case QEvent::MouseButtonRelease: lab_logoClick(); return true;
            default: break;
        }
    }
    return SmallDialog::eventFilter(watched, e);
}

// ---- TchgpswFrm ----

TchgpswFrm::TchgpswFrm(ChgPswModel& model, LanguageFile* texts, int lang_index, QWidget* owner)
    : SmallDialog("chgpswFrm", texts, lang_index, owner), model_(model) {
    setFixedSize(329, 174);
    SetFormColour(this);
    img1_ = MakeNamed<QLabel>(this, "img1");
    img1_->setPixmap(Picture('k', 40));
    img1_->setGeometry(14, 16, 40, 40);
    // Makes one caption and password box pair and stores both through the given pointers, so the
    // members are set only once row has run for them.
    auto row = [this](const char* label, const char* box, int y, QLabel** l, QLineEdit** b) {
        *l = MakeNamed<QLabel>(this, label);
        (*l)->setGeometry(64, y, 100, 22);
        *b = MakeNamed<QLineEdit>(this, box);
        (*b)->setEchoMode(QLineEdit::Password);
        (*b)->setGeometry(168, y, 145, 22);
    };
    // Rows are 32 pixels apart, at 16, 48 and 80. The captions are looked up by the names given
    // here, so this precedes the text loop below.
    row("lab_1", "txt_old", 16, &lab_1_, &txt_old_);
    row("lab_2", "txt_n1", 48, &lab_2_, &txt_n1_);
    row("lab_3", "txt_n2", 80, &lab_3_, &txt_n2_);
    btnok_ = MakeNamed<QPushButton>(this, "btnok");
    btnok_->setGeometry(140, 130, 80, 28);
    btnok_->setDefault(true);
    btncc_ = MakeNamed<QPushButton>(this, "btncc");
    btncc_->setGeometry(232, 130, 80, 28);
    setWindowTitle(FormText("Caption"));
    for (QLabel* l : {lab_1_, lab_2_, lab_3_})
        l->setText(FormText(l->objectName().toLatin1().constData()));
    btnok_->setText(FormText("btnok"));
    btncc_->setText(FormText("btncc"));
    connect(btnok_, &QPushButton::clicked, this, [this] { btnokClick(); });
    connect(btncc_, &QPushButton::clicked, this, [this] { btnccClick(); });
}

void TchgpswFrm::btnokClick() {
    // The order is old password, new password, repetition. A returned key is shown as a message;
    // null shows nothing, and in both cases the window stays open.
    const char* key = model_.Submit(txt_old_->text().toStdString(), txt_n1_->text().toStdString(),
                                    txt_n2_->text().toStdString());
    if (key) Box(key);
}

void TchgpswFrm::btnccClick() { reject(); }

void TchgpswFrm::WMPasswordResult(uint32_t, int64_t lparam) {
    // Only the low 32 bits of lparam are passed on, and the model decides whether they mean
    // success. On refusal the window stays open with the boxes as typed, so the user can correct
    // the old password and submit again.
    if (model_.OnResult(uint32_t(lparam))) {
        accept();
        return;
    }
    Box("msg_oripwderr");
}

}  // namespace dirclient
