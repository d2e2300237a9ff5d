// A secret store held in memory, for previews and tests: items matched like the Secret
// Service's (an item matches when its attributes include the asked ones), every write and
// delete recorded, and three behaviours: working, unavailable (every call throws) and failing
// writes (queued changes fail later with `writeFailed`, as a refusing service does).
#pragma once

#include "Platform/SecretStore.h"
#include "Platform/SecretStoreError.h"

#include <QMetaObject>

class MemorySecretStore final : public SecretStore {
public:
    enum class Mode { Working, Unavailable, FailingWrites };

    struct Change {
        QString account;
        SecretAttributes attributes;
        std::optional<QString> secret;  // nothing: a delete
    };

    Mode mode = Mode::Working;
    QList<StoredSecret> items;
    QList<Change> changes;

    std::optional<QString> read(const QString &account, const SecretAttributes &attributes = {}) override
    {
        throwIfUnavailable();
        for (const StoredSecret &item : items) {
            if (matches(item, account, attributes))
                return item.secret;
        }
        return std::nullopt;
    }

    QList<StoredSecret> search(const SecretAttributes &attributes) override
    {
        throwIfUnavailable();
        QList<StoredSecret> found;
        for (const StoredSecret &item : items) {
            if (matches(item, item.account, attributes))
                found.append(item);
        }
        return found;
    }

    void write(const QString &account, const QString &secret, const SecretAttributes &attributes = {}) override
    {
        apply({account, attributes, secret});
    }

    void remove(const QString &account, const SecretAttributes &attributes = {}) override
    {
        apply({account, attributes, std::nullopt});
    }

    void waitUntilWritten() override { throwIfUnavailable(); }

    // Adds an item as if an earlier run had stored it.
    void addItem(const QString &account, const SecretAttributes &attributes, const QString &secret)
    {
        StoredSecret item{account, attributes, secret};
        item.attributes.insert(QStringLiteral("service"), QString::fromLatin1(kService));
        item.attributes.insert(QStringLiteral("account"), account);
        items.append(item);
    }

private:
    static bool matches(const StoredSecret &item, const QString &account, const SecretAttributes &attributes)
    {
        if (item.account != account)
            return false;
        for (auto it = attributes.begin(); it != attributes.end(); ++it) {
            if (item.attributes.value(it.key()) != it.value())
                return false;
        }
        return true;
    }

    void throwIfUnavailable() const
    {
        if (mode == Mode::Unavailable)
            throw SecretStoreError(QStringLiteral("The Secret Service is unavailable: a test said so"));
    }

    void apply(const Change &change)
    {
        throwIfUnavailable();
        changes.append(change);
        if (mode == Mode::FailingWrites) {
            QMetaObject::invokeMethod(
                this, [this, account = change.account] { emit writeFailed(account, QStringLiteral("refused")); },
                Qt::QueuedConnection);
            return;
        }
        items.removeIf([&](const StoredSecret &item) {
            return change.secret ? item.account == change.account && item.attributes.size() == change.attributes.size() + 2
                                           && matches(item, change.account, change.attributes)
                                 : matches(item, change.account, change.attributes);
        });
        if (change.secret)
            addItem(change.account, change.attributes, *change.secret);
    }
};
