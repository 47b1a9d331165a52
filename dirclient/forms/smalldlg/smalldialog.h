// What the small windows share: a fixed dialog with the system menu only, texts from the
// language file, message boxes with the "s_tips" caption and the information icon (skipped in
// quiet mode, where tests read the last text instead).
#pragma once

#include <QDialog>
#include <QString>

struct LanguageFile;

namespace dirclient {

class SmallDialog : public QDialog {
    Q_OBJECT
public:
    SmallDialog(const char* form_name, LanguageFile* texts, int lang_index, QWidget* owner);

    void SetQuietMessages(bool quiet) { quiet_ = quiet; }
    const QString& last_message() const { return last_message_; }

protected:
    QString Text(const char* key) const;
    // The key made of the form name, a full stop and the component name.
    QString FormText(const char* component) const;
    void Box(const char* key);

    LanguageFile* texts_;
    int lang_;

private:
    QString form_name_;
    bool quiet_ = false;
    QString last_message_;
};

}  // namespace dirclient
