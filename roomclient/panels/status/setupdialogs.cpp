/*
 * Lets the user pick sound devices or a camera and hands the choice back as index numbers. The
 * constructors build the controls without texts; exec runs OnInitDialog, which sets the texts,
 * fills the lists and selects the entries for the current indexes. The caller must therefore set
 * the indexes before exec. On OK accept writes the selections back, while Cancel leaves the
 * indexes as they were.
 */
#include "roomclient/panels/status/setupdialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "roomclient/controlid.h"
#include "roomclient/room/roomparts.h"

namespace {

QString Text(const RoomContext& context, const char* key) {
    return QString::fromStdString(context.Text(key));
}

// OK and Cancel; neither takes Enter (the dialogs swallow it).
QDialogButtonBox* OkCancel(QDialog* dialog, const RoomContext& context) {
    auto* box = new QDialogButtonBox(dialog);
    QPushButton* ok = box->addButton(Text(context, "kpc_ok"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel =
        box->addButton(Text(context, "kpc_cancel"), QDialogButtonBox::RejectRole);
    SetControlId(ok, 1);
    SetControlId(cancel, 2);
    for (QPushButton* b : {ok, cancel}) {
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would press
        // one.
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    // accept is virtual, so this connection reaches the overrides below that store the selection
    // first.
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

// Covers the main Return key and the keypad's Enter. It just tests the key; the callers swallow it
// by not passing it to QDialog.
bool SwallowEnter(QKeyEvent* event) {
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// With `first` the names start at entry 1, without it at entry 0. Clearing makes a second fill
// replace the entries instead of doubling them.
void Fill(QComboBox* list, const std::vector<std::string>& names, const QString* first) {
    list->clear();
    if (first) list->addItem(*first);
    for (const std::string& name : names) list->addItem(QString::fromStdString(name));
}

}  // namespace

// ---- sound devices

CAudioSetup::CAudioSetup(QWidget* parent, const RoomContext& context,
                         std::vector<std::string> sources, std::vector<std::string> sinks)
    : QDialog(parent), context_(context), sources_(std::move(sources)), sinks_(std::move(sinks)) {
    setObjectName("CAudioSetup");
    setProperty("dialogId", kDialogId);
    auto* group = new QGroupBox(this);
    SetControlId(group, kGroupId);
    record_ = new QComboBox(group);
    play_ = new QComboBox(group);
    SetControlId(record_, kRecordListId);
    SetControlId(play_, kPlayListId);
    auto* adjust_record = new QPushButton(group);
    auto* adjust_play = new QPushButton(group);
    SetControlId(adjust_record, kAdjustRecordId);
    SetControlId(adjust_play, kAdjustPlayId);
    for (QPushButton* b : {adjust_record, adjust_play}) b->setAutoDefault(false);
    // True asks for the recording page of the sound settings, false for the playback page.
    connect(adjust_record, &QPushButton::clicked, this, [this] { OnAdjust(true); });
    connect(adjust_play, &QPushButton::clicked, this, [this] { OnAdjust(false); });
    auto* grid = new QGridLayout(group);
    grid->addWidget(new QLabel(QStringLiteral("\U0001F3A4"), group), 0, 0);
    grid->addWidget(record_, 0, 1);
    grid->addWidget(adjust_record, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("\U0001F50A"), group), 1, 0);
    grid->addWidget(play_, 1, 1);
    grid->addWidget(adjust_play, 1, 2);
    grid->setColumnStretch(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(OkCancel(this, context_));
    // The three functions set here are defaults that a caller can replace after construction.
    // findExecutable gives an empty string for a program that is not installed.
    find_program = [](const std::string& program) {
        return QStandardPaths::findExecutable(QString::fromStdString(program)).toStdString();
    };
    start_program = [](const std::string& program, const std::vector<std::string>& arguments) {
        QStringList args;
        for (const std::string& a : arguments) args << QString::fromStdString(a);
        // A detached program keeps running after the dialog closes. The arguments are passed as a
        // list, so no quoting is needed.
        return QProcess::startDetached(QString::fromStdString(program), args);
    };
    notice = [this](const std::string& text) {
        QMessageBox::information(this, windowTitle(), QString::fromStdString(text));
    };
    resize(420, 150);
}

// Finds the labelled controls by their ids and skips one that is missing.
void CAudioSetup::OnInitDialog() {
    setWindowTitle(Text(context_, "kpc_audio_set"));
    if (auto* group = qobject_cast<QGroupBox*>(FindControl(this, kGroupId)))
        group->setTitle(Text(context_, "kpc_audio_device"));
    for (int id : {kAdjustRecordId, kAdjustPlayId})
        if (auto* b = qobject_cast<QPushButton*>(FindControl(this, id)))
            b->setText(Text(context_, "kpc_audio_adjust"));
    const QString first = Text(context_, "kpc_default_device");
    Fill(record_, sources_, &first);
    Fill(play_, sinks_, &first);
    // Selection comes after filling, because adding to an empty combo box selects its first entry.
    // With three sources, index 2 selects the second device and index 5 selects nothing.
    record_->setCurrentIndex(SoundEntryForIndex(record_index, sources_.size()));
    play_->setCurrentIndex(SoundEntryForIndex(play_index, sinks_.size()));
    initialised_ = true;
}

int CAudioSetup::exec() {
    // Runs at every exec, so a dialog shown again starts from the indexes as they are now.
    OnInitDialog();
    return QDialog::exec();
}

void CAudioSetup::accept() {
    // The indexes are stored before QDialog::accept closes the dialog. With nothing selected the
    // old index stays, so an unplugged device's number survives OK.
    record_index = IndexForEntry(record_->currentIndex(), record_index);
    play_index = IndexForEntry(play_->currentIndex(), play_index);
    QDialog::accept();
}

// Tries the commands in their order and stops at the first that starts, returning its short name
// and not its path.
std::string CAudioSetup::OnAdjust(bool recording) {
    for (const SoundSettingsCommand& c : SoundSettingsCommands(recording)) {
        // An unset finder counts as finding nothing, which leads to the notice.
        const std::string path = find_program ? find_program(c.program) : std::string();
        if (path.empty()) continue;
        // A program that is installed but fails to start does not end the search; the next one is
        // tried.
        if (start_program && start_program(path, c.arguments)) return c.program;
    }
    // Reached when no program was found or none of those found would start.
    if (notice) notice(context_.Text("kpc_no_sound_settings"));
    return {};
}

void CAudioSetup::keyPressEvent(QKeyEvent* event) {
    // Other keys go on to QDialog, so Escape still cancels.
    if (SwallowEnter(event)) return;
    QDialog::keyPressEvent(event);
}

// ---- camera

CVideoSetup::CVideoSetup(QWidget* parent, const RoomContext& context,
                         std::vector<std::string> cameras)
    : QDialog(parent), context_(context), cameras_(std::move(cameras)) {
    setObjectName("CVideoSetup");
    setProperty("dialogId", kDialogId);
    auto* group = new QGroupBox(this);
    SetControlId(group, kGroupId);
    auto* label = new QLabel(group);
    SetControlId(label, kLabelId);
    list_ = new QComboBox(group);
    SetControlId(list_, kCameraListId);
    auto* grid = new QGridLayout(group);
    grid->addWidget(label, 0, 0);
    grid->addWidget(list_, 0, 1);
    grid->setColumnStretch(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(OkCancel(this, context_));
    resize(380, 120);
}

// Like the sound dialog's, but the label beside the list needs a text too.
void CVideoSetup::OnInitDialog() {
    setWindowTitle(Text(context_, "kpc_video_set"));
    if (auto* group = qobject_cast<QGroupBox*>(FindControl(this, kGroupId)))
        group->setTitle(Text(context_, "kpc_capture_device"));
    if (auto* label = qobject_cast<QLabel*>(FindControl(this, kLabelId)))
        label->setText(Text(context_, "kpc_video_device"));
    // There is no default entry, so entry 0 is camera 0 and the entry number is the index itself.
    Fill(list_, cameras_, nullptr);
    // Index -1, or one past the list, leaves the box without a selection, and accept then keeps
    // that index.
    list_->setCurrentIndex(CameraEntryForIndex(camera_index, cameras_.size()));
    initialised_ = true;
}

int CVideoSetup::exec() {
    OnInitDialog();
    return QDialog::exec();
}

void CVideoSetup::accept() {
    // Stored first, so the caller finds the new index as soon as exec returns.
    camera_index = IndexForEntry(list_->currentIndex(), camera_index);
    QDialog::accept();
}

void CVideoSetup::keyPressEvent(QKeyEvent* event) {
    // Enter is dropped here as well, so OK needs a click or the space bar.
    if (SwallowEnter(event)) return;
    QDialog::keyPressEvent(event);
}
