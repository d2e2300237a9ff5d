// Images with known text for the OCR tests and the benchmark, drawn at run time.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

// `lines` in large black DejaVu Sans on `background` (white, or transparent), one per row.
[[nodiscard]] QImage renderTextImage(const QStringList &lines, QColor background = Qt::white, int pixelSize = 40);
// Writes `image` to `path` as HEIC with libheif's HEVC encoder; false when it cannot.
[[nodiscard]] bool writeHeic(const QImage &image, const QString &path);
// The words of `text` in upper case, split at everything that is not a letter or a digit.
[[nodiscard]] QStringList upperCaseWords(const QString &text);
