// Reading image files for text recognition: png, jpg/jpeg, gif, bmp, tiff and webp through
// Qt's image readers (webp and tiff from qt6-image-formats-plugins), HEIC and HEIF through
// libheif (its primary image). The format is found from the file's content, so names in any
// letter case, or with a wrong extension, load.
#pragma once

#include <QImage>
#include <QString>

// The image in the file at `path`; a null image when the file is missing, unreadable, not
// an image or damaged.
[[nodiscard]] QImage loadImageFile(const QString &path);

// `image` as the recogniser takes it: composited onto white (transparent pixels would read
// as black), then 8-bit grey when every pixel is grey, else 24-bit RGB; its resolution kept.
// A null image when that fails (no image, or no memory for the copy).
[[nodiscard]] QImage recognitionBitmap(const QImage &image);

enum class BitmapLoadStatus { Loaded, Unreadable, NotConvertible };

struct LoadedBitmap {
    BitmapLoadStatus status = BitmapLoadStatus::Unreadable;
    QImage bitmap;  // set when Loaded
};

// `loadImageFile` then `recognitionBitmap`, telling which step failed.
[[nodiscard]] LoadedBitmap loadRecognitionBitmap(const QString &path);
