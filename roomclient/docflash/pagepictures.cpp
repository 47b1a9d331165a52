/*
 * Makes the movie's page pictures from two sources: PDF pages rendered by poppler on several
 * threads, and picture files decoded by Qt. Both hand EncodeSwfPage 32-bit pixels, a row stride
 * counted in pixels and a page size in twips, after limiting large pages by kMaxSide. For a PDF,
 * the calling thread and its workers draw page numbers from one atomic counter and write into a
 * vector sized beforehand. One failed page fails the whole PDF.
 */
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/debuglog.h"
#include "roomclient/docflash/docparts.h"

namespace {

// The longest side of a page picture; larger pages are rendered or scaled down to it.
constexpr int kMaxSide = 4096;
constexpr double kTwipsPerInch = 1440;

// poppler reports damaged files on standard error; that is diagnostics, shown only on request.
void QuietPoppler() {
    // The error function is global to poppler, so it is installed once even when several
    // conversions start together.
    static std::once_flag once;
    std::call_once(once, [] {
        poppler::set_debug_error_function(
            [](const std::string& message, void*) {
                DebugLog("docflash: poppler: %s\n", message.c_str());
            },
            nullptr);
    });
}

// A positive request may exceed 4 and is limited only by the page count; the automatic choice
// stays within 1 to 4, also when the core count is unknown and reported as 0. With 16 cores and 3
// pages, a wanted 0 becomes 4 and then 3. The page count must be at least 1, or the last clamp has
// an invalid range.
int RendererCount(int wanted, int pages) {
    int n = wanted;
    if (n <= 0) {
        const unsigned cores = std::thread::hardware_concurrency();
        n = std::clamp(static_cast<int>(cores), 1, 4);
    }
    return std::clamp(n, 1, pages);
}

// Renders pages taken from the shared counter until none are left or one fails.
void RenderPages(const poppler::document& doc, double dpi, std::atomic<int>& next,
                 std::atomic<bool>& failed, std::vector<SwfPagePicture>& pages) {
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing);
    renderer.set_image_format(poppler::image::format_argb32);
    renderer.set_paper_color(0xffffffff);
    const int count = static_cast<int>(pages.size());
    for (;;) {
        // The atomic step gives each page to exactly one thread, and the index also names its
        // slot, so the movie keeps the page order whichever thread finishes first. After a failure
        // the other threads finish their current page and stop here.
        const int index = next.fetch_add(1);
        if (index >= count || failed.load()) return;
        std::unique_ptr<poppler::page> page(doc.create_page(index));
        if (!page) {
            failed = true;
            return;
        }
        const poppler::rectf box = page->page_rect();
        const double longest = std::max(box.width(), box.height());
        // Page sizes are in points, 72 to the inch. A page 842 points high at 144 dpi needs 1684
        // pixels and keeps its dpi; one of 7200 points is lowered to 40.96 dpi, which gives 4096
        // pixels. A page without a size skips the division.
        const double page_dpi = longest > 0 ? std::min(dpi, kMaxSide * 72.0 / longest) : dpi;
        poppler::image picture = renderer.render_page(page.get(), page_dpi, page_dpi);
        const int width = picture.width(), height = picture.height();
        if (!picture.is_valid() || picture.format() != poppler::image::format_argb32 ||
            width <= 0 || height <= 0 || picture.bytes_per_row() < 4 * width) {
            failed = true;
            return;
        }
        // Dividing by the dpi actually used keeps the page's true size even when the resolution
        // was lowered: 1684 pixels at 144 dpi are 16840 twips, which is 842 points again.
        const auto twips = [page_dpi](int pixels) {
            return static_cast<uint32_t>(std::lround(pixels * kTwipsPerInch / page_dpi));
        };
        if (!EncodeSwfPage(reinterpret_cast<const uint32_t*>(picture.const_data()),
                                  static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                  static_cast<size_t>(picture.bytes_per_row() / 4), twips(width),
                                  twips(height), &pages[static_cast<size_t>(index)])) {
            failed = true;
            return;
        }
    }
}

}  // namespace

