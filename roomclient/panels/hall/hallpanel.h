// The hall: the picture page that fills the centre of the room window in the hall layout.
#pragma once

#include <QWidget>
#include <array>
#include <functional>

#include "roomclient/panels/hall/hallmodel.h"
#include "roomclient/skin/skinbitmap.h"

class ImageCache;

struct HallContext {
    // Null: the process-wide picture cache.
    const ImageCache* cache = nullptr;
    // The language index whose pictures the page shows; none: the language texts' index.
    std::function<int()> language;
};

class CHall : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogId = 135;

    CHall(QWidget* parent, HallContext context);

    // After a language change: the pictures of the current language.
    void RefreshHallTexts();

    const SkinBitmap& Picture(HallPicture which) const { return pictures_[which]; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Attach(HallPicture which, int language);
    int Language() const;

    HallContext context_;
    std::array<SkinBitmap, kHallPictureCount> pictures_;
};
