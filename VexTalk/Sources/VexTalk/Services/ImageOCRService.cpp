/*
 * Reads the text of a local image file in one thread pool job that both loads and recognises it.
 * The caller's coroutine waits for that job, then joins and trims the lines, or logs a reported
 * engine error and returns an empty string.
 */
#include "Services/ImageOCRService.h"

#include "Platform/ThreadPool.h"
#include "Services/ImageDecoding.h"
#include "Services/ImageOCRError.h"

ImageOCRService::ImageOCRService(std::shared_ptr<const TextRecognizer> recognizer) : m_recognizer(std::move(recognizer)) {}

QCoro::Task<QString> ImageOCRService::extractText(QUrl url, CancelToken token) const
{
    if (!url.isLocalFile())
        throw ImageOCRError::failedToLoadImage();
    const QString path = url.toLocalFile();
    // The job captures copies of the path and the recogniser pointer, not the service, so the
    // recogniser stays alive while it runs.
    auto recognition = runOnThreadPool(
        [path, recognizer = m_recognizer] {
            const LoadedBitmap loaded = loadRecognitionBitmap(path);
            if (loaded.status != BitmapLoadStatus::Loaded)
                throw ImageOCRError::failedToLoadImage();
            return recognizer->recognize(loaded.bitmap, RecognitionLevel::Fast);
        },
        token);
    const RecognizedText recognized = co_await std::move(recognition);
    if (recognized.runError) {
        m_logger.error(QStringLiteral("Text recognition error: %1").arg(*recognized.runError));
        co_return QString();
    }
    co_return recognized.lines.join(u'\n').trimmed();
}
