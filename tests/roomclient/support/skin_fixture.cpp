/*
 * Gives each SkinFolder object a directory of its own under the system's temp path, writes small
 * generated pictures and texts into it on request, and removes it with the object.
 */
#include "roomclient/support/skin_fixture.h"

#include <unistd.h>

#include <QFile>
#include <atomic>
#include <fstream>

SkinFolder::SkinFolder() {
    // The process id keeps parallel test processes apart, and the serial keeps folders within one
    // process apart.
    static std::atomic<int> serial{0};
    auto dir = std::filesystem::temp_directory_path() /
               ("kato_skin_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
    std::filesystem::create_directories(dir);
    path_ = dir.string();
}

SkinFolder::~SkinFolder() {
    // With an error_code a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void SkinFolder::Bitmap(const std::string& name, QSize size, QColor fill, QColor corner) {
    QImage img(size, QImage::Format_RGB32);
    img.fill(fill);
    if (corner.isValid()) img.setPixelColor(0, 0, corner);
    auto file = std::filesystem::path(path_) / name;
    std::filesystem::create_directories(file.parent_path());
    img.save(QString::fromStdString(file.string()), "BMP");
}

void SkinFolder::Icon(const std::string& name, QColor fill) {
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    // Pixels 4 to 11 each way: an 8 by 8 square inside a transparent border of 4.
    for (int i = 4; i < 12; ++i)
        for (int j = 4; j < 12; ++j) img.setPixelColor(i, j, fill);
    img.save(QString::fromStdString(path_ + "/" + name), "ICO");
}

void SkinFolder::Cursor(const std::string& name, QColor fill) {
    Icon(name, fill);
    // The two formats differ in the header's type field (1 icon, 2 cursor).
    std::fstream f(path_ + "/" + name, std::ios::in | std::ios::out | std::ios::binary);
    // The type field is little-endian at offset 2, so changing its low byte is enough.
    f.seekp(2);
    f.put(2);
}

void SkinFolder::Text(const std::string& name, const std::string& contents) {
    std::ofstream(path_ + "/" + name, std::ios::binary) << contents;
}
