/*
 * Draws known text into images, stores images as HEIC and splits recognised text into words, so
 * tests can compare what went in with what came out. The drawing depends on the font and its
 * metrics, so image sizes follow the text and are not fixed. HEIC goes through libheif directly,
 * with each failing step that is checked ending in false. The word splitter ignores case and
 * punctuation, which recognisers tend to vary.
 */
#include "OCRTestImages.h"

#include <QFile>
#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>

#include <libheif/heif.h>

#include <cstring>
#include <memory>

QImage renderTextImage(const QStringList &lines, QColor background, int pixelSize)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    const QFontMetrics metrics(font);
    int width = 0;
    for (const QString &line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    const int margin = pixelSize;
    const int lineHeight = metrics.height() * 3 / 2;
    // The lower bound keeps an image without lines usable: at 40 pixels the margin is 40, so it
    // becomes 160 x 160.
    QImage image(std::max(width + 2 * margin, 4 * margin), std::max<int>(int(lines.size()) * lineHeight + 2 * margin, 4 * margin),
                 QImage::Format_ARGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // drawText expects the baseline, so the ascent is added to the top of each row.
    for (qsizetype i = 0; i < lines.size(); ++i)
        painter.drawText(margin, margin + int(i) * lineHeight + metrics.ascent(), lines[i]);
    return image;
}

bool writeHeic(const QImage &image, const QString &path)
{
    // Three bytes per pixel without alpha, matching the interleaved RGB layout requested from
    // libheif below.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    heif_encoder *rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok)
        return false;
    const std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> encoder(rawEncoder, heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder.get(), 90);
    heif_image *rawImage = nullptr;
    if (heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage).code != heif_error_Ok)
        return false;
    const std::unique_ptr<heif_image, decltype(&heif_image_release)> heifImage(rawImage, heif_image_release);
    if (heif_image_add_plane(heifImage.get(), heif_channel_interleaved, rgb.width(), rgb.height(), 8).code != heif_error_Ok)
        return false;
    int stride = 0;
    uint8_t *plane = heif_image_get_plane(heifImage.get(), heif_channel_interleaved, &stride);
    // Copied row by row because QImage and libheif may pad their rows differently; only width * 3
    // bytes of each row are pixels.
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(plane + qsizetype(y) * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
    if (heif_context_encode_image(context.get(), heifImage.get(), encoder.get(), nullptr, nullptr).code != heif_error_Ok)
        return false;
    return heif_context_write_to_file(context.get(), QFile::encodeName(path).constData()).code == heif_error_Ok;
}

QStringList upperCaseWords(const QString &text)
{
    // Unicode classes keep accented letters within words. Skipping empty parts means "Hello,
    // world!" gives HELLO and WORLD without an empty last entry.
    static const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}]+"));
    return text.toUpper().split(separators, Qt::SkipEmptyParts);
}
