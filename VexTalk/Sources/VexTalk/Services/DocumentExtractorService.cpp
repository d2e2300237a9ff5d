/*
 * Turns PDF and Word files into plain text. A PDF is opened and its text layer read on the thread
 * pool; when that layer is nearly empty, the same open document goes on to rendering and OCR, one
 * page at a time. A Word file is read synchronously: its main XML part is unpacked in memory and
 * walked as a tree, with a regular expression as the fallback when the XML does not parse. A
 * failing page is logged and passed over, while cancellation leaves the coroutines as an
 * exception.
 */
#include "Services/DocumentExtractorService.h"

#include "Platform/CancelledError.h"
#include "Platform/Logger.h"
#include "Platform/ThreadPool.h"
#include "Services/OCRService.h"
#include "Utilities/TextRegex.h"
#include "Utilities/TextUtilities.h"

#include <QImage>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

const Logger &documentExtractorServiceLogger()
{
    static const Logger log(u"com.morlenco.vextalk.document-extractor"_s);
    return log;
}

// Poppler reports damaged files on standard error by default; its messages go to the log.
void routePopplerMessages()
{
    // Poppler keeps one handler for the whole process, so it is set once; call_once also covers
    // several pool threads opening their first PDF at the same moment.
    static std::once_flag once;
    std::call_once(once, [] {
        poppler::set_debug_error_function(
            [](const std::string &message, void *) { documentExtractorServiceLogger().debug(u"poppler: "_s + QString::fromStdString(message)); },
            nullptr);
    });
}

QString fromUstring(const poppler::ustring &text)
{
    // The byte array has no terminating zero, so its size is passed along.
    const poppler::byte_array bytes = text.to_utf8();
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

using PdfDocument = std::shared_ptr<poppler::document>;

struct OpenedPdf {
    PdfDocument document;  // null when the file could not be opened
    int pageCount = 0;
    QString text;          // the page texts joined, untrimmed
};

// Runs on a pool thread. The document member is set last, so a null document is the one sign of
// failure, and a file that is locked by a password counts as one too.
OpenedPdf openPdf(const QString &path)
{
    routePopplerMessages();
    OpenedPdf opened;
    PdfDocument document(poppler::document::load_from_file(path.toStdString()));
    if (!document || document->is_locked())
        return opened;
    opened.pageCount = document->pages();
    for (int index = 0; index < opened.pageCount; ++index) {
        const std::unique_ptr<poppler::page> page(document->create_page(index));
        // A page that poppler cannot create adds no text but still counts in pageCount.
        if (!page)
            continue;
        // The layout ends every line, the last one too; a page's text ends with its last word.
        QString text = fromUstring(page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout));
        // Only line and form feeds at the end go, so "a b\n\f" becomes "a b"; a trailing space
        // stops the loop and stays.
        while (text.endsWith(u'\n') || text.endsWith(u'\f'))
            text.chop(1);
        opened.text += text;
    }
    opened.document = std::move(document);
    return opened;
}

QString formatPDFText(const QString &text, int pageCount)
{
    if (pageCount == 1)
        return text;
    return text + u"\n\n--- %1 pages ---"_s.arg(pageCount);
}

// Pixel size of a page at `dpi`: its media box in points scaled by dpi / 72, truncated.
struct PageRendering {
    // The resolution after limiting; width and height are the pixels expected at it.
    double dpi = 0;
    qint64 width = 0;
    qint64 height = 0;
};

// The page at 144 dpi, or at the largest resolution within the side and area limits; nothing
// for a page without a usable size.
std::optional<PageRendering> renderingForPage(double widthPoints, double heightPoints, PageRendering *unlimited)
{
    // A point is 1/72 inch, so doubling gives the pixels at 144 dpi: 595 x 842 points become 1190
    // x 1684 pixels.
    const double width = widthPoints * 2;
    const double height = heightPoints * 2;
    // The finite check has to be there for NaN, which would pass both comparisons with 1.
    if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1)
        return std::nullopt;
    double scale = 1;
    scale = std::min(scale, DocumentExtractorService::kMaxPageSide / std::max(width, height));
    // Area grows with the square of the scale, hence the root. A page of 7200 x 7200 points is
    // 14400 x 14400 pixels: the side limit allows a scale of 0.694, the area limit 0.491, and the
    // smaller one gives 7071 x 7071 pixels at 70.7 dpi.
    scale = std::min(scale, std::sqrt(double(DocumentExtractorService::kMaxPagePixels) / (width * height)));
    *unlimited = {144, qint64(std::min(width, 1e15)), qint64(std::min(height, 1e15))};
    // The limits keep these products well inside qint64, while the unlimited size above needs its
    // cap of 1e15 for the conversion to be defined.
    PageRendering rendering{144 * scale, qint64(width * scale), qint64(height * scale)};
    // A long, thin page can pass the first check and still vanish here: 20000 x 1 pixels are
    // scaled by 0.5, and the height of 0.5 is truncated to 0.
    if (rendering.width < 1 || rendering.height < 1)
        return std::nullopt;
    return rendering;
}

