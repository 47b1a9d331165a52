/*
 * Turns one source file into a movie in three stages: choose a route, collect the pages as encoded
 * pictures, then build the movie in memory and write it out. A PDF goes straight to the page
 * renderer and a readable picture becomes a single page. Other documents first pass through the
 * office program, whose PDF then takes the same rendering route. A status other than kOk from any
 * stage ends the work and goes back to the caller.
 */
#include "roomclient/docflash/docflash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <exception>

#include "platform/debuglog.h"
#include "platform/wholefile.h"
#include "roomclient/docflash/docparts.h"

namespace {

// The largest PDF read into memory for rendering.
constexpr uint64_t kMaxPdfBytes = 512ull << 20;
constexpr size_t kPdfMarkWindow = 1024;  // readers accept the mark within the first kilobyte

bool LooksLikePdf(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char head[kPdfMarkWindow];
    const ssize_t n = pread(fd, head, sizeof head, 0);
    close(fd);
    // A failed read gives -1, so the length test also keeps a negative count from being cast to a
    // huge size.
    return n >= 5 && memmem(head, static_cast<size_t>(n), "%PDF-", 5) != nullptr;
}

ConvertStatus RenderPdfFile(const std::string& path, const ConvertOptions& options,
                            std::vector<SwfPagePicture>* pages) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, kMaxPdfBytes, &bytes) || bytes.empty()) return ConvertStatus::kBadPdf;
    return PdfToPages(bytes, options.dpi, options.threads, pages);
}

ConvertStatus Pages(const std::string& source, const ConvertOptions& options,
                    std::vector<SwfPagePicture>* pages) {
    struct stat st;
    if (stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return ConvertStatus::kUnreadable;
    // Received and renamed files carry no trustworthy extension: the content decides first.
    if (LooksLikePdf(source)) return RenderPdfFile(source, options, pages);
    if (CanReadPicture(source)) {
        pages->resize(1);
        return PictureToPage(source, &pages->front());
    }
    const DocKind kind = DocKindOfName(source);
    // The content matched neither kind by now, so a name that claims one of them ends here: a text
    // saved as "a.png" is unreadable, while "a.docx" or an unknown extension goes on to the office
    // program.
    if (kind == DocKind::kPdf || kind == DocKind::kPicture) return ConvertStatus::kUnreadable;
    // The office program's PDF lies in this folder, so it has to live until RenderPdfFile below
    // has read it. Its destructor clears up on each return path.
    ScratchFolder work;
    if (!work.ok()) return ConvertStatus::kOfficeFailed;
    std::string pdf;
    const ConvertStatus office =
        OfficeToPdf(source, kind, options.office, options.time_limit_ms, work.path(), &pdf);
    if (office != ConvertStatus::kOk) return office;
    return RenderPdfFile(pdf, options, pages);
}

}  // namespace

ConvertStatus ConvertDocument(const std::string& source, const std::string& dest,
                              const ConvertOptions& options) {
    try {
        std::vector<SwfPagePicture> pages;
        const ConvertStatus status = Pages(source, options, &pages);
        if (status != ConvertStatus::kOk) return status;
        const std::vector<uint8_t> movie = BuildSwfMovie(pages);
        if (movie.empty()) return ConvertStatus::kTooLarge;
        if (!WriteFileAtomically(dest, movie.data(), movie.size())) {
            DebugLog("docflash: cannot write %s\n", dest.c_str());
            return ConvertStatus::kWriteFailed;
        }
        return ConvertStatus::kOk;
    } catch (const std::exception& e) {  // memory, threads
        DebugLog("docflash: conversion of %s failed: %s\n", source.c_str(), e.what());
        return ConvertStatus::kUnreadable;
    }
}

int ConvertFileToSwf(const std::string& cc_folder, const std::string& source,
                     const std::string& dest, int in_background) {
    (void)cc_folder;
    (void)in_background;
    // The default options look for the office suite anew on each call. Every status but kOk
    // becomes 0, so callers that need the reason use ConvertDocument.
    return ConvertDocument(source, dest) == ConvertStatus::kOk ? 1 : 0;
}
