/*
 * Turns the bytes of an update feed into checked items, picks the newest one above a given
 * version, and creates or verifies Ed25519 signatures over a short text statement. parseAppcast
 * gathers an item's raw strings with readItemFields and passes them to checkedItem, so a bad value
 * costs one item while broken XML throws. newestItemAbove relies on the version check made there.
 * Verification rebuilds its text with signedStatement, so whoever calls signStatement must pass
 * exactly the bytes that function builds.
 */
#include "Services/Appcast.h"

#include "Platform/HttpClient.h"
#include "Platform/Logger.h"
#include "Services/UpdateError.h"

#include <QXmlStreamReader>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <memory>
#include <variant>

using namespace Qt::Literals::StringLiterals;

namespace {

// The largest package an item may announce.
constexpr qint64 kMaximumPackageLength = qint64(1) << 30;

struct EvpKeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct EvpContextDeleter {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
struct BioDeleter {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using EvpKey = std::unique_ptr<EVP_PKEY, EvpKeyDeleter>;
using EvpContext = std::unique_ptr<EVP_MD_CTX, EvpContextDeleter>;

bool isAsciiDigits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Empty text passes, so the caller has to check the length as well.
bool isHexDigits(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
}

// The fields of one <item> as written.
struct ItemFields {
    QString title;
    QString version;
    QString displayVersion;
    QString url;
    QString length;
    QString sha256;
    QString signature;
    bool hasEnclosure = false;
};

// Expects the reader on the item's start tag and leaves it on the matching end tag, or at an
// error. Each branch consumes its child element whole, which keeps readNextStartElement at the
// item's own level. A repeated element replaces the earlier one.
ItemFields readItemFields(QXmlStreamReader &reader)
{
    ItemFields fields;
    const QString ns = QString::fromLatin1(kAppcastNamespace);
    while (reader.readNextStartElement()) {
        const bool ours = reader.namespaceUri() == ns;
        const bool plain = reader.namespaceUri().isEmpty();
        if (plain && reader.name() == u"title") {
            // An element nested inside this text raises a reader error, and parseAppcast then
            // rejects the whole feed, not only this item.
            fields.title = reader.readElementText().trimmed();
        } else if (ours && reader.name() == u"version") {
            fields.version = reader.readElementText().trimmed();
        } else if (ours && reader.name() == u"displayVersion") {
            fields.displayVersion = reader.readElementText().trimmed();
        } else if (plain && reader.name() == u"enclosure") {
            const QXmlStreamAttributes attributes = reader.attributes();
            fields.hasEnclosure = true;
            fields.url = attributes.value(u"url"_s).toString().trimmed();
            fields.length = attributes.value(u"length"_s).toString().trimmed();
            fields.sha256 = attributes.value(ns, u"sha256"_s).toString().trimmed();
            fields.signature = attributes.value(ns, u"signature"_s).toString().trimmed();
            reader.skipCurrentElement();
        } else {
            reader.skipCurrentElement();
        }
    }
    return fields;
}

// The item, or what is wrong with it.
std::variant<AppcastItem, QString> checkedItem(const ItemFields &fields)
{
    AppcastItem item;
    item.title = fields.title;
    // The text is validated but kept as written, because the signature covers the text and not the
    // parsed numbers.
    if (!parseVersion(fields.version))
        return u"its version \"%1\" is not 1 to 4 dotted numbers"_s.arg(fields.version);
    item.version = fields.version;
    if (fields.displayVersion.isEmpty())
        return u"it has no display version"_s;
    item.displayVersion = fields.displayVersion;
    if (!fields.hasEnclosure)
        return u"it has no enclosure"_s;
    const std::optional<QUrl> url = webURL(fields.url);
    if (!url)
        return u"its enclosure address \"%1\" is not an http or https address"_s.arg(fields.url);
    item.url = *url;
    bool lengthRead = false;
    // Digits too large for qint64 leave lengthRead false. The bounds are inclusive: 1073741824
    // passes and 1073741825 is refused.
    item.length = isAsciiDigits(fields.length) ? fields.length.toLongLong(&lengthRead) : 0;
    if (!lengthRead || item.length <= 0 || item.length > kMaximumPackageLength)
        return u"its length \"%1\" is not a byte count from 1 to 1 GiB"_s.arg(fields.length);
    if (fields.sha256.size() != 64 || !isHexDigits(fields.sha256))
        return u"its SHA-256 is not 64 hex digits"_s;
    item.sha256 = fields.sha256.toLower().toLatin1();
    // Aborting on errors matters because the default decoding skips characters outside the
    // alphabet. 64 bytes take 88 base64 characters with padding.
    const auto signature = QByteArray::fromBase64Encoding(fields.signature.toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
    if (!signature || signature.decoded.size() != 64)
        return u"its signature is not the base64 of 64 bytes"_s;
    item.signature = signature.decoded;
    return item;
}

} // namespace

std::optional<QList<quint64>> parseVersion(const QString &text)
{
    const QStringList parts = text.split(u'.');
    if (parts.isEmpty() || parts.size() > 4)
        return std::nullopt;
    QList<quint64> numbers;
    for (const QString &part : parts) {
        // An empty part, as in "1..2" or in empty text, fails the digit test. 18 digits stay well
        // below the quint64 limit, so the conversion cannot overflow.
        if (!isAsciiDigits(part) || part.size() > 18)
            return std::nullopt;
        numbers.append(part.toULongLong());
    }
    return numbers;
}

int compareVersions(const QList<quint64> &a, const QList<quint64> &b)
{
    // 1.10 is above 1.9 because 10 exceeds 9 as a number, and 1.2 equals 1.2.0 because the absent
    // part reads as 0.
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const quint64 left = i < a.size() ? a[i] : 0;
        const quint64 right = i < b.size() ? b[i] : 0;
        if (left != right)
            return left < right ? -1 : 1;
    }
    return 0;
}

Appcast parseAppcast(const QByteArray &document, const Logger &logger)
{
    QXmlStreamReader reader(document);
    Appcast appcast;
    bool rootSeen = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::DTD)
            throw UpdateError(u"the update feed has a document type declaration"_s);
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (!rootSeen) {
            if (reader.name() != u"rss" || !reader.namespaceUri().isEmpty())
                throw UpdateError(u"the update feed is not an RSS document"_s);
            rootSeen = true;
            continue;
        }
        if (reader.name() != u"item" || !reader.namespaceUri().isEmpty())
            continue;
        const ItemFields fields = readItemFields(reader);
        // An item cut short by an error is not checked, since that could log a misleading reason;
        // the throw after the loop reports the real one.
        if (reader.hasError())
            break;
        std::variant<AppcastItem, QString> item = checkedItem(fields);
        if (const QString *problem = std::get_if<QString>(&item)) {
            const QString name = fields.title.isEmpty() ? fields.version : fields.title;
            logger.warning(u"Dropped the appcast item \"%1\": %2"_s.arg(name, *problem));
            continue;
        }
        appcast.items.append(std::get<AppcastItem>(std::move(item)));
    }
    if (reader.hasError())
        throw UpdateError(u"the update feed is not well-formed XML: %1 (line %2)"_s.arg(reader.errorString()).arg(reader.lineNumber()));
    if (!rootSeen)
        throw UpdateError(u"the update feed is not an RSS document"_s);
    return appcast;
}