// Renders one page on white paper; a null image when poppler gives none.
QImage renderPage(const PdfDocument &document, int index, double dpi)
{
    const std::unique_ptr<poppler::page> page(document->create_page(index));
    if (!page)
        return {};
    poppler::page_renderer renderer;
    renderer.set_paper_color(0xffffffff);
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
    // Has to match the QImage format given below, because the pixels are handed over without
    // conversion.
    renderer.set_image_format(poppler::image::format_argb32);
    // Lives on the heap because the QImage takes it over: its clean-up function deletes the
    // poppler image when the last QImage sharing the buffer goes.
    auto *image = new poppler::image(renderer.render_page(page.get(), dpi, dpi));
    if (!image->is_valid() || image->width() <= 0 || image->height() <= 0) {
        // No QImage owns the bitmap yet, so this path has to delete it itself.
        delete image;
        return {};
    }
    // The bitmap is shared with the QImage, not copied: one page bitmap at a time.
    return QImage(reinterpret_cast<uchar *>(image->data()), image->width(), image->height(), image->bytes_per_row(),
                  QImage::Format_ARGB32, [](void *info) { delete static_cast<poppler::image *>(info); }, image);
}

struct PageBox {
    bool exists = false;
    double width = 0;
    double height = 0;
};

PageBox mediaBox(const PdfDocument &document, int index)
{
    const std::unique_ptr<poppler::page> page(document->create_page(index));
    if (!page)
        return {};
    const poppler::rectf box = page->page_rect(poppler::media_box);
    return {true, box.width(), box.height()};
}

// Recognises the pages strictly one after the other. The parameters are taken by value because the
// coroutine keeps using them after it has been suspended.
QCoro::Task<QString> extractTextFromPDFWithOCR(PdfDocument document, int pageCount, CancelToken token)
{
    QString accumulated;
    for (int index = 0; index < pageCount; ++index) {
        const int number = index + 1;
        const PageBox box = mediaBox(document, index);
        if (!box.exists)
            continue;
        PageRendering unlimited;
        const std::optional<PageRendering> rendering = renderingForPage(box.width, box.height, &unlimited);
        if (!rendering) {
            documentExtractorServiceLogger().warning(u"Failed to create graphics context for page %1"_s.arg(number));
            continue;
        }
        // Without a limit the scale stays 1 and the two sizes are equal, so the notice appears
        // just for pages that were reduced.
        if (rendering->width != unlimited.width || rendering->height != unlimited.height) {
            documentExtractorServiceLogger().notice(u"Page %1 is %2x%3 pixels at 144 dpi; rendering it at %4x%5 pixels (%6 dpi)"_s.arg(number)
                                .arg(unlimited.width).arg(unlimited.height).arg(rendering->width).arg(rendering->height)
                                .arg(rendering->dpi, 0, 'f', 1));
        }
        // Declared outside the inner scope, which drops the image and the recognition task before
        // the next page is rendered.
        QString text;
        {
            const double dpi = rendering->dpi;
            // The job holds its own reference to the document, so the document outlives it even if
            // the coroutine ends first. Awaiting each job before the next page keeps the loop and
            // the pool from using the document at the same time.
            auto rendered = runOnThreadPool([document, index, dpi] { return renderPage(document, index, dpi); }, token);
            QImage image = co_await std::move(rendered);
            if (image.isNull()) {
                documentExtractorServiceLogger().warning(u"Failed to create image for page %1"_s.arg(number));
                continue;
            }
            try {
                auto recognition = OCRService::extractText(std::move(image), u"PDF page %1"_s.arg(number), token);
                text = co_await std::move(recognition);
            } catch (const CancelledError &) {
                // Cancellation has to end the whole extraction; the handler below confines other
                // errors to their page.
                throw;
            } catch (const VexTalkError &error) {
                documentExtractorServiceLogger().error(u"OCR failed for page %1: %2"_s.arg(number).arg(error.description()));
                continue;
            }
        }
        // The marker follows the text it belongs to. With text on pages 1 and 3 only, the result
        // is A, the marker of page 1, C, the marker of page 3; page 2 leaves no marker.
        if (!text.isEmpty())
            accumulated += text + u"\n\n--- Page %1 (OCR) ---\n\n"_s.arg(number);
        documentExtractorServiceLogger().info(u"OCR extracted %1 characters from page %2"_s.arg(graphemeCount(text)).arg(number));
    }
    documentExtractorServiceLogger().info(u"OCR total: %1 characters from %2 pages"_s.arg(graphemeCount(accumulated)).arg(pageCount));
    // Trimming takes off the blank lines after the last marker.
    co_return accumulated.trimmed();
}

