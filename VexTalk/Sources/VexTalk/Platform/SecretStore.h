// The keychain: secret items of the service "com.morlenco.vextalk". An item is named by its
// account and optional further attributes (only those of `kItemAttributes`), so one account
// can hold several items, for example one per destination. Reads and searches are synchronous. Writes and deletes are queued: `write` and `remove`
// return at once (a later read already sees the queued value) and a failure arrives as
// `writeFailed` on the main thread. Every call throws SecretStoreError when the store
// cannot be used at all. Secrets are never logged.
//
//   SecretStore &secrets = LibsecretSecretStore::shared();
//   secrets.write(u"ai_api_key"_s, key);
//   std::optional<QString> stored = secrets.read(u"ai_api_key"_s);
//   secrets.write(u"ai_api_key"_s, key, {{u"destination"_s, u"OpenAI"_s}});
#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

// Attributes of an item beyond "service" and "account".
using SecretAttributes = QMap<QString, QString>;

struct StoredSecret {
    QString account;
    QMap<QString, QString> attributes;  // "service", "account" and any others
    QString secret;
};

class SecretStore : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kService = "com.morlenco.vextalk";
    // The attributes an item may carry besides "service" and "account".
    static constexpr const char *kItemAttributes[] = {"destination"};

    // The secret of an item whose attributes include `account` and all of `attributes`.
    [[nodiscard]] virtual std::optional<QString> read(const QString &account, const SecretAttributes &attributes = {}) = 0;
    // Items of the service whose attributes include all of `attributes`.
    [[nodiscard]] virtual QList<StoredSecret> search(const SecretAttributes &attributes) = 0;
    // Creates or replaces the item of exactly `account` and `attributes`.
    virtual void write(const QString &account, const QString &secret, const SecretAttributes &attributes = {}) = 0;
    // Deletes the items whose attributes include `account` and all of `attributes`.
    virtual void remove(const QString &account, const SecretAttributes &attributes = {}) = 0;
    // Blocks until every queued write and delete has been carried out (tests, quitting).
    virtual void waitUntilWritten() = 0;

signals:
    void writeFailed(const QString &account, const QString &description);
};
