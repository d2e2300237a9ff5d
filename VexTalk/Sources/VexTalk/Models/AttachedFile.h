// A file attached to the message being written: made once from a local file and never
// changed. The prompt text re-reads the file at each call, so it holds the content at sending
// time while `size` keeps the size at attach time.
//
//   if (const auto file = AttachedFile::fromUrl(QUrl::fromLocalFile(path)))
//       prompt += file->getContextString();
#pragma once

#include "Models/JsonCoding.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QString>
#include <QUrl>

#include <optional>

struct AttachedFile {
    QString id;        // a new upper-case UUID per attachment
    QString name;      // last path component, extension included
    QString path;      // absolute file-system path
    qint64 size = 0;   // bytes, when attached
    QString mimeType;  // from the extension, else "application/octet-stream"
    QDateTime addedAt;

    // Nothing for a URL that is not a local file or an item whose attributes (size included)
    // cannot be read. A folder is accepted.
    [[nodiscard]] static std::optional<AttachedFile> fromUrl(const QUrl &url);

    // By the lower-cased extension of `name`.
    [[nodiscard]] QString iconName() const;
    [[nodiscard]] bool isTextExtractable() const;
    [[nodiscard]] bool isImage() const;

    // "File: <name> (<size>)" and a line break, then the text fenced with the extension as
    // written (cut to 10,000 characters with a note) when the file is text-extractable and
    // valid UTF-8, else the image or binary placeholder.
    [[nodiscard]] QString getContextString() const;

    bool operator==(const AttachedFile &) const = default;
};

[[nodiscard]] size_t qHash(const AttachedFile &file, size_t seed = 0) noexcept;

// {"id", "name", "path", "size", "mimeType", "addedAt"}, all required when decoding.
[[nodiscard]] Json encodeAttachedFile(const AttachedFile &file);
[[nodiscard]] AttachedFile decodeAttachedFile(const Json &json);
