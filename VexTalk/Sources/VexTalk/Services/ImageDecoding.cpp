/*
 * Loads an image file and prepares it for text recognition. The first bytes choose the decoder:
 * libheif for HEIF, Qt's reader for the rest. The result is then flattened onto white and reduced
 * to grey or RGB. Failures travel as null images, and the last function turns them into a status
 * telling which of the two steps failed.
 */
#include "Services/ImageDecoding.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>

#include <libheif/heif.h>

#include <memory>

namespace {

// Enough of the start of a file for libheif to tell its type from the "ftyp" box.
constexpr qint64 kFileTypeProbeBytes = 64;

// The decoded size limit of Qt's image readers (in MiB), applied to HEIF too.
bool withinAllocationLimit(qint64 width, qint64 height)
{
    // Counts 4 bytes per pixel in 64-bit arithmetic; a limit of 0 means no limit. With 256 MiB,
    // 8192 x 8192 pixels need exactly 268435456 bytes and still pass.
    const qint64 limit = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    return width > 0 && height > 0 && (limit == 0 || width * height * 4 <= limit);
}

bool isHeif(QFile &file)
{
    // Peeking leaves the read position at the start, so whichever decoder follows sees the whole
    // file.
    const QByteArray start = file.peek(kFileTypeProbeBytes);
    return heif_check_filetype(reinterpret_cast<const uint8_t *>(start.constData()), int(start.size()))
           == heif_filetype_yes_supported;
}

// The primary image of a HEIF file (HEIC included), transformations applied.
QImage decodeHeif(QFile &file)
{
    // Checked before reading, since the whole file is about to be held in memory.
    const qint64 limit = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    if (limit != 0 && file.size() > limit)
        return {};
    // The context reads from this buffer without copying it, so the buffer is declared first and
    // therefore destroyed last.
    const QByteArray bytes = file.readAll();
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    if (!context || heif_context_read_from_memory_without_copy(context.get(), bytes.constData(), size_t(bytes.size()), nullptr).code != heif_error_Ok)
        return {};
    heif_image_handle *rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return {};
    const std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle, heif_image_handle_release);
    // The declared size is tested before decoding, so an oversized image is refused before its
    // pixels are decoded.
    if (!withinAllocationLimit(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get())))
        return {};
    heif_image *rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code != heif_error_Ok)
        return {};
    const std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t *pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // The decoded image is measured again, as its size is what the copy below uses. Rows may be
    // padded: a width of 100 needs a stride of at least 400 bytes.
    if (!pixels || !withinAllocationLimit(width, height) || stride < width * 4)
        return {};
    // The inner QImage only borrows libheif's pixels, which are released on return; the copy owns
    // its own.
    return QImage(pixels, width, height, stride, QImage::Format_RGBA8888).copy();
}

} // namespace

QImage loadImageFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    if (isHeif(file))
        return decodeHeif(file);
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    return reader.read();
}

QImage recognitionBitmap(const QImage &image)
{
    if (image.isNull())
        return {};
    // These formats have no alpha channel, so there is nothing to composite.
    if (image.format() == QImage::Format_Grayscale8 || image.format() == QImage::Format_RGB888)
        return image;
    QImage canvas(image.size(), QImage::Format_RGB32);
    if (canvas.isNull())
        return {};
    canvas.setDotsPerMeterX(image.dotsPerMeterX());
    canvas.setDotsPerMeterY(image.dotsPerMeterY());
    canvas.fill(Qt::white);
    {
        // The inner scope ends the painter before the canvas is read and converted.
        QPainter painter(&canvas);
        painter.drawImage(0, 0, image);
    }
    return canvas.convertToFormat(canvas.isGrayscale() ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
}

LoadedBitmap loadRecognitionBitmap(const QString &path)
{
    const QImage image = loadImageFile(path);
    if (image.isNull())
        return {BitmapLoadStatus::Unreadable, {}};
    QImage bitmap = recognitionBitmap(image);
    if (bitmap.isNull())
        return {BitmapLoadStatus::NotConvertible, {}};
    return {BitmapLoadStatus::Loaded, std::move(bitmap)};
}