std::optional<AppcastItem> newestItemAbove(const Appcast &appcast, const QString &runningVersion)
{
    const QList<quint64> running = parseVersion(runningVersion).value_or(QList<quint64>{});
    std::optional<AppcastItem> newest;
    QList<quint64> newestVersion = running;
    for (const AppcastItem &item : appcast.items) {
        // Dereferenced without a test: items must come from parseAppcast, or otherwise hold a
        // version that parses.
        const QList<quint64> version = *parseVersion(item.version);
        // Raising the bar with each hit makes one pass enough, and the strict comparison keeps the
        // first of equal versions. Above 1.0, the list 1.2, 1.1, 1.2.0 gives 1.2.
        if (compareVersions(version, newestVersion) > 0) {
            newest = item;
            newestVersion = version;
        }
    }
    return newest;
}

// Signer and verifier need identical bytes, so the hash is lower-cased here too. The version text
// is used exactly: "1.2" and "1.2.0" compare equal yet give different statements.
QByteArray signedStatement(const QString &version, qint64 length, const QByteArray &sha256Hex)
{
    return "vextalk-update-v1\n" + version.toUtf8() + '\n' + QByteArray::number(length) + '\n' + sha256Hex.toLower()
           + '\n';
}

void verifyItemSignature(const AppcastItem &item, const QByteArray &publicKey)
{
    const UpdateError invalid(u"the update's signature is not valid"_s);
    const EvpKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char *>(publicKey.constData()),
                                                 size_t(publicKey.size())));
    const EvpContext context(EVP_MD_CTX_new());
    // Ed25519 does its own hashing, so the digest argument must be null. A public key that is not
    // 32 bytes long leaves key null and ends here.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        throw invalid;
    const QByteArray statement = signedStatement(item.version, item.length, item.sha256);
    // The call gives 1 for a match, 0 for a mismatch and possibly a negative value on other
    // errors, so the test is against 1 and not for truth.
    if (EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(item.signature.constData()),
                         size_t(item.signature.size()), reinterpret_cast<const unsigned char *>(statement.constData()),
                         size_t(statement.size()))
        != 1)
        throw invalid;
}

QByteArray signStatement(const QByteArray &statement, const QByteArray &privateKeyPem)
{
    // The memory BIO reads privateKeyPem in place without copying, so the array has to stay alive
    // and unchanged while bio exists.
    const std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(privateKeyPem.constData(), int(privateKeyPem.size())));
    const EvpKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        throw UpdateError(u"the signing key is not a PEM Ed25519 private key"_s);
    const EvpContext context(EVP_MD_CTX_new());
    QByteArray signature(64, '\0');
    // Goes in as the buffer's capacity and comes back as the length written.
    size_t size = size_t(signature.size());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &size,
                          reinterpret_cast<const unsigned char *>(statement.constData()), size_t(statement.size()))
               != 1)
        throw UpdateError(u"the statement could not be signed"_s);
    signature.resize(qsizetype(size));
    return signature;
}