// --- Word ---

struct ZipArchiveCloser {
    // Discarding closes the archive without writing anything back, which suits the read-only
    // opening.
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};

// The bytes of "word/document.xml", read while counting against the cap (the size in the
// archive's directory can lie). Nothing when the file is not a zip archive (`notZip`) or
// the entry is missing, damaged or too big.
std::optional<QByteArray> readDocumentXml(const QString &path, bool *notZip)
{
    int openError = 0;
    const std::unique_ptr<zip_t, ZipArchiveCloser> archive(zip_open(path.toLocal8Bit().constData(), ZIP_RDONLY, &openError));
    if (!archive) {
        *notZip = true;
        return std::nullopt;
    }
    *notZip = false;
    // Declared after the archive and therefore destroyed before it, so the entry is closed while
    // its archive is still open.
    const std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen(archive.get(), "word/document.xml", 0));
    if (!entry)
        return std::nullopt;
    QByteArray bytes;
    constexpr qint64 chunk = 1 << 16;
    for (;;) {
        // Tested before each read, so the buffer can pass the cap by at most one chunk before the
        // part is rejected. A part of exactly the cap is still accepted: the next read returns 0
        // and ends the loop.
        if (bytes.size() > DocumentExtractorService::kMaxDocumentXmlBytes)
            return std::nullopt;
        const qsizetype start = bytes.size();
        // Grows by a full chunk to give the read its room, then shrinks to what arrived.
        bytes.resize(start + chunk);
        const zip_int64_t read = zip_fread(entry.get(), bytes.data() + start, chunk);
        // A read error discards the bytes collected so far; a truncated part is not passed on.
        if (read < 0)
            return std::nullopt;
        bytes.resize(start + qsizetype(read));
        if (read == 0)
            return bytes;
    }
}

bool hasName(const pugi::xml_node &node, const char *name)
{
    // Compares the name with its prefix as written in the file, since pugixml does not resolve
    // namespaces.
    return std::strcmp(node.name(), name) == 0;
}

// Text of the runs in document order; a line feed starts every paragraph after the first.
class WordTextWalker : public pugi::xml_tree_walker {
public:
    // Returns true for every node, because false would end the whole traversal and not just skip
    // one subtree.
    bool for_each(pugi::xml_node &node) override
    {
        if (node.type() != pugi::node_element)
            return true;
        if (hasName(node, "w:p")) {
            // Empty paragraphs count too: "a", an empty one and "b" give "a\n\nb".
            if (m_paragraphs++ > 0)
                m_text += '\n';
            return true;
        }
        // Only direct children of a run are content. This keeps out the w:tab elements in
        // paragraph properties, which define tab stops. Deleted text and field instructions sit in
        // runs as well, but their element names match none of the branches below.
        if (!hasName(node.parent(), "w:r"))
            return true;
        if (hasName(node, "w:t"))
            m_text += node.text().get();
        else if (hasName(node, "w:tab"))
            m_text += '\t';
        else if (hasName(node, "w:br") || hasName(node, "w:cr"))
            m_text += '\n';
        return true;
    }
    [[nodiscard]] QString text() const { return QString::fromStdString(m_text); }

private:
    std::string m_text;
    int m_paragraphs = 0;
};

