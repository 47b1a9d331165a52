// The document bar above the document page: open a document, open a picture, start or stop
// sharing. It asks for the file, runs the conversion window when the model asks for one and
// shows the model's message boxes and the share button's look.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "roomclient/panels/document/convertdlg.h"
#include "roomclient/panels/document/documentmodel.h"
#include "roomclient/skin/skinbuttons.h"

struct RoomContext;

class CCtlppt : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogId = 167;
    enum : int { kOpenDocumentId = 1055, kOpenPictureId = 1056, kShareId = 1057 };
    static constexpr int kShareSlot = 2;

    CCtlppt(QWidget* parent, DocumentModel& model, const RoomContext& context);
    ~CCtlppt() override;

    // A button's command by control id.
    void OnCommand(int id);
    // After a language change: the buttons' pictures and tooltips, the animation's tooltip.
    void ReloadDocTexts();

    // Stand-ins for the tests; by default Qt's own file dialog (a full path may be typed into
    // it), a message box, and the document converter.
    std::function<std::string(const std::string& title, const std::string& filter)> pick_file;
    std::function<void(const std::string& caption, const std::string& text)> show_box;
    CConvertDlg::Converter converter;

    SkinButtonSet& Buttons() { return buttons_; }
    CConvertDlg* Conversion() { return convert_.get(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void LoadDocumentFile(const char* title_key, const char* filter_key);
    void StartConversion(const ConvertJob& job);
    void ConversionEnded(int result);
    void ShowShareLook(bool sharing);

    DocumentModel& model_;
    const RoomContext& context_;
    SkinButtonSet buttons_;
    std::unique_ptr<CConvertDlg, void (*)(CConvertDlg*)> convert_{nullptr, nullptr};
    bool initialised_ = false;
};
