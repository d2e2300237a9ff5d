// The keychain: secret items of the service "com.morlenco.vextalk", one per account.
// Reads and searches are synchronous. Writes and deletes are queued: `write` and `remove`
// return at once (a later read already sees the queued value) and a failure arrives as
// `writeFailed` on the main thread. Every call throws SecretStoreError when the store
// cannot be used at all. Secrets are never logged.
//
//   SecretStore &secrets = LibsecretSecretStore::shared();
//   secrets.write(u"ai_api_key"_s, key);
//   std::optional<QString> stored = secrets.read(u"ai_api_key"_s);
#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

struct StoredSecret {
    QString account;
    QMap<QString, QString> attributes;  // "service", "account" and any others
    QString secret;
};

class SecretStore : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kService = "com.morlenco.vextalk";

    [[nodiscard]] virtual std::optional<QString> read(const QString &account) = 0;
    // Items of the service whose attributes include all of `attributes`.
    [[nodiscard]] virtual QList<StoredSecret> search(const QMap<QString, QString> &attributes) = 0;
    virtual void write(const QString &account, const QString &secret) = 0;
    virtual void remove(const QString &account) = 0;
    // Blocks until every queued write and delete has been carried out (tests, quitting).
    virtual void waitUntilWritten() = 0;

signals:
    void writeFailed(const QString &account, const QString &description);
};
