// The update feed: an RSS 2.0 document whose items carry our namespace's version fields and a
// signed enclosure (docs/appcast.md).
//
//   const Appcast appcast = parseAppcast(body, logger);      // throws UpdateError
//   const auto newest = newestItemAbove(appcast, u"0.1.0"_s);
//   verifyItemSignature(*newest, publicKey);                  // throws UpdateError
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

class Logger;

inline constexpr const char *kAppcastNamespace = "urn:com.morlenco.vextalk:appcast:1";

struct AppcastItem {
    QString title;
    QString version;         // 1 to 4 dotted decimal numbers
    QString displayVersion;  // what a person is shown
    QUrl url;                // the package
    qint64 length = 0;       // the package's size in bytes
    QByteArray sha256;       // lower-case hex, 64 digits
    QByteArray signature;    // 64 raw bytes, Ed25519 over signedStatement()
};

struct Appcast {
    QList<AppcastItem> items;
};

// The numbers of `text` when it is 1 to 4 dotted decimal numbers; nothing otherwise.
[[nodiscard]] std::optional<QList<quint64>> parseVersion(const QString &text);
// Compares two parsed versions numerically, missing parts counting as 0: <0, 0 or >0.
[[nodiscard]] int compareVersions(const QList<quint64> &a, const QList<quint64> &b);

// The feed's items, each checked field by field; an item with a missing or malformed field is
// dropped with a warning through `logger`. Throws UpdateError for a document with a DOCTYPE,
// one that is not well-formed or one that is not RSS.
[[nodiscard]] Appcast parseAppcast(const QByteArray &document, const Logger &logger);

// The newest item whose version is strictly above `runningVersion`; nothing when none is.
[[nodiscard]] std::optional<AppcastItem> newestItemAbove(const Appcast &appcast, const QString &runningVersion);

// What a package's signature covers: "vextalk-update-v1\n" + version + "\n" + length + "\n" +
// SHA-256 hex + "\n", as UTF-8.
[[nodiscard]] QByteArray signedStatement(const QString &version, qint64 length, const QByteArray &sha256Hex);

// Throws UpdateError "the update's signature is not valid" unless `item`'s signature is a
// valid Ed25519 signature of its statement under `publicKey` (32 raw bytes).
void verifyItemSignature(const AppcastItem &item, const QByteArray &publicKey);

// The Ed25519 signature of `statement` by the PEM private key `privateKeyPem`; throws
// UpdateError when the key does not read or is not an Ed25519 key. For the signing tool.
[[nodiscard]] QByteArray signStatement(const QByteArray &statement, const QByteArray &privateKeyPem);
