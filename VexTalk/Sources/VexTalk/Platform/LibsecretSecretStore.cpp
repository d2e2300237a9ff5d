/*
 * Keeps secrets in the desktop's Secret Service, reading on the caller's thread and changing on a
 * worker thread. The constructor probes the service once and creates the worker only if that
 * succeeds; otherwise the kept reason makes later calls throw. Writes and deletes go into the
 * worker's queue, and a read looks there first, so it sees a change that has not reached the
 * service yet. A search cannot be answered from the queue and waits until it is empty. Failed
 * changes come back as writeFailed on the thread of the store.
 */
#include "Platform/LibsecretSecretStore.h"

#include "Platform/Logger.h"
#include "Platform/SecretStoreError.h"

#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Items are matched by their attributes alone, whatever schema name they were stored under. The
// null entry ends the attribute list.
const SecretSchema kSchema = {
    "com.morlenco.vextalk.Secret",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {SecretStore::kItemAttributes[0], SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

const Logger &libsecretSecretStoreLogger()
{
    static const Logger instance(QStringLiteral("com.morlenco.vextalk.SecretStore"));
    return instance;
}

// Owns a GError and turns it into text.
struct ErrorHolder {
    GError *error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
    // An empty text stands for success: applyChange returns it and the loop tests it.
    [[nodiscard]] QString text() const { return error ? QString::fromUtf8(error->message) : QString(); }
};

struct HashTable {
    GHashTable *table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    ~HashTable() { g_hash_table_unref(table); }
    void insert(const QString &key, const QString &value)
    {
        // The table frees its keys and values with g_free, so it needs its own copies; the toUtf8
        // buffers are gone after this statement.
        g_hash_table_insert(table, g_strdup(key.toUtf8().constData()), g_strdup(value.toUtf8().constData()));
    }
};

// One item: its account and its further attributes.
using ItemKey = std::pair<QString, std::map<QString, QString>>;

// The sorted map makes two keys equal whatever order their attributes were added in, which is what
// lets repeated changes of one item meet in the queue.
ItemKey itemKey(const QString &account, const SecretAttributes &attributes)
{
    return {account, attributes.toStdMap()};
}

// Adds the service, the account (unless null) and further attributes to `query`.
void addItemAttributes(HashTable &query, const QString &account, const std::map<QString, QString> &attributes)
{
    query.insert(QStringLiteral("service"), QString::fromLatin1(SecretStore::kService));
    // Only a null account is left out, which search uses to match all accounts; an empty but
    // non-null one is added and matched as "".
    if (!account.isNull())
        query.insert(QStringLiteral("account"), account);
    for (const auto &[key, value] : attributes)
        query.insert(key, value);
}

// Carries out one queued change; the error text when it fails.
QString applyChange(const ItemKey &item, const std::optional<QString> &secret)
{
    ErrorHolder error;
    HashTable query;
    addItemAttributes(query, item.first, item.second);
    if (secret) {
        // The label is for people looking through their keyring: account "a" with one attribute of
        // value "b" becomes "VexTalk: a (b)". Lookups do not use it.
        QString label = QStringLiteral("VexTalk: %1").arg(item.first);
        for (const auto &[key, value] : item.second)
            label += QStringLiteral(" (%1)").arg(value);
        secret_password_storev_sync(&kSchema, query.table, SECRET_COLLECTION_DEFAULT, label.toUtf8().constData(),
                                    secret->toUtf8().constData(), nullptr, &error.error);
    } else {
        // Clearing matches items whose attributes include the asked ones, so a delete without
        // further attributes also reaches items that have some. Finding nothing to delete sets no
        // error and counts as success.
        secret_password_clearv_sync(&kSchema, query.table, nullptr, &error.error);
    }
    return error.text();
}

} // namespace

struct LibsecretSecretStore::Worker {
    explicit Worker(LibsecretSecretStore *owner) : owner(owner), thread([this] { loop(); }) {}

    // Setting the flag under the mutex keeps the worker from missing it between its test and its
    // sleep. The loop still carries out the queued changes before it ends, so join can take as
    // long as the service does.
    ~Worker()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        thread.join();
    }

    void enqueue(const ItemKey &item, std::optional<QString> secret)
    {
        {
            std::lock_guard lock(mutex);
            // An item stands in order exactly once while it is in pending. Queuing a=1, b=2, a=3
            // leaves the order a, b with a=3, so the 1 may never be written. An item already in
            // flight has left pending and is queued afresh.
            if (pending.insert_or_assign(item, std::move(secret)).second)
                order.push_back(item);
        }
        // Worker and idle waiters sleep on the same condition variable, so waking just one could
        // pick a thread that has nothing to do.
        changed.notify_all();
    }

    // The queued value of `item`: outer nothing when none is queued or in flight.
    std::optional<std::optional<QString>> queued(const ItemKey &item)
    {
        // The pending value is looked up first because it is newer than the one in flight. A
        // queued delete gives an outer value holding nothing, which read returns as "no secret"
        // without asking the service.
        std::lock_guard lock(mutex);
        if (const auto it = pending.find(item); it != pending.end())
            return it->second;
        if (inFlight && inFlight->first == item)
            return inFlight->second;
        return std::nullopt;
    }

    // An item being written has already left order, so both conditions are needed. Changes queued
    // meanwhile prolong the wait, and a failure may still be on its way to the owner when this
    // returns. Calling it on the worker thread would wait forever.
    void waitUntilIdle()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return order.empty() && !inFlight; });
    }

    void loop()
    {
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait(lock, [&] { return stopping || !order.empty(); });
            if (order.empty())
                return;  // stopping with nothing left
            // The item moves from pending to inFlight under one lock, so queued finds it at each
            // moment until the service has answered.
            const ItemKey item = order.front();
            order.pop_front();
            auto node = pending.extract(item);
            inFlight = std::make_pair(item, std::move(node.mapped()));
            // The service call runs unlocked so that callers can go on queuing and reading. Using
            // inFlight here without the lock works because only this thread changes it.
            lock.unlock();
            const QString failure = applyChange(inFlight->first, inFlight->second);
            if (!failure.isEmpty()) {
                const QString account = item.first;
                // Runs on the owner's thread through its event loop; Qt drops the call if the
                // owner is destroyed first. The failed change is not queued again.
                QMetaObject::invokeMethod(
                    owner,
                    [owner = owner, account, failure] {
                        libsecretSecretStoreLogger().error(QStringLiteral("Failed to store the secret of %1: %2").arg(account, failure));
                        emit owner->writeFailed(account, failure);
                    },
                    Qt::QueuedConnection);
            }
            lock.lock();
            inFlight.reset();
            changed.notify_all();
        }
    }

    LibsecretSecretStore *owner;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<ItemKey> order;                          // items in the order first queued
    std::map<ItemKey, std::optional<QString>> pending;  // nothing: delete
    std::optional<std::pair<ItemKey, std::optional<QString>>> inFlight;
    bool stopping = false;
    std::thread thread;  // last: starts after the fields above exist
};

