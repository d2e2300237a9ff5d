/*
 * Extracts text in two thread pool jobs: one loads the file into a bitmap, the next recognises it.
 * The path overload does the loading and passes its bitmap to the image overload, with the path as
 * the label. A file that fails to load yields an empty string, while failed recognition throws, so
 * callers can tell the two apart.
 */
#include "Services/OCRService.h"

#include "Platform/Logger.h"
#include "Platform/ThreadPool.h"
#include "Services/ImageDecoding.h"
#include "Services/TesseractRecognizer.h"
#include "Services/TextRecognitionError.h"
#include "Utilities/TextUtilities.h"

namespace {

const Logger &ocrServiceLogger()
{
    static const Logger instance(QStringLiteral("com.morlenco.vextalk.ocr"));
    return instance;
}

} // namespace

QCoro::Task<QString> OCRService::extractText(QString path, CancelToken token)
{
    auto loading = runOnThreadPool([path] { return loadRecognitionBitmap(path); }, token);
    const LoadedBitmap loaded = co_await std::move(loading);
    if (loaded.status == BitmapLoadStatus::Unreadable) {
        ocrServiceLogger().warning(QStringLiteral("Failed to load image: %1").arg(path));
        co_return QString();
    }
    if (loaded.status == BitmapLoadStatus::NotConvertible) {
        ocrServiceLogger().warning(QStringLiteral("Failed to convert image to bitmap: %1").arg(path));
        co_return QString();
    }
    co_return co_await extractText(loaded.bitmap, path, token);
}

QCoro::Task<QString> OCRService::extractText(QImage image, QString label, CancelToken token)
{
    // Recognition can fail by throwing or by returning a runError. Both end up here, so they are
    // logged once and leave as the same exception type.
    std::optional<QString> failure;
    RecognizedText recognized;
    try {
        // The image is captured by value; QImage shares its pixels, so this is cheap and keeps
        // them alive for the job.
        auto recognition = runOnThreadPool(
            [image, recognizer = TesseractRecognizer::shared()] { return recognizer->recognize(image, RecognitionLevel::Accurate); },
            token);
        recognized = co_await std::move(recognition);
        failure = recognized.runError;
    } catch (const TextRecognitionError &error) {
        failure = error.description();
    }
    if (failure) {
        ocrServiceLogger().error(QStringLiteral("OCR failed for image %1: %2").arg(label, *failure));
        throw TextRecognitionError(*failure);
    }
    const QString text = recognized.lines.join(u'\n');
    ocrServiceLogger().info(QStringLiteral("Extracted %1 characters from image: %2").arg(graphemeCount(text)).arg(label));
    co_return text;
}
