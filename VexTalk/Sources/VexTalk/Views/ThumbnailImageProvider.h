// Image files for views, read off the main thread through `loadImageFile` and cropped to fill
// the requested size (scaled about the centre, the aspect ratio kept, the excess cut away).
// Source "image://thumbnail/" followed by the percent-encoded path; `addVexTalkImportPath`
// installs it on every engine. A file that does not load gives an empty image and no error,
// so nothing is logged and the view leaves it out (`Image.status` is Ready, its size zero).
#pragma once

#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QSize>

class ThumbnailImageProvider : public QQuickAsyncImageProvider {
public:
    static constexpr const char *kName = "thumbnail";

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
};

// `image` scaled to cover `size` and cut to it about the centre; unchanged for an empty size,
// null for a null image.
[[nodiscard]] QImage croppedToFill(const QImage &image, QSize size);
