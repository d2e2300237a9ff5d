/*
 * Turns a local file URL into an attachment record, and that record into an icon name, prompt text
 * or JSON. The factory takes metadata from the disk and leaves the content unread; the prompt text
 * opens the stored path again, so it can meet a file that has since changed or gone. Icon, text
 * and image choices go by the extension of `name`, matched in lower case against the constant
 * tables, and not by the stored MIME type or the bytes. The JSON encoder and decoder share six key
 * names that must change together.
 */
#include "Models/AttachedFile.h"

#include "Utilities/Clock.h"
#include "Utilities/FilePaths.h"
#include "Utilities/Formatters.h"
#include "Utilities/Identifiers.h"
#include "Utilities/TextUtilities.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <array>
#include <initializer_list>

namespace {

// Both the count it is compared with and the prefix cut to it are in graphemes, so the two must
// stay in the same unit. A text of exactly 10,000 goes in whole; 10,001 is cut.
constexpr qsizetype kMaxContextCharacters = 10'000;

struct IconRow {
    std::initializer_list<const char *> extensions;
    const char *icon;
};

// Rows are tried from the top and the first match wins. Entries must be lower case, because the
// lookup lower-cases the file's extension first. The array size has to match the number of rows: a
// spare row would hold a null icon.
const std::array<IconRow, 10> kIconRows{{
    {{"swift"}, "swift"},
    {{"py", "js", "ts", "jsx", "tsx", "java", "kt", "go", "rs", "c", "cpp", "h", "hpp", "rb", "php", "cs"},
     "doc.text.fill"},
    {{"txt", "md", "rtf"}, "doc.text"},
    {{"pdf"}, "doc.fill"},
    {{"doc", "docx"}, "doc.richtext"},
    {{"json", "xml", "yaml", "yml"}, "curlybraces"},
    {{"csv"}, "tablecells"},
    {{"sql"}, "cylinder"},
    {{"png", "jpg", "jpeg", "gif", "svg"}, "photo"},
    {{"zip", "tar", "gz"}, "doc.zipper"},
}};

// Decides which files are opened for the prompt, separately from the icon rows: "html" and "sh"
// have no icon row and show "doc", yet their content is still included.
const std::initializer_list<const char *> kTextExtensions{
    "txt", "md", "swift", "py", "js", "ts", "jsx", "tsx", "java", "kt", "go", "rs", "c", "cpp", "h",
    "hpp", "rb", "php", "cs", "json", "xml", "yaml", "yml", "csv", "sql", "html", "css", "sh", "bash",
};

const std::initializer_list<const char *> kImageExtensions{"png", "jpg", "jpeg", "gif", "svg", "webp"};

// The comparison is exact and case-sensitive, so callers pass a lower-cased extension. An empty
// extension matches nothing, as no table holds an empty entry.
bool contains(std::initializer_list<const char *> table, const QString &extension)
{
    for (const char *entry : table) {
        if (extension == QLatin1String(entry))
            return true;
    }
    return false;
}

// Matching by extension alone never opens a file, so the made-up name need not exist. An extension
// the database does not know ends in the same fallback as an empty one.
QString mimeTypeForExtension(const QString &extension)
{
    static const QString fallback = QStringLiteral("application/octet-stream");
    if (extension.isEmpty())
        return fallback;
    // A bare "f.<ext>" so that only the extension decides (no whole-name patterns such as README*).
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("f.") + extension, QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() ? type.name() : fallback;
}

// The whole file as strict UTF-8, or nothing.
std::optional<QString> readUtf8File(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before a failure, so without this check a partly read file
    // would pass for the whole.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return decodeUtf8Strict(bytes);
}

} // namespace

std::optional<AttachedFile> AttachedFile::fromUrl(const QUrl &url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    // QFileInfo follows links, so a link whose target is gone counts as missing.
    if (!info.exists())
        return std::nullopt;
    return AttachedFile{
        .id = newUUID(),
        .name = lastPathComponent(path),
        .path = path,
        .size = info.size(),
        .mimeType = mimeTypeForExtension(pathExtension(path)),
        .addedAt = Clock::now(),
    };
}

QString AttachedFile::iconName() const
{
    const QString extension = lowercased(pathExtension(name));
    for (const IconRow &row : kIconRows) {
        if (contains(row.extensions, extension))
            return QString::fromLatin1(row.icon);
    }
    return QStringLiteral("doc");
}

bool AttachedFile::isTextExtractable() const
{
    return contains(kTextExtensions, lowercased(pathExtension(name)));
}

bool AttachedFile::isImage() const
{
    return contains(kImageExtensions, lowercased(pathExtension(name)));
}

QString AttachedFile::getContextString() const
{
    // The two-argument form of arg fills both places in one pass, so a file named "a%2.txt" keeps
    // its name instead of having the size put into it.
    QString context = QStringLiteral("File: %1 (%2)\n").arg(name, formatByteCount(size));
    // The extension is tested first, so images and unknown types are not read at all. A ".txt"
    // file that cannot be opened or is not valid UTF-8 also yields nothing here and gets the
    // binary placeholder. The test below is for absence, not for an empty string.
    const std::optional<QString> text = isTextExtractable() ? readUtf8File(path) : std::nullopt;
    if (!text) {
        context += isImage() ? QStringLiteral("[Image file - will be analyzed by vision model]")
                             : QStringLiteral("[Binary file - content not readable as text]");
        return context;
    }
    const qsizetype characters = graphemeCount(*text);
    const bool truncated = characters > kMaxContextCharacters;
    context += QStringLiteral("```") + pathExtension(name) + u'\n';
    context += truncated ? graphemePrefix(*text, kMaxContextCharacters) : *text;
    context += QStringLiteral("\n```");
    // The note follows the closing fence, so it does not read as file content. For 12,500
    // characters it says "showing first 10000 characters of 12500".
    if (truncated)
        context += QStringLiteral("\n[Content truncated - showing first %1 characters of %2]")
                       .arg(kMaxContextCharacters)
                       .arg(characters);
    return context;
}

// Covers the same six fields as the defaulted equality, so equal records hash alike. A field that
// equality ignores must not be added here.
size_t qHash(const AttachedFile &file, size_t seed) noexcept
{
    return qHashMulti(seed, file.id, file.name, file.path, file.size, file.mimeType, file.addedAt);
}

Json encodeAttachedFile(const AttachedFile &file)
{
    Json json = Json::object();
    json["id"] = encodeString(file.id);
    json["name"] = encodeString(file.name);
    json["path"] = encodeString(file.path);
    json["size"] = std::int64_t(file.size);
    json["mimeType"] = encodeString(file.mimeType);
    json["addedAt"] = encodeDate(file.addedAt);
    return json;
}

// Restores the saved values, id and size included, without looking at the disk, so the path may
// name a file that no longer exists.
AttachedFile decodeAttachedFile(const Json &json)
{
    requireObject(json);
    return AttachedFile{
        .id = field(json, "id", decodeString),
        .name = field(json, "name", decodeString),
        .path = field(json, "path", decodeString),
        .size = field(json, "size", decodeInteger),
        .mimeType = field(json, "mimeType", decodeString),
        .addedAt = field(json, "addedAt", decodeDate),
    };
}
