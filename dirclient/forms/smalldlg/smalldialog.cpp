/*
 * Gives the small windows their common frame, their language lookups, with form keys such as
 * "RegFrm.btn_reg", and their message boxes.
 */
#include "dirclient/forms/smalldlg/smalldialog.h"

#include <QMessageBox>

#include "common/phrasebank.h"

namespace dirclient {

SmallDialog::SmallDialog(const char* form_name, LanguageFile* texts, int lang_index,
                         QWidget* owner)
    : QDialog(owner), texts_(texts), lang_(lang_index), form_name_(QString::fromLatin1(form_name)) {
    setObjectName(form_name_);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
}

QString SmallDialog::Text(const char* key) const {
    return QString::fromUtf8(get_lang(texts_, key, lang_));
}

QString SmallDialog::FormText(const char* component) const {
    return Text((form_name_ + '.' + QString::fromLatin1(component)).toUtf8().constData());
}

void SmallDialog::Box(const char* key) {
    // Stored before the quiet test, so the text can be read even when no box is shown; otherwise
    // exec() blocks until the user closes the box.
    last_message_ = Text(key);
    if (quiet_) return;
    QMessageBox box(QMessageBox::Information, Text("s_tips"), last_message_, QMessageBox::Ok,
                    this);
    box.exec();
}

}  // namespace dirclient
