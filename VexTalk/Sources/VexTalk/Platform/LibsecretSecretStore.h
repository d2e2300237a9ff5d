// The secret store over the freedesktop Secret Service through libsecret. Queued writes and
// deletes run in order on one worker thread, coalesced per item (the last value wins),
// so storing on every keystroke never makes the main thread wait for the service. Without
// a usable Secret Service (no session bus, no daemon, a refused unlock) every call fails at
// once with a SecretStoreError saying so; nothing is ever written to a file instead.
#pragma once

#include "Platform/SecretStore.h"

#include <memory>

class LibsecretSecretStore final : public SecretStore {
    Q_OBJECT
public:
    // Connects to the Secret Service of the session bus; failures are kept and reported by
    // every later call.
    LibsecretSecretStore();
    ~LibsecretSecretStore() override;  // waits for queued writes

    static LibsecretSecretStore &shared();

    [[nodiscard]] std::optional<QString> read(const QString &account, const SecretAttributes &attributes = {}) override;
    [[nodiscard]] QList<StoredSecret> search(const SecretAttributes &attributes) override;
    void write(const QString &account, const QString &secret, const SecretAttributes &attributes = {}) override;
    void remove(const QString &account, const SecretAttributes &attributes = {}) override;
    void waitUntilWritten() override;

private:
    struct Worker;
    void throwIfUnavailable() const;

    QString m_unavailableReason;
    std::unique_ptr<Worker> m_worker;
};