LibsecretSecretStore::LibsecretSecretStore()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        m_unavailableReason = QStringLiteral("there is no D-Bus session bus");
    } else {
        ErrorHolder error;
        // Only the outcome of connecting matters here, so the reference is given back at once.
        SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error.error);
        if (service)
            g_object_unref(service);
        else
            m_unavailableReason = error.text();
    }
    // m_worker exists only when there is no reason, so the public calls must run
    // throwIfUnavailable before they touch it.
    if (m_unavailableReason.isEmpty())
        m_worker = std::make_unique<Worker>(this);
    else
        libsecretSecretStoreLogger().warning(QStringLiteral("The Secret Service is unavailable: %1").arg(m_unavailableReason));
}

// Defaulted here because unique_ptr needs the complete Worker to delete it.
LibsecretSecretStore::~LibsecretSecretStore() = default;

LibsecretSecretStore &LibsecretSecretStore::shared()
{
    // This instance is never destroyed, so nothing drains its queue at exit; waitUntilWritten has
    // to be called for that.
    static LibsecretSecretStore *instance = new LibsecretSecretStore;  // lives as long as the process
    return *instance;
}

void LibsecretSecretStore::throwIfUnavailable() const
{
    if (!m_unavailableReason.isEmpty())
        throw SecretStoreError(QStringLiteral("The Secret Service is unavailable: %1").arg(m_unavailableReason));
}