ConvertStatus PdfToPages(const std::vector<uint8_t>& pdf, double dpi, int threads,
                         std::vector<SwfPagePicture>* pages) {
    // The length is passed to poppler as an int, hence the upper bound. Writing the dpi test as a
    // negation also rejects NaN.
    if (pdf.empty() || pdf.size() > static_cast<size_t>(INT_MAX) || !(dpi > 0))
        return ConvertStatus::kBadPdf;
    QuietPoppler();
    const int size = static_cast<int>(pdf.size());
    // Each renderer reads its own document: poppler's documents are not shared between threads.
    // All of them are made and released here, on one thread.
    std::vector<std::unique_ptr<poppler::document>> docs;
    // poppler reads from this buffer without copying it, so the bytes must stay in place and
    // unchanged as long as any of the documents exists.
    docs.emplace_back(poppler::document::load_from_raw_data(reinterpret_cast<const char*>(pdf.data()), size));
    if (!docs[0] || docs[0]->is_locked()) return ConvertStatus::kBadPdf;
    const int count = docs[0]->pages();
    if (count <= 0) return ConvertStatus::kBadPdf;
    if (static_cast<size_t>(count) > kSwfMaxPages) return ConvertStatus::kTooLarge;
    const int renderers = RendererCount(threads, count);
    for (int i = 1; i < renderers; ++i) {
        std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(reinterpret_cast<const char*>(pdf.data()), size));
        // An extra document that does not load only means fewer renderers; the first one is enough
        // to render every page.
        if (!doc) break;
        docs.push_back(std::move(doc));
    }

    // The vector gets its final size before any thread starts and must not be resized while they
    // run: the threads write to separate elements without a lock.
    pages->assign(static_cast<size_t>(count), {});
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    try {
        for (size_t i = 1; i < docs.size(); ++i)
            workers.emplace_back(RenderPages, std::cref(*docs[i]), dpi, std::ref(next),
                                 std::ref(failed), std::ref(*pages));
    } catch (const std::system_error&) {
        // fewer threads: this one renders what the others do not
    }
    RenderPages(*docs[0], dpi, next, failed, *pages);
    // The workers hold references to locals of this function, so they are joined before any return
    // below; only then is the failure flag final.
    for (std::thread& t : workers) t.join();
    if (failed) {
        // Pages finished before the failure are dropped, so the caller never gets a partial
        // document.
        pages->clear();
        return ConvertStatus::kBadPdf;
    }
    return ConvertStatus::kOk;
}

bool CanReadPicture(const std::string& path) {
    // This is only a quick test of the content, without decoding the picture, so PictureToPage can
    // still fail on a file accepted here.
    QImageReader reader(QFile::decodeName(QByteArray::fromStdString(path)));
    reader.setDecideFormatFromContent(true);
    return reader.canRead();
}

ConvertStatus PictureToPage(const std::string& path, SwfPagePicture* page) {
    QImageReader reader(QFile::decodeName(QByteArray::fromStdString(path)));
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Scaling is requested before decoding, which lets formats that support it avoid building the
    // full-size picture. An image of 8192 by 2048 comes out as 4096 by 1024.
    if (size.isValid() && (size.width() > kMaxSide || size.height() > kMaxSide))
        reader.setScaledSize(size.scaled(kMaxSide, kMaxSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull()) {
        DebugLog("docflash: cannot read the picture %s: %s\n", path.c_str(),
                 reader.errorString().toUtf8().constData());
        return ConvertStatus::kUnreadable;
    }
    // Catches pictures whose size the reader could not tell before decoding, since those skipped
    // the scaling above.
    if (image.width() > kMaxSide || image.height() > kMaxSide)
        image = image.scaled(kMaxSide, kMaxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // The blend below needs colours not yet multiplied by alpha, and the encoder needs four bytes
    // per pixel; this format gives both.
    image = image.convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) return ConvertStatus::kUnreadable;
    // Transparent parts show the page's white.
    for (int y = 0; y < image.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int a = qAlpha(row[x]);
            if (a == 255) continue;
            // Adding 127 rounds to the nearest value. Black at alpha 128 becomes (0 + 255 * 127 +
            // 127) / 255 = 127, and a fully transparent pixel becomes 255. qRgb then makes the
            // result opaque.
            auto mix = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
            row[x] = qRgb(mix(qRed(row[x])), mix(qGreen(row[x])), mix(qBlue(row[x])));
        }
    }
    const uint32_t width = static_cast<uint32_t>(image.width());
    const uint32_t height = static_cast<uint32_t>(image.height());
    if (!EncodeSwfPage(reinterpret_cast<const uint32_t*>(image.constBits()), width, height,
                              static_cast<size_t>(image.bytesPerLine() / 4),
                              width * kSwfTwipsPerPixel, height * kSwfTwipsPerPixel,
                              page))
        return ConvertStatus::kUnreadable;
    return ConvertStatus::kOk;
}
