// Small skin folders made on the fly for the skin tests.
#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <filesystem>
#include <string>

class SkinFolder {
public:
    SkinFolder();
    ~SkinFolder();
    SkinFolder(const SkinFolder&) = delete;
    SkinFolder& operator=(const SkinFolder&) = delete;

    const std::string& path() const { return path_; }
    // A bitmap of one colour with a different top-left pixel (when given).
    void Bitmap(const std::string& name, QSize size, QColor fill, QColor corner = QColor());
    void Icon(const std::string& name, QColor fill);
    // A cursor: an icon file whose header says cursor.
    void Cursor(const std::string& name, QColor fill);
    void Text(const std::string& name, const std::string& contents);

private:
    std::string path_;
};
