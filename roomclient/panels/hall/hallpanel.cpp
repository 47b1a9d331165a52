/*
 * Attaches the pictures at construction and paints from what is attached, working out the places
 * anew at each paint, so a resize needs no stored layout. A language change replaces only the two
 * pictures whose names depend on the language, then asks for a repaint.
 */
#include "roomclient/panels/hall/hallpanel.h"

#include <QPainter>

#include "common/phrasebank.h"
#include "roomclient/skin/imagecache.h"

CHall::CHall(QWidget* parent, HallContext context) : QWidget(parent), context_(std::move(context)) {
    setObjectName("CHall");
    // Only the background covers the page; the others let it show through their key colour.
    const int language = Language();
    for (int i = 0; i < kHallPictureCount; ++i) Attach(static_cast<HallPicture>(i), language);
}

int CHall::Language() const {
    return context_.language ? context_.language() : CurrentLangIndex();
}

void CHall::Attach(HallPicture which, int language) {
    const char* name = HallPictureNames(language)[which];
    AttachSkinBitmap(context_.cache ? context_.cache->Find(name) : FindCachedImage(name),
                     pictures_[which]);
    pictures_[which].transparent = which != kHallBack;
}

void CHall::RefreshHallTexts() {
    const int language = Language();
    Attach(kHallTopLeft, language);
    Attach(kHallBottomRight, language);
    update();
}

void CHall::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawSkinBitmap(rect(), pictures_[kHallBack], painter);
    std::array<HallSize, kHallPictureCount> sizes;
    // The sizes come from the attached pictures, so a language's wider bottom right picture still
    // keeps its margin.
    for (int i = 0; i < kHallPictureCount; ++i) sizes[i] = {pictures_[i].width, pictures_[i].height};
    const auto places = PlaceHallPictures(width(), height(), sizes);
    // Starts past the background, already drawn beneath; where two pictures overlap, the later in
    // the enum covers the earlier.
    for (int i = kHallTopLeft; i < kHallPictureCount; ++i)
        DrawSkinBitmapAt(places[i].x, places[i].y, pictures_[i], painter);
}