std::optional<QString> LibsecretSecretStore::read(const QString &account, const SecretAttributes &attributes)
{
    throwIfUnavailable();
    const ItemKey item = itemKey(account, attributes);
    if (auto queued = m_worker->queued(item))
        return *queued;
    ErrorHolder error;
    HashTable query;
    addItemAttributes(query, item.first, item.second);
    gchar *secret = secret_password_lookupv_sync(&kSchema, query.table, nullptr, &error.error);
    if (error.error)
        throw SecretStoreError(QStringLiteral("Cannot read the secret of %1: %2").arg(account, error.text()));
    // No error and no secret means that no item matched.
    if (!secret)
        return std::nullopt;
    QString value = QString::fromUtf8(secret);
    // Memory from libsecret has to go back through this call, which also wipes it.
    secret_password_free(secret);
    return value;
}

QList<StoredSecret> LibsecretSecretStore::search(const SecretAttributes &attributes)
{
    throwIfUnavailable();
    m_worker->waitUntilIdle();
    HashTable query;
    addItemAttributes(query, QString(), attributes.toStdMap());
    ErrorHolder error;
    // Without the ALL flag only one match would come back; UNLOCK may make the service prompt the
    // user.
    GList *found = secret_password_searchv_sync(
        &kSchema, query.table,
        SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error.error);
    if (error.error)
        throw SecretStoreError(QStringLiteral("Cannot search the secrets: %1").arg(error.text()));
    QList<StoredSecret> items;
    for (GList *node = found; node; node = node->next) {
        auto *retrievable = static_cast<SecretRetrievable *>(node->data);
        StoredSecret item;
        GHashTable *itemAttributes = secret_retrievable_get_attributes(retrievable);
        GHashTableIter iter;
        gpointer key = nullptr;
        gpointer value = nullptr;
        g_hash_table_iter_init(&iter, itemAttributes);
        while (g_hash_table_iter_next(&iter, &key, &value))
            item.attributes.insert(QString::fromUtf8(static_cast<const char *>(key)),
                                   QString::fromUtf8(static_cast<const char *>(value)));
        g_hash_table_unref(itemAttributes);
        // The attributes keep "service" and "account" too, so they hold more than what was passed
        // to write.
        item.account = item.attributes.value(QStringLiteral("account"));
        // Each item has its own error, so one unreadable secret does not end the search: that item
        // is still listed, without its secret being set.
        ErrorHolder secretError;
        if (SecretValue *secret = secret_retrievable_retrieve_secret_sync(retrievable, nullptr, &secretError.error)) {
            item.secret = QString::fromUtf8(secret_value_get_text(secret));
            secret_value_unref(secret);
        }
        items.append(std::move(item));
    }
    g_list_free_full(found, g_object_unref);
    return items;
}

void LibsecretSecretStore::write(const QString &account, const QString &secret, const SecretAttributes &attributes)
{
    throwIfUnavailable();
    m_worker->enqueue(itemKey(account, attributes), secret);
}

void LibsecretSecretStore::remove(const QString &account, const SecretAttributes &attributes)
{
    throwIfUnavailable();
    m_worker->enqueue(itemKey(account, attributes), std::nullopt);
}

void LibsecretSecretStore::waitUntilWritten()
{
    throwIfUnavailable();
    m_worker->waitUntilIdle();
}
