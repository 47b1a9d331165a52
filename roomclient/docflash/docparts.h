// The converter's steps, each usable (and tested) on its own.
#pragma once

#include <string>
#include <vector>

#include "common/swfmovie.h"
#include "roomclient/docflash/docflash.h"

// The kind a file name's extension names.
enum class DocKind { kUnknown, kText, kSpreadsheet, kPresentation, kPdf, kPicture };
DocKind DocKindOfName(const std::string& file_name);

// A private folder under TMPDIR (or /tmp), removed with everything in it when destroyed.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Runs the office program on `source` inside `work` (its profile, home and output all there)
// and leaves the PDF's path in *pdf. Every process it started has ended when this returns.
ConvertStatus OfficeToPdf(const std::string& source, DocKind kind, const OfficeSuite& office,
                          int time_limit_ms, const std::string& work, std::string* pdf);

// Renders every page of a PDF (its bytes) into movie pages, several pages at a time.
ConvertStatus PdfToPages(const std::vector<uint8_t>& pdf, double dpi, int threads,
                         std::vector<SwfPagePicture>* pages);

// One movie page of a picture file, recognised by its content; false when Qt cannot read it.
bool CanReadPicture(const std::string& path);
ConvertStatus PictureToPage(const std::string& path, SwfPagePicture* page);
