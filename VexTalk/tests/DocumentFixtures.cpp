/*
 * Writes small PDF, zip and Word files, using QPdfWriter, hand-made PDF text and libzip. The text
 * and image PDFs share writePdf and differ only in the callback that fills a page, and a Word file
 * is a zip of two entries. libzip reads entry data during zip_close, so the buffers and callback
 * state given to it must live until that call returns.
 */
#include "DocumentFixtures.h"

#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Draws each page with `drawPage(painter, index, pageRect)`.
template<typename DrawPage>
bool writePdf(const QString &path, qsizetype pageCount, QSizeF pageSize, DrawPage drawPage)
{
    QPdfWriter writer(path);
    // At 72 dots per inch one painter unit is one point, so page sizes and text positions are both
    // in points. The zero margins put the origin at the corner of the sheet.
    writer.setResolution(72);
    writer.setPageSize(QPageSize(pageSize, QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    for (qsizetype index = 0; index < pageCount; ++index) {
        // The writer begins with its first page open, so only later pages need newPage. A
        // `pageCount` of 0 therefore still leaves one blank page.
        if (index > 0)
            writer.newPage();
        drawPage(painter, index, QRectF(QPointF(0, 0), pageSize));
    }
    return painter.end();
}

} // namespace

bool writeTextPdf(const QString &path, const QStringList &pages, QSizeF pageSize)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(12);
    return writePdf(path, pages.size(), pageSize, [&](QPainter &painter, qsizetype index, QRectF) {
        painter.setFont(font);
        const QStringList lines = pages[index].split(u'\n');
        for (qsizetype line = 0; line < lines.size(); ++line)
            painter.drawText(QPointF(36, 48 + 18 * double(line)), lines[line]);
    });
}

bool writeImagePdf(const QString &path, const QList<QImage> &pages, QSizeF pageSize)
{
    return writePdf(path, pages.size(), pageSize, [&](QPainter &painter, qsizetype index, QRectF page) {
        // The image is stretched to the page, so its proportions change when they differ from the
        // page's.
        painter.drawImage(page, pages[index]);
    });
}

bool writeEmptyPdf(const QString &path)
{
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    const QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"};
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended. The header is 9 bytes, so object 1
        // starts at 9; it takes 49 bytes, which puts object 2 at 58.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // Entry 0 heads the list of free objects, so the count is one more than the objects: two
    // objects give `0 3`.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // The format wants entries of exactly 20 bytes, hence the ten digits (9 becomes 0000000009)
    // and the space before the newline.
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(pdf) == pdf.size();
}

bool writeZip(const QString &path, const QList<std::pair<QString, QByteArray>> &entries)
{
    int error = 0;
    zip_t *archive = zip_open(path.toLocal8Bit().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    // zip_close reads the buffers, so they live until then.
    QList<QByteArray> kept;
    for (const auto &[name, bytes] : entries) {
        kept.append(bytes);
        // A growing `kept` may move its QByteArray objects but not the bytes they point to, so
        // pointers given to libzip earlier stay valid. The final 0 tells libzip not to free the
        // buffer.
        zip_source_t *source = zip_source_buffer(archive, kept.back().constData(), zip_uint64_t(kept.back().size()), 0);
        if (!source || zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
            // zip_file_add takes over the source only when it succeeds; after a failure it must be
            // freed here.
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    if (zip_close(archive) < 0) {
        // A failed zip_close leaves the archive open, so it still has to be discarded.
        zip_discard(archive);
        return false;
    }
    return true;
}

QByteArray wordDocumentXml(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
           + body + "</w:body></w:document>";
}

bool writeDocx(const QString &path, const QByteArray &documentXml)
{
    return writeZip(path, {{QStringLiteral("[Content_Types].xml"), "<?xml version=\"1.0\"?><Types/>"},
                           {QStringLiteral("word/document.xml"), documentXml}});
}

namespace {

// State of one generated entry: `served` counts the bytes handed out since the last open. No
// buffer of `size` bytes is ever needed.
struct ZeroSource {
    qint64 size;
    qint64 served = 0;
};

zip_int64_t serveZeros(void *userdata, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto *source = static_cast<ZeroSource *>(userdata);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        // Starting over on each open lets libzip read the entry more than once.
        source->served = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // Capped at what is left: a size of 10 read 8 bytes at a time gives 8, 2, then 0, which
        // libzip takes as the end.
        const qint64 count = std::min<qint64>(qint64(length), source->size - source->served);
        std::memset(data, 0, size_t(count));
        source->served += count;
        return count;
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto *stat = static_cast<zip_stat_t *>(data);
        zip_stat_init(stat);
        stat->size = zip_uint64_t(source->size);
        // libzip looks only at fields flagged in `valid`, so without this bit the size would be
        // ignored.
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return 2 * sizeof(int);
    case ZIP_SOURCE_FREE:
        // Nothing to free: the ZeroSource is a local variable of writeZerosZip.
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        return -1;
    }
}

} // namespace

bool writeZerosZip(const QString &path, const QString &name, qint64 size)
{
    int error = 0;
    zip_t *archive = zip_open(path.toLocal8Bit().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    // A local is enough, since zip_close below finishes reading before this function returns.
    ZeroSource zeros{size};
    zip_source_t *source = zip_source_function(archive, serveZeros, &zeros);
    if (!source || zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(source);
        zip_discard(archive);
        return false;
    }
    if (zip_close(archive) < 0) {
        zip_discard(archive);
        return false;
    }
    return true;
}