// The raw contents of `<w:t ...>...</w:t>` runs, joined, entities left as they are.
QString manuallyExtractedText(const QString &xml)
{
    // Works on markup the parser has refused, so it relies on nothing but the text tags
    // themselves. A RegexError gives empty text, not a partial one.
    try {
        const TextRegex runs(u"<w:t[^>]*>([^<]*)</w:t>"_s, TextRegex::Options{.timeLimit = std::chrono::seconds(30)});
        QString text;
        for (const TextRegex::Match &match : runs.allMatches(xml, std::numeric_limits<qsizetype>::max()))
            text += match.captured(1);
        return text;
    } catch (const RegexError &error) {
        documentExtractorServiceLogger().warning(u"Manual extraction from DOCX failed: "_s + error.description());
        return {};
    }
}

} // namespace

QCoro::Task<QString> DocumentExtractorService::extractTextFromPDF(QString path, CancelToken token)
{
    documentExtractorServiceLogger().info(u"Opening PDF: "_s + path);
    auto opening = runOnThreadPool([path] { return openPdf(path); }, token);
    // A job cancelled through the token surfaces here as an exception, before any result is looked
    // at.
    const OpenedPdf opened = co_await std::move(opening);
    if (!opened.document) {
        documentExtractorServiceLogger().error(u"Could not open PDF: "_s + path);
        co_return QString();
    }
    documentExtractorServiceLogger().info(u"Extracting text from PDF with %1 pages: %2"_s.arg(opened.pageCount).arg(path));
    const QString text = opened.text.trimmed();
    const qsizetype characters = graphemeCount(text);
    // Counted after trimming, so a scan whose text layer holds nothing but blank lines counts as 0
    // and goes to OCR.
    if (characters < 51) {
        documentExtractorServiceLogger().info(u"PDF text layer found little/no text, falling back to OCR for: "_s + path);
        auto recognition = extractTextFromPDFWithOCR(opened.document, opened.pageCount, token);
        // The OCR text is returned as it is; the page count footer belongs to the text layer path
        // alone, as the OCR text carries its own page markers.
        co_return co_await std::move(recognition);
    }
    documentExtractorServiceLogger().info(u"PDF text layer extracted %1 characters from PDF"_s.arg(characters));
    co_return formatPDFText(text, opened.pageCount);
}

QString DocumentExtractorService::extractTextFromDOCX(const QString &path)
{
    bool notZip = false;
    const std::optional<QByteArray> bytes = readDocumentXml(path, &notZip);
    if (notZip) {
        documentExtractorServiceLogger().warning(u"Failed to unzip DOCX file"_s);
        return {};
    }
    // Strict decoding turns away invalid UTF-8 before either reader runs, and its result feeds the
    // manual fallback. The parser below works on the raw bytes.
    const std::optional<QString> xml = bytes ? decodeUtf8Strict(*bytes) : std::nullopt;
    if (!xml) {
        documentExtractorServiceLogger().warning(u"Could not read document.xml from DOCX"_s);
        return {};
    }
    pugi::xml_document document;
    // Without parse_ws_pcdata, pugixml drops text nodes made of white space only, and the runs
    // "a", " " and "b" would come out as "ab".
    const pugi::xml_parse_result parsed = document.load_buffer(bytes->constData(), size_t(bytes->size()),
                                                               pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
    if (parsed) {
        WordTextWalker walker;
        document.traverse(walker);
        const QString text = walker.text();
        documentExtractorServiceLogger().debug(u"Extracted %1 characters from DOCX: %2"_s.arg(graphemeCount(text)).arg(path));
        return text;
    }
    // Whatever part of the tree was built before the error is ignored; the fallback starts again
    // from the decoded string.
    documentExtractorServiceLogger().warning(u"DOCX reader failed for DOCX, trying manual XML extraction: %1 at offset %2"_s
                         .arg(QString::fromUtf8(parsed.description())).arg(parsed.offset));
    const QString text = manuallyExtractedText(*xml);
    documentExtractorServiceLogger().debug(u"Manually extracted %1 characters from DOCX"_s.arg(graphemeCount(text)));
    return text;
}
