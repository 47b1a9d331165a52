// The emoticon picker: a window of its own over the chat panel's face button with the 90 face
// pictures in 15 columns of 30 x 30 cells; a click on a face tells the owner which one.
#pragma once

#include <QWidget>
#include <vector>

class CPictureEx;

class CFaceDlg : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogId = 192;
    static constexpr int kColumns = 15;
    static constexpr int kCell = 30;
    static constexpr int kFirstCellId = 100;

    // folder: where NN.gif lie; owner: told with WM_FACE_CHOSEN (wparam non-zero and lparam
    // the face for a face, 0 and 0 when dismissed).
    CFaceDlg(const QString& folder, QObject* owner, int count = 90);
    ~CFaceDlg() override;

    // Above the face button (its screen rectangle), left-aligned with it, and focused.
    void PlaceFacePicker(const QRect& button);
    void EnableCells(bool on);
    int CellCount() const { return static_cast<int>(cells_.size()); }
    CPictureEx* Cell(int index) const;
    int Rows() const { return (CellCount() + kColumns - 1) / kColumns; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QObject* owner_;
    std::vector<CPictureEx*> cells_;  // children
};
