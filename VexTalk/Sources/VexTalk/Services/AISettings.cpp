/*
 * Loads the provider settings at construction and writes them back after a change. Plain settings
 * go through the defaults store and keys through the secret store. The two meet in the destination
 * string, built from the provider and the custom base URL: changing either one selects another key
 * and leaves the old one stored. The constructor therefore reads the plain values first, then the
 * stored keys, and only then moves an old key out of the defaults. Setters share one path:
 * compare, change memory, emit, save. A failing secret store leads to a warning, while the keys in
 * memory stay usable.
 */
#include "Services/AISettings.h"

#include "Platform/DefaultsStore.h"
#include "Platform/LibsecretSecretStore.h"
#include "Platform/Logger.h"
#include "Platform/SecretStoreError.h"

#include <QQmlEngine>

namespace {

const Logger &aiSettingsLogger()
{
    static const Logger instance(QStringLiteral("com.morlenco.vextalk.AISettings"));
    return instance;
}

const QString kProviderKey = QStringLiteral("ai_provider");
const QString kApiKeyKey = QString::fromLatin1(AISettings::kKeyAccount);
const QString kModelKey = QStringLiteral("ai_model");
const QString kVisionModelKey = QStringLiteral("ai_vision_model");
const QString kAgentModelKey = QStringLiteral("ai_agent_model");
const QString kBaseURLKey = QStringLiteral("ai_base_url");
const QString kStreamingKey = QStringLiteral("ai_streaming");
const QString kTemperatureKey = QStringLiteral("ai_temperature");
const QString kMaxTokensKey = QStringLiteral("ai_max_tokens");
const QString kDestinationAttribute = QString::fromLatin1(SecretStore::kItemAttributes[0]);

const QString kDefaultVisionModel = QStringLiteral("qwen3-vl:2b");
const QString kDefaultAgentModel = QStringLiteral("llama3.2:3b");
constexpr double kDefaultTemperature = 0.7;
constexpr qint64 kDefaultMaxTokens = 2048;

SecretAttributes destinationAttributes(const QString &destination)
{
    return {{kDestinationAttribute, destination}};
}

// Assigns `value` to `field` and reports whether it changed.
template<typename T>
bool assign(T &field, const T &value)
{
    // Lets a setter stop early on an unchanged value, so a QML binding that writes back what it
    // has just read causes neither a signal nor a save.
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

AISettings::AISettings(DefaultsStore &defaults, SecretStore &secrets, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_secrets(secrets)
{
    // There are two fallbacks: a missing entry reads as "Ollama", and a stored text that names no
    // provider gives AIProvider::Ollama as well.
    m_provider = aiProviderFromRawValue(m_defaults.stringValue(kProviderKey).value_or(QStringLiteral("Ollama")))
                     .value_or(AIProvider::Ollama);
    // Stays empty when unset, so that effectiveModel() keeps following the default of whichever
    // provider is selected. The vision and agent models start from fixed names instead.
    m_model = m_defaults.stringValue(kModelKey).value_or(QString());
    m_visionModel = m_defaults.stringValue(kVisionModelKey).value_or(kDefaultVisionModel);
    m_agentModel = m_defaults.stringValue(kAgentModelKey).value_or(kDefaultAgentModel);
    m_customBaseURL = m_defaults.stringValue(kBaseURLKey).value_or(QString());
    m_streamingEnabled = m_defaults.boolValue(kStreamingKey).value_or(false);
    // A number that the store gives back only as an integer, say 1, becomes 1.0. With neither kind
    // present the member keeps its initial value.
    if (const auto number = m_defaults.doubleValue(kTemperatureKey))
        m_temperature = *number;
    else if (const auto integer = m_defaults.integerValue(kTemperatureKey))
        m_temperature = double(*integer);
    m_maxTokens = m_defaults.integerValue(kMaxTokensKey).value_or(kDefaultMaxTokens);

    // Connected before moveKeyFromDefaults() makes the first write, so that a failure signalled
    // for it finds a receiver. Failures of other accounts in the same store are passed over.
    connect(&m_secrets, &SecretStore::writeFailed, this, [this](const QString &account, const QString &description) {
        if (account == kApiKeyKey)
            reportKeyStorageFailure(description);
    });
    // Loading comes first so that a key moved from the defaults replaces a loaded one for the same
    // destination, not the other way round.
    loadKeys();
    moveKeyFromDefaults();
}

namespace {

SecretStore *g_sharedSecretStore = nullptr;
bool g_sharedMade = false;

} // namespace

AISettings &AISettings::shared()
{
    // The initialiser runs once, on the first call, and that fixes the choice of store: from then
    // on setSharedSecretStore() refuses.
    static AISettings *instance = [] {
        g_sharedMade = true;
        return new AISettings(DefaultsStore::shared(),
                              g_sharedSecretStore ? *g_sharedSecretStore : LibsecretSecretStore::shared());
    }();
    return *instance;  // lives as long as the process
}

bool AISettings::setSharedSecretStore(SecretStore &store)
{
    if (g_sharedMade)
        return false;
    g_sharedSecretStore = &store;
    return true;
}

AISettings *AISettings::create(QQmlEngine *, QJSEngine *)
{
    // Without this the QML engine would own the object returned here and delete it on its own
    // shutdown, while C++ code still reaches it through shared().
    QQmlEngine::setObjectOwnership(&shared(), QQmlEngine::CppOwnership);
    return &shared();
}

QStringList AISettings::providerNames()
{
    QStringList names;
    for (const AIProvider provider : kAllAIProviders)
        names.append(rawValue(provider));
    return names;
}

void AISettings::loadKeys()
{
    try {
        // Searching by account alone, without a destination, finds the keys of all destinations in
        // one go.
        for (const StoredSecret &item : m_secrets.search({{QStringLiteral("account"), kApiKeyKey}})) {
            const QString destination = item.attributes.value(kDestinationAttribute);
            if (destination.isEmpty())
                continue;  // not a key of ours
            // Recorded even when the secret is empty: the item exists, so a later save for this
            // destination without a key can delete it.
            m_storedDestinations.insert(destination);
            if (!item.secret.isEmpty())
                m_keys.insert(destination, item.secret);
        }
    } catch (const SecretStoreError &error) {
        reportKeyStorageFailure(error.description());
    }
}

// A key kept in the defaults by an older version moves into the keyring for the destination
// active now; the defaults entry goes only once the keyring holds the key.
void AISettings::moveKeyFromDefaults()
{
    const std::optional<QString> oldKey = m_defaults.stringValue(kApiKeyKey);
    if (!oldKey)
        return;
    if (oldKey->isEmpty()) {
        m_defaults.remove(kApiKeyKey);
        return;
    }
    const QString destination = apiKeyDestination();
    // Goes into memory before the store is tried, so the key works in this run even if the keyring
    // refuses it.
    m_keys.insert(destination, *oldKey);
    try {
        const SecretAttributes attributes = destinationAttributes(destination);
        m_secrets.write(kApiKeyKey, *oldKey, attributes);
        m_storedDestinations.insert(destination);
        // The write is done by a worker, so the key can be read back only after this wait. If the
        // result is missing or different, the defaults entry stays and the next start tries again.
        m_secrets.waitUntilWritten();
        if (m_secrets.read(kApiKeyKey, attributes) == oldKey)
            m_defaults.remove(kApiKeyKey);
    } catch (const SecretStoreError &error) {
        reportKeyStorageFailure(error.description());
    }
}

QString AISettings::apiKeyDestination() const
{
    // The URL is used exactly as entered: the same URL with and without a trailing slash makes two
    // destinations, each with its own key.
    if (m_customBaseURL.isEmpty())
        return rawValue(m_provider);
    return rawValue(m_provider) + QLatin1Char('@') + m_customBaseURL;
}

QString AISettings::effectiveModel() const
{
    return m_model.isEmpty() ? defaultModel(m_provider) : m_model;
}

QString AISettings::effectiveVisionModel() const
{
    return m_visionModel.isEmpty() ? kDefaultVisionModel : m_visionModel;
}

QString AISettings::effectiveAgentModel() const
{
    return m_agentModel.isEmpty() ? kDefaultAgentModel : m_agentModel;
}

QString AISettings::effectiveBaseURL() const
{
    return m_customBaseURL.isEmpty() ? defaultBaseURL(m_provider) : m_customBaseURL;
}

void AISettings::setProvider(AIProvider provider)
{
    if (!assign(m_provider, provider))
        return;
    emit providerChanged();
    emit apiKeyChanged();  // another destination
    emit effectiveValuesChanged();
    // Also writes the key already held for the new destination, if there is one. The item of the
    // previous destination is not touched.
    save();
}

void AISettings::setProviderName(const QString &name)
{
    if (const auto provider = aiProviderFromRawValue(name))
        setProvider(*provider);
}

void AISettings::setApiKey(const QString &key)
{
    // An absent key reads as an empty string, so clearing a key that is not there ends here.
    if (key == apiKey())
        return;
    if (key.isEmpty())
        m_keys.remove(apiKeyDestination());
    else
        m_keys.insert(apiKeyDestination(), key);
    emit apiKeyChanged();
    save();
}

void AISettings::setModel(const QString &model)
{
    if (!assign(m_model, model))
        return;
    emit modelChanged();
    emit effectiveValuesChanged();
    save();
}

void AISettings::setVisionModel(const QString &model)
{
    if (!assign(m_visionModel, model))
        return;
    emit visionModelChanged();
    emit effectiveValuesChanged();
    save();
}

void AISettings::setCustomBaseURL(const QString &url)
{
    if (!assign(m_customBaseURL, url))
        return;
    emit customBaseURLChanged();
    emit apiKeyChanged();  // another destination
    emit effectiveValuesChanged();
    save();
}

void AISettings::setStreamingEnabled(bool enabled)
{
    if (!assign(m_streamingEnabled, enabled))
        return;
    emit streamingEnabledChanged();
    save();
}

void AISettings::setTemperature(double temperature)
{
    if (!assign(m_temperature, temperature))
        return;
    emit temperatureChanged();
    save();
}

void AISettings::setMaxTokens(qint64 maxTokens)
{
    if (!assign(m_maxTokens, maxTokens))
        return;
    emit maxTokensChanged();
    save();
}

void AISettings::setAgentModel(const QString &model)
{
    if (!assign(m_agentModel, model))
        return;
    emit agentModelChanged();
    emit effectiveValuesChanged();
    save();
}

void AISettings::save()
{
    // A SecretStoreError is caught inside this call, so the defaults below are written even when
    // the keyring refuses the key.
    saveApiKey();
    m_defaults.setValues({
        {kProviderKey, DefaultsValue(rawValue(m_provider))},
        {kModelKey, DefaultsValue(m_model)},
        {kVisionModelKey, DefaultsValue(m_visionModel)},
        {kAgentModelKey, DefaultsValue(m_agentModel)},
        {kBaseURLKey, DefaultsValue(m_customBaseURL)},
        {kStreamingKey, DefaultsValue(m_streamingEnabled)},
        {kTemperatureKey, DefaultsValue(m_temperature)},
        {kMaxTokensKey, DefaultsValue(m_maxTokens)},
    });
}

void AISettings::saveApiKey()
{
    const QString destination = apiKeyDestination();
    const QString key = apiKey();
    try {
        if (!key.isEmpty()) {
            m_secrets.write(kApiKeyKey, key, destinationAttributes(destination));
            // Marks the write as handed over, not as finished; a later failure of the worker
            // arrives through writeFailed.
            m_storedDestinations.insert(destination);
        } else if (m_storedDestinations.contains(destination)) {
            // If this throws, the destination stays recorded, and the next save without a key
            // tries the deletion again.
            m_secrets.remove(kApiKeyKey, destinationAttributes(destination));
            m_storedDestinations.remove(destination);
        }
    } catch (const SecretStoreError &error) {
        reportKeyStorageFailure(error.description());
    }
}

void AISettings::reportKeyStorageFailure(const QString &description)
{
    // The warning text doubles as the flag that a failure was already reported, so repeated
    // failures neither fill the log nor emit again.
    if (!m_keyStorageWarning.isEmpty())
        return;
    aiSettingsLogger().warning(QStringLiteral("The API key cannot be kept in the keyring, so it lives in memory until VexTalk "
                                    "quits: %1")
                         .arg(description));
    m_keyStorageWarning = QStringLiteral("No keyring available: the key is kept only until VexTalk quits.");
    emit keyStorageWarningChanged();
}
