/*
 * Remembers, in a JSON file inside the indexed folder, the hash and extracted text of each
 * processed file, so that a pass can tell changed files from unchanged ones. A pass loads the
 * manifest, compares fresh hashes with its entries, records what it processed and prunes what has
 * gone; these steps alter memory only, and the disk changes at the save. A manifest that cannot be
 * loaded becomes an empty one, which makes every file look new.
 */
#include "Models/IndexingManifest.h"

#include "Platform/AtomicFile.h"
#include "Utilities/Clock.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace {

using SortedJson = nlohmann::json;

// The quoted T and Z are literal text: the Z is written whatever zone the value is in, so dates
// must be converted to UTC before formatting.
const QString kManifestDateFormat = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'");

// Fractions of a second are dropped: 14:05:09.750 is written as 14:05:09.
std::string encodeManifestDate(const QDateTime &date)
{
    return date.toUTC().toString(kManifestDateFormat).toStdString();
}

// Only the written form: whole seconds in UTC with a trailing Z.
QDateTime decodeManifestDate(const Json &value)
{
    const QString text = decodeString(value);
    const QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    // Qt's ISO parser accepts more forms than the encoder writes, so the date is formatted again
    // and compared. "2025-03-01T15:05:09+01:00" parses, but comes back as "2025-03-01T14:05:09Z"
    // and is refused. Only the first 40 characters of a bad text go into the message.
    if (!date.isValid() || date.toUTC().toString(kManifestDateFormat) != text)
        throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                            QStringLiteral("\"%1\" is not a date of the form 2025-03-01T14:05:09Z").arg(text.left(40)));
    return date.toUTC();
}

SortedJson encodeEntry(const IndexingManifest::FileEntry &entry)
{
    SortedJson json = SortedJson::object();
    json["contentHash"] = entry.contentHash.toStdString();
    // An absent path leaves the key out instead of writing null, matching the optional read in
    // decodeEntry.
    if (entry.extractedTextPath)
        json["extractedTextPath"] = entry.extractedTextPath->toStdString();
    json["filePath"] = entry.filePath.toStdString();
    json["indexedAt"] = encodeManifestDate(entry.indexedAt);
    json["lastModified"] = encodeManifestDate(entry.lastModified);
    return json;
}

IndexingManifest::FileEntry decodeEntry(const Json &json)
{
    requireObject(json);
    return IndexingManifest::FileEntry{
        .filePath = field(json, "filePath", decodeString),
        .contentHash = field(json, "contentHash", decodeString),
        .lastModified = field(json, "lastModified", decodeManifestDate),
        .extractedTextPath = optionalField(json, "extractedTextPath", decodeString),
        .indexedAt = field(json, "indexedAt", decodeManifestDate),
    };
}

// The map key is the JSON member name, and it is what lookups and pruning go by. Inserting a key
// again replaces the earlier entry.
QMap<QString, IndexingManifest::FileEntry> decodeFiles(const Json &json)
{
    QMap<QString, IndexingManifest::FileEntry> files;
    decodeMembers(json, decodeEntry,
                  [&](const QString &key, IndexingManifest::FileEntry entry) { files.insert(key, std::move(entry)); });
    return files;
}

} // namespace

QString manifestPath(const QString &folder)
{
    const QString name = QString::fromLatin1(IndexingManifest::kFileName);
    // The slash is added only when missing, so the root folder "/" does not produce a double
    // slash.
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

SortedJson encodeIndexingManifest(const IndexingManifest &manifest)
{
    SortedJson files = SortedJson::object();
    for (auto it = manifest.files.cbegin(); it != manifest.files.cend(); ++it)
        files[it.key().toStdString()] = encodeEntry(it.value());
    SortedJson json = SortedJson::object();
    json["createdAt"] = encodeManifestDate(manifest.createdAt);
    json["files"] = std::move(files);
    json["updatedAt"] = encodeManifestDate(manifest.updatedAt);
    json["version"] = std::int64_t(manifest.version);
    return json;
}

IndexingManifest decodeIndexingManifest(const Json &json)
{
    requireObject(json);
    return IndexingManifest{
        .version = field(json, "version", decodeInteger),
        .createdAt = field(json, "createdAt", decodeManifestDate),
        .updatedAt = field(json, "updatedAt", decodeManifestDate),
        .files = field(json, "files", decodeFiles),
    };
}

IndexingManifest IndexingManifest::fresh()
{
    // One clock reading serves both dates, so a new manifest has them exactly equal.
    const QDateTime now = Clock::now();
    return IndexingManifest{.version = 1, .createdAt = now, .updatedAt = now, .files = {}};
}

IndexingManifest IndexingManifest::load(const QString &folder)
{
    // Only a regular file (or a link to one): a device or a pipe could be read forever.
    const QString path = manifestPath(folder);
    if (!QFileInfo(path).isFile())
        return fresh();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fresh();
    const QByteArray bytes = file.readAll();
    // A read that failed midway is treated like a missing file, and its partial bytes are not
    // parsed.
    if (file.error() != QFileDevice::NoError)
        return fresh();
    // Text that is not JSON and JSON of the wrong shape both arrive as DecodingError. Other
    // exceptions pass through to the caller.
    try {
        return decodeIndexingManifest(parseJson(bytes));
    } catch (const DecodingError &) {
        return fresh();
    }
}

void IndexingManifest::save(const QString &folder)
{
    // Must come before the encoding below, or the file would carry the previous date.
    updatedAt = Clock::now();
    // Indents by two spaces and keeps non-ASCII paths readable. The `replace` handler puts a
    // replacement character in place of invalid UTF-8, where the default would throw.
    const std::string text = encodeIndexingManifest(*this).dump(2, ' ', false, SortedJson::error_handler_t::replace);
    QString ignored;
    (void)writeFileAtomically(manifestPath(folder), QByteArray(text.data(), qsizetype(text.size())), &ignored);
}

// The hash is stored as given, while the modification time is read now, so call this soon after
// hashing. It changes memory only; save makes it last.
void IndexingManifest::recordProcessed(const QString &filePath, const QString &contentHash,
                                       const std::optional<QString> &extractedTextPath)
{
    const QDateTime now = Clock::now();
    const QDateTime modified = QFileInfo(filePath).lastModified();
    files.insert(filePath, FileEntry{.filePath = filePath, .contentHash = contentHash,
                                     .lastModified = modified.isValid() ? modified.toUTC() : now,
                                     .extractedTextPath = extractedTextPath, .indexedAt = now});
}

QList<IndexingManifest::FileEntry> IndexingManifest::pruneDeletedFiles()
{
    QList<FileEntry> removed;
    // The iterator advances here only for kept entries. Erasing invalidates it and returns the
    // next one, so the value is copied out first, and a further increment would skip an entry.
    for (auto it = files.begin(); it != files.end();) {
        if (QFileInfo::exists(it.key())) {
            ++it;
        } else {
            removed.append(it.value());
            it = files.erase(it);
        }
    }
    return removed;
}

std::optional<QString> IndexingManifest::computeHash(const QString &filePath)
{
    // Folders, devices and pipes have no bytes to hash (a pipe would block the pass).
    if (!QFileInfo(filePath).isFile())
        return std::nullopt;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A read error midway makes addData fail, so the hash of a partial file is not returned. An
    // empty file is no failure and has a hash of its own.
    if (!hash.addData(&file))
        return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}
