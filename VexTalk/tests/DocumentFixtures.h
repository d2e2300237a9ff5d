// PDF and Word files for the document tests and benchmarks, written at run time.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

// One page per entry of `pages`, each text drawn in 12-point DejaVu Sans (a real text layer),
// lines split at "\n". Pages are `pageSize` points. False when the file cannot be written.
[[nodiscard]] bool writeTextPdf(const QString &path, const QStringList &pages, QSizeF pageSize = {612, 792});
// One page per image, each image drawn over the whole page: no text layer.
[[nodiscard]] bool writeImagePdf(const QString &path, const QList<QImage> &pages, QSizeF pageSize = {612, 792});
// A PDF file with a page tree of no pages.
[[nodiscard]] bool writeEmptyPdf(const QString &path);
// A zip archive holding `entries` (name, bytes), deflated.
[[nodiscard]] bool writeZip(const QString &path, const QList<std::pair<QString, QByteArray>> &entries);
// `body` (the paragraphs' XML) inside a Word document.xml with the usual namespace.
[[nodiscard]] QByteArray wordDocumentXml(const QByteArray &body);
// A Word file whose only text part is word/document.xml with `documentXml`.
[[nodiscard]] bool writeDocx(const QString &path, const QByteArray &documentXml);
// A zip archive whose one entry `name` holds `size` zero bytes, deflated while written.
[[nodiscard]] bool writeZerosZip(const QString &path, const QString &name, qint64 size);
