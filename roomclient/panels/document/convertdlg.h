// The small window shown while a document is converted: an animation, and the conversion on
// a worker thread; the owner is told the result on the user-interface thread. The user cannot
// close it while the converter runs.
#pragma once

#include <QDialog>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

class CPictureEx;

class CConvertDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 195;
    static constexpr int kPictureId = 1079;

    // The converter's call: (converter folder, source, destination, in background) → non-zero
    // exactly when the movie is at the destination.
    using Converter = std::function<int(const std::string& cc_folder, const std::string& source,
                                        const std::string& dest, int in_background)>;

    struct Job {
        std::string cc_folder;  // also holds the animation (ani.gif)
        std::string source;
        std::string dest;
        int in_background = 1;
        std::string tooltip;  // the animation's tooltip
    };

    // Starts the conversion at once; on_done gets its result once, on the user-interface
    // thread, after the worker has ended.
    CConvertDlg(QWidget* owner, Job job, Converter converter);
    // Waits for a conversion still running (the converter ends it within its time limit).
    ~CConvertDlg() override;

    std::function<void(int result)> on_done;

    void SetToolTipText(const std::string& text);
    bool Running() const { return worker_.joinable(); }
    CPictureEx& Picture() { return *picture_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override {}

private:
    void OnWorkerDone();

    CPictureEx* picture_ = nullptr;
    Job job_;
    std::thread worker_;
    std::atomic<int> result_{0};
    bool initialised_ = false;
};
