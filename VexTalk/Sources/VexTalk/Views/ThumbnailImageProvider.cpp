/*
 * Answers each image request with a response object that decodes and crops on a worker thread,
 * keeps the result and then signals the engine, which asks it for a texture.
 */
#include "Views/ThumbnailImageProvider.h"

#include "Services/ImageDecoding.h"

#include <QFutureWatcher>
#include <QQuickTextureFactory>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// One request: the decoding runs on the global thread pool and owns its inputs, so a response
// that goes before it ends only drops the result.
class ThumbnailResponse : public QQuickImageResponse {
public:
    ThumbnailResponse(const QString &path, QSize size)
    {
        // Connected before `setFuture()`, so that even a decoding that ends at once is reported.
        connect(&m_watcher, &QFutureWatcher<QImage>::finished, this, [this] {
            m_image = m_watcher.result();
            emit finished();
        });
        m_watcher.setFuture(QtConcurrent::run([path, size] { return croppedToFill(loadImageFile(path), size); }));
    }

    [[nodiscard]] QQuickTextureFactory *textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }

private:
    QFutureWatcher<QImage> m_watcher;
    QImage m_image;
};

} // namespace

QImage croppedToFill(const QImage &image, QSize size)
{
    if (image.isNull() || size.isEmpty())
        return image;
    // The scaled image covers the size in both directions. For 400x200 into 100x100 it becomes
    // 200x100, and the copy starts at x = (200 - 100) / 2 = 50.
    const QImage scaled = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return scaled.copy((scaled.width() - size.width()) / 2, (scaled.height() - size.height()) / 2, size.width(),
                       size.height());
}

QQuickImageResponse *ThumbnailImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return new ThumbnailResponse(QUrl::fromPercentEncoding(id.toUtf8()), requestedSize);
}
