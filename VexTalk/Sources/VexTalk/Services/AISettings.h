// The provider settings every chat request needs: provider, API key, models, base URL,
// streaming, temperature and token limit. One process-wide instance (`AISettings::shared()`,
// also the QML singleton `AISettings`); main thread only: request code reads the values when
// it builds a request.
//
//   AISettings &settings = AISettings::shared();
//   settings.setProvider(AIProvider::OpenAI);
//   const QString url = settings.effectiveBaseURL() + u"/v1/chat/completions"_s;
//
// Every setter stores the value, emits its change signal and then saves all nine values:
// eight into the defaults store under the "ai_*" keys, the API key into the secret store.
// Setting a property to the value it holds changes nothing.
//
// API keys are kept per destination: the provider's raw value, or, with a custom base URL,
// the raw value + "@" + that URL. Each key is one secret item (account "ai_api_key",
// attribute "destination"), so a key is only ever sent where it was entered. `apiKey` is the
// key of the current destination. All items are read once at start; a new key is in memory
// at once and written by the secret store's worker. When the secret store refuses a read,
// write or delete, keys stay in memory for this run, one warning is logged and
// `keyStorageWarning` says so. Keys never reach the defaults file or a log line.
#pragma once

#include "Services/AIProvider.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class DefaultsStore;
class QJSEngine;
class QQmlEngine;
class SecretStore;

class AISettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The provider's raw value; QML pickers list `providers`.
    Q_PROPERTY(QString provider READ providerName WRITE setProviderName NOTIFY providerChanged)
    Q_PROPERTY(QStringList providers READ providerNames CONSTANT)
    Q_PROPERTY(QString apiKey READ apiKey WRITE setApiKey NOTIFY apiKeyChanged)
    Q_PROPERTY(QString model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString visionModel READ visionModel WRITE setVisionModel NOTIFY visionModelChanged)
    Q_PROPERTY(QString customBaseURL READ customBaseURL WRITE setCustomBaseURL NOTIFY customBaseURLChanged)
    Q_PROPERTY(bool streamingEnabled READ streamingEnabled WRITE setStreamingEnabled NOTIFY streamingEnabledChanged)
    Q_PROPERTY(double temperature READ temperature WRITE setTemperature NOTIFY temperatureChanged)
    Q_PROPERTY(qint64 maxTokens READ maxTokens WRITE setMaxTokens NOTIFY maxTokensChanged)
    Q_PROPERTY(QString agentModel READ agentModel WRITE setAgentModel NOTIFY agentModelChanged)
    Q_PROPERTY(QString effectiveModel READ effectiveModel NOTIFY effectiveValuesChanged)
    Q_PROPERTY(QString effectiveVisionModel READ effectiveVisionModel NOTIFY effectiveValuesChanged)
    Q_PROPERTY(QString effectiveAgentModel READ effectiveAgentModel NOTIFY effectiveValuesChanged)
    Q_PROPERTY(QString effectiveBaseURL READ effectiveBaseURL NOTIFY effectiveValuesChanged)
    Q_PROPERTY(QString keyStorageWarning READ keyStorageWarning NOTIFY keyStorageWarningChanged)
public:
    static constexpr const char *kKeyAccount = "ai_api_key";

    // Reads the settings from `defaults` and the keys from `secrets` (and moves a key left
    // under "ai_api_key" in the defaults into `secrets`); saves nothing else.
    AISettings(DefaultsStore &defaults, SecretStore &secrets, QObject *parent = nullptr);

    // The process's settings over DefaultsStore::shared() and LibsecretSecretStore::shared()
    // (or the store given to setSharedSecretStore), created on first use.
    static AISettings &shared();
    // Makes the process's settings keep their keys in `store`, which must outlive them (a
    // preview's in-memory keys); false, changing nothing, once shared() has been made.
    static bool setSharedSecretStore(SecretStore &store);
    static AISettings *create(QQmlEngine *, QJSEngine *);

    [[nodiscard]] AIProvider provider() const { return m_provider; }
    [[nodiscard]] QString providerName() const { return rawValue(m_provider); }
    [[nodiscard]] static QStringList providerNames();
    [[nodiscard]] QString apiKey() const { return m_keys.value(apiKeyDestination()); }
    [[nodiscard]] const QString &model() const { return m_model; }
    [[nodiscard]] const QString &visionModel() const { return m_visionModel; }
    [[nodiscard]] const QString &customBaseURL() const { return m_customBaseURL; }
    [[nodiscard]] bool streamingEnabled() const { return m_streamingEnabled; }
    [[nodiscard]] double temperature() const { return m_temperature; }
    [[nodiscard]] qint64 maxTokens() const { return m_maxTokens; }
    [[nodiscard]] const QString &agentModel() const { return m_agentModel; }

    void setProvider(AIProvider provider);
    // Ignores a text that is no provider's raw value.
    void setProviderName(const QString &name);
    void setApiKey(const QString &key);
    void setModel(const QString &model);
    void setVisionModel(const QString &model);
    void setCustomBaseURL(const QString &url);
    void setStreamingEnabled(bool enabled);
    void setTemperature(double temperature);
    void setMaxTokens(qint64 maxTokens);
    void setAgentModel(const QString &model);

    // A set value when it has at least one character (nothing is trimmed), else the default.
    [[nodiscard]] QString effectiveModel() const;
    [[nodiscard]] QString effectiveVisionModel() const;
    [[nodiscard]] QString effectiveAgentModel() const;
    [[nodiscard]] QString effectiveBaseURL() const;

    // Where `apiKey` may be sent: "OpenAI", or "OpenAI@https://proxy.example" with a
    // custom base URL.
    [[nodiscard]] QString apiKeyDestination() const;
    // Empty, or the text the key field shows when keys cannot be kept in the keyring.
    [[nodiscard]] const QString &keyStorageWarning() const { return m_keyStorageWarning; }

signals:
    void providerChanged();
    void apiKeyChanged();
    void modelChanged();
    void visionModelChanged();
    void customBaseURLChanged();
    void streamingEnabledChanged();
    void temperatureChanged();
    void maxTokensChanged();
    void agentModelChanged();
    void effectiveValuesChanged();
    void keyStorageWarningChanged();

private:
    void loadKeys();
    void moveKeyFromDefaults();
    void save();
    void saveApiKey();
    void reportKeyStorageFailure(const QString &description);

    DefaultsStore &m_defaults;
    SecretStore &m_secrets;
    AIProvider m_provider = AIProvider::Ollama;
    QHash<QString, QString> m_keys;      // destination -> key; no empty keys
    QSet<QString> m_storedDestinations;  // destinations that have a secret item
    QString m_model;
    QString m_visionModel;
    QString m_customBaseURL;
    bool m_streamingEnabled = false;
    double m_temperature = 0.7;
    qint64 m_maxTokens = 2048;
    QString m_agentModel;
    QString m_keyStorageWarning;
};
