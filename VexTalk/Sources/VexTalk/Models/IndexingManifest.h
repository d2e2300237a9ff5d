// What the folder indexer has already turned into text in one folder: the file
// ".vexdig.manifest.json" in the folder's root (docs/indexing-manifest.md), one entry per
// processed source file with the SHA-256 of its bytes. A plain value owned by one indexing
// pass; not thread safe.
//
//   IndexingManifest manifest = IndexingManifest::load(folder);
//   const auto hash = IndexingManifest::computeHash(path);
//   if (hash && manifest.files.value(path).contentHash != *hash) { ...; manifest.recordProcessed(path, *hash, sidecar); }
//   manifest.save(folder);
#pragma once

#include "Models/JsonCoding.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

struct IndexingManifest {
    struct FileEntry {
        QString filePath;                          // the source file, as the indexer named it
        QString contentHash;                       // 64 lower-case hexadecimal digits
        QDateTime lastModified;                    // the file's, or the recording time when unknown
        std::optional<QString> extractedTextPath;  // the text sidecar, when one was written
        QDateTime indexedAt;
    };

    static constexpr const char *kFileName = ".vexdig.manifest.json";

    qint64 version = 1;
    QDateTime createdAt;
    QDateTime updatedAt;  // set by save
    QMap<QString, FileEntry> files;  // keyed by FileEntry::filePath

    // A fresh manifest: version 1, both dates now, no entries.
    [[nodiscard]] static IndexingManifest fresh();
    // The folder's manifest, or a fresh one when the file is missing, not a regular file,
    // unreadable or not in the manifest form; never fails and never writes.
    [[nodiscard]] static IndexingManifest load(const QString &folder);
    // Sets `updatedAt` to now and replaces the folder's manifest file. The file is written
    // beside and renamed over the old one, so a symbolic link in its place is replaced, not
    // followed, and an interrupted save leaves the previous file. Failures are dropped.
    void save(const QString &folder);
    // Stores, replacing any entry for `filePath`, an entry made now with the file's
    // modification time (now when it cannot be read).
    void recordProcessed(const QString &filePath, const QString &contentHash,
                         const std::optional<QString> &extractedTextPath);
    // Removes the entries whose key names nothing on disk (a dangling link included), and
    // returns them.
    QList<FileEntry> pruneDeletedFiles();
    // SHA-256 of the file's bytes as 64 lower-case hexadecimal digits, read in blocks; nothing
    // when it cannot be read or is not a regular file (a folder, a device, a pipe).
    [[nodiscard]] static std::optional<QString> computeHash(const QString &filePath);
};

// "<folder>/.vexdig.manifest.json".
[[nodiscard]] QString manifestPath(const QString &folder);

// The JSON object of the file, with its keys sorted at every level (a plain, sorted nlohmann
// object) and dates as 2025-03-01T14:05:09Z. Decoding needs "createdAt", "files", "updatedAt",
// "version" and, per entry, "contentHash", "filePath", "indexedAt" and "lastModified", skips
// other keys, and throws DecodingError otherwise.
[[nodiscard]] nlohmann::json encodeIndexingManifest(const IndexingManifest &manifest);
[[nodiscard]] IndexingManifest decodeIndexingManifest(const Json &json);
