#include "Services/AISettings.h"

#include "Platform/DefaultsStore.h"
#include "Platform/LibsecretSecretStore.h"
#include "Platform/Logger.h"
#include "fakes/FakeSecretStore.h"

#include "test_support/scoped_env.h"
#include "test_support/temp_dir.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>

#include "Views/QmlModule.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString kLabel = QStringLiteral("com.morlenco.vextalk.AISettings");
const QString kWarning = QStringLiteral("No keyring available: the key is kept only until VexTalk quits.");
const SecretAttributes kOpenAI{{QStringLiteral("destination"), QStringLiteral("OpenAI")}};

// A defaults file and a secret store that outlive the settings objects made over them.
class Storage {
public:
    QString path() const { return QString::fromStdString((m_dir.path() / "defaults.json").string()); }

    // Writes the defaults file as an earlier run (or a user) left it.
    void writeDefaultsFile(const std::string &json) const
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(json));
    }

    nlohmann::json readDefaultsFile() const
    {
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly))
            return nullptr;
        const QByteArray bytes = file.readAll();
        return nlohmann::json::parse(bytes.begin(), bytes.end());
    }

    // Settings as a new start of the app makes them.
    AISettings &start()
    {
        m_defaults = std::make_unique<DefaultsStore>(path());
        m_settings = std::make_unique<AISettings>(*m_defaults, secrets);
        return *m_settings;
    }

    DefaultsStore &defaults() { return *m_defaults; }

    FakeSecretStore secrets;

private:
    test_support::TempDir m_dir;
    std::unique_ptr<DefaultsStore> m_defaults;
    std::unique_ptr<AISettings> m_settings;
};

TEST(AISettings, ProvidersKeepTheirOrderRawValuesAndDefaults)
{
    ASSERT_EQ(AISettings::providerNames(), (QStringList{u"Ollama"_s, u"OpenAI"_s, u"OpenRouter"_s}));
    for (const AIProvider provider : kAllAIProviders)
        EXPECT_EQ(aiProviderFromRawValue(rawValue(provider)), provider);
    for (const QString &text : {u"openai"_s, u"OPENAI"_s, u" OpenAI"_s, u"Mistral"_s, QString()})
        EXPECT_EQ(aiProviderFromRawValue(text), std::nullopt) << text.toStdString();
    EXPECT_EQ(defaultModel(AIProvider::Ollama), u"llama3.2:3b");
    EXPECT_EQ(defaultModel(AIProvider::OpenAI), u"gpt-4o-mini");
    EXPECT_EQ(defaultModel(AIProvider::OpenRouter), u"meta-llama/llama-3.2-3b-instruct:free");
    EXPECT_EQ(defaultBaseURL(AIProvider::Ollama) + u"/api/chat"_s, u"http://localhost:11434/api/chat");
    EXPECT_EQ(defaultBaseURL(AIProvider::OpenAI) + u"/v1/chat/completions"_s, u"https://api.openai.com/v1/chat/completions");
    EXPECT_EQ(defaultBaseURL(AIProvider::OpenRouter) + u"/v1/chat/completions"_s,
              u"https://openrouter.ai/api/v1/chat/completions");
}

TEST(AISettings, AFreshStartHasTheDefaultsAndWritesNothing)
{
    Storage storage;
    const AISettings &settings = storage.start();
    EXPECT_EQ(settings.provider(), AIProvider::Ollama);
    EXPECT_EQ(settings.providerName(), u"Ollama");
    EXPECT_EQ(settings.apiKey(), QString());
    EXPECT_EQ(settings.model(), QString());
    EXPECT_EQ(settings.effectiveModel(), u"llama3.2:3b");
    EXPECT_EQ(settings.effectiveBaseURL(), u"http://localhost:11434");
    EXPECT_FALSE(settings.streamingEnabled());
    EXPECT_EQ(settings.temperature(), 0.7);
    EXPECT_EQ(settings.maxTokens(), 2048);
    EXPECT_EQ(settings.visionModel(), u"qwen3-vl:2b");
    EXPECT_EQ(settings.agentModel(), u"llama3.2:3b");
    EXPECT_EQ(settings.keyStorageWarning(), QString());
    EXPECT_FALSE(QFile::exists(storage.path()));
    EXPECT_TRUE(storage.secrets.changes.isEmpty());
}

struct StoredFileCase {
    const char *file;
    AIProvider provider;
    const char *effectiveModel;
    double temperature;
    qint64 maxTokens;
    bool streaming;
};

TEST(AISettings, StoredValuesOfTheWrongKindFallBackToTheirDefaults)
{
    const std::vector<StoredFileCase> cases{
        {R"({"ai_provider": "openai"})", AIProvider::Ollama, "llama3.2:3b", 0.7, 2048, false},
        {R"({"ai_provider": "Mistral"})", AIProvider::Ollama, "llama3.2:3b", 0.7, 2048, false},
        {R"({"ai_provider": 1})", AIProvider::Ollama, "llama3.2:3b", 0.7, 2048, false},
        {R"({"ai_provider": "OpenRouter"})", AIProvider::OpenRouter, "meta-llama/llama-3.2-3b-instruct:free", 0.7, 2048,
         false},
        {R"({"ai_temperature": "hot"})", AIProvider::Ollama, "llama3.2:3b", 0.7, 2048, false},
        {R"({"ai_temperature": true})", AIProvider::Ollama, "llama3.2:3b", 0.7, 2048, false},
        {R"({"ai_temperature": 1})", AIProvider::Ollama, "llama3.2:3b", 1.0, 2048, false},
        {R"({"ai_temperature": 0.25})", AIProvider::Ollama, "llama3.2:3b", 0.25, 2048, false},
        {R"({"ai_max_tokens": 512.0})", AIProvider::Ollama, "llama3.2:3b", 0.7, 2048, false},
        {R"({"ai_max_tokens": "512"})", AIProvider::Ollama, "llama3.2:3b", 0.7, 2048, false},
        {R"({"ai_max_tokens": 512})", AIProvider::Ollama, "llama3.2:3b", 0.7, 512, false},
        {R"({"ai_model": 42, "ai_provider": "OpenAI"})", AIProvider::OpenAI, "gpt-4o-mini", 0.7, 2048, false},
        {R"({"ai_model": "mistral:7b"})", AIProvider::Ollama, "mistral:7b", 0.7, 2048, false},
        {R"({"ai_streaming": "yes"})", AIProvider::Ollama, "llama3.2:3b", 0.7, 2048, false},
        {R"({"ai_streaming": 1})", AIProvider::Ollama, "llama3.2:3b", 0.7, 2048, false},
        {R"({"ai_streaming": true})", AIProvider::Ollama, "llama3.2:3b", 0.7, 2048, true},
    };
    for (const StoredFileCase &c : cases) {
        SCOPED_TRACE(c.file);
        Storage storage;
        storage.writeDefaultsFile(c.file);
        const AISettings &settings = storage.start();
        EXPECT_EQ(settings.provider(), c.provider);
        EXPECT_EQ(settings.effectiveModel(), QString::fromUtf8(c.effectiveModel));
        EXPECT_EQ(settings.temperature(), c.temperature);
        EXPECT_EQ(settings.maxTokens(), c.maxTokens);
        EXPECT_EQ(settings.streamingEnabled(), c.streaming);
        EXPECT_EQ(storage.readDefaultsFile(), nlohmann::json::parse(c.file)) << "start-up rewrote the file";
    }
}

TEST(AISettings, StoredTextsOfTheWrongKindGiveTheTableDefaults)
{
    Storage storage;
    storage.writeDefaultsFile(R"({"ai_vision_model": false, "ai_agent_model": [], "ai_base_url": 3})");
    const AISettings &settings = storage.start();
    EXPECT_EQ(settings.visionModel(), u"qwen3-vl:2b");
    EXPECT_EQ(settings.agentModel(), u"llama3.2:3b");
    EXPECT_EQ(settings.customBaseURL(), QString());
    EXPECT_EQ(settings.effectiveBaseURL(), u"http://localhost:11434");
}

TEST(AISettings, EffectiveValuesFollowOnlyEmptyFields)
{
    Storage storage;
    AISettings &settings = storage.start();
    settings.setProvider(AIProvider::OpenRouter);
    EXPECT_EQ(settings.effectiveModel(), u"meta-llama/llama-3.2-3b-instruct:free");
    EXPECT_EQ(settings.effectiveBaseURL(), u"https://openrouter.ai/api");

    settings.setProvider(AIProvider::Ollama);
    settings.setModel(u"qwen3:8b"_s);
    settings.setCustomBaseURL(u"http://gpu-box:11434"_s);
    for (const AIProvider provider : kAllAIProviders) {
        settings.setProvider(provider);
        EXPECT_EQ(settings.model(), u"qwen3:8b") << "a provider change keeps the model";
        EXPECT_EQ(settings.effectiveModel(), u"qwen3:8b");
        EXPECT_EQ(settings.effectiveBaseURL(), u"http://gpu-box:11434");
    }

    settings.setCustomBaseURL(u" "_s);
    EXPECT_EQ(settings.effectiveBaseURL(), u" ");
    settings.setModel(u" "_s);
    EXPECT_EQ(settings.effectiveModel(), u" ");
    settings.setVisionModel(QString());
    settings.setAgentModel(QString());
    EXPECT_EQ(settings.effectiveVisionModel(), u"qwen3-vl:2b");
    EXPECT_EQ(settings.effectiveAgentModel(), u"llama3.2:3b");
    settings.setVisionModel(u"llava"_s);
    settings.setAgentModel(u"qwen3:4b"_s);
    EXPECT_EQ(settings.effectiveVisionModel(), u"llava");
    EXPECT_EQ(settings.effectiveAgentModel(), u"qwen3:4b");
}

TEST(AISettings, ChangingOneValueRewritesAllNine)
{
    Storage storage;
    storage.writeDefaultsFile(R"({"ai_provider": "OpenAI", "unrelated": "kept"})");
    storage.secrets.addItem(u"ai_api_key"_s, kOpenAI, u"sk-one"_s);
    AISettings &settings = storage.start();
    ASSERT_EQ(settings.apiKey(), u"sk-one");
    settings.setTemperature(0.5);

    const nlohmann::json file = storage.readDefaultsFile();
    const nlohmann::json expected = nlohmann::json::parse(R"({
        "ai_provider": "OpenAI", "ai_model": "", "ai_vision_model": "qwen3-vl:2b", "ai_agent_model": "llama3.2:3b",
        "ai_base_url": "", "ai_streaming": false, "ai_temperature": 0.5, "ai_max_tokens": 2048, "unrelated": "kept"})");
    EXPECT_EQ(file, expected);
    EXPECT_TRUE(file["ai_temperature"].is_number_float());
    EXPECT_TRUE(file["ai_max_tokens"].is_number_integer());
    EXPECT_FALSE(file.contains("ai_api_key"));
    ASSERT_EQ(storage.secrets.changes.size(), 1);
    EXPECT_EQ(storage.secrets.changes[0].account, u"ai_api_key");
    EXPECT_EQ(storage.secrets.changes[0].attributes, kOpenAI);
    EXPECT_EQ(storage.secrets.changes[0].secret, u"sk-one");

    // An integer-valued temperature stays a double in the file.
    settings.setTemperature(1.0);
    EXPECT_TRUE(storage.readDefaultsFile()["ai_temperature"].is_number_float());
}

TEST(AISettings, ASetterStoresAndAnnouncesBeforeItSaves)
{
    Storage storage;
    AISettings &settings = storage.start();
    std::optional<double> seenValue;
    std::optional<double> seenStored;
    QObject::connect(&settings, &AISettings::temperatureChanged, [&] {
        seenValue = settings.temperature();
        seenStored = storage.defaults().doubleValue(u"ai_temperature"_s);
    });
    settings.setTemperature(0.1);
    EXPECT_EQ(seenValue, 0.1);
    EXPECT_EQ(seenStored, std::nullopt);
    EXPECT_EQ(storage.defaults().doubleValue(u"ai_temperature"_s), 0.1);

    QSignalSpy spy(&settings, &AISettings::temperatureChanged);
    settings.setTemperature(0.1);
    EXPECT_EQ(spy.count(), 0) << "an equal value is no change";
}

TEST(AISettings, EveryValueSurvivesARestart)
{
    Storage storage;
    {
        AISettings &settings = storage.start();
        settings.setProvider(AIProvider::OpenRouter);
        settings.setCustomBaseURL(u"https://proxy.test/api"_s);
        settings.setApiKey(u"sk-or-1"_s);
        settings.setModel(u"m"_s);
        settings.setVisionModel(u"v"_s);
        settings.setStreamingEnabled(true);
        settings.setTemperature(1.25);
        settings.setMaxTokens(9'007'199'254'740'993);
        settings.setAgentModel(u"a"_s);
    }
    const AISettings &settings = storage.start();
    EXPECT_EQ(settings.provider(), AIProvider::OpenRouter);
    EXPECT_EQ(settings.apiKey(), u"sk-or-1");
    EXPECT_EQ(settings.model(), u"m");
    EXPECT_EQ(settings.visionModel(), u"v");
    EXPECT_EQ(settings.customBaseURL(), u"https://proxy.test/api");
    EXPECT_TRUE(settings.streamingEnabled());
    EXPECT_EQ(settings.temperature(), 1.25);
    EXPECT_EQ(settings.maxTokens(), 9'007'199'254'740'993);
    EXPECT_EQ(settings.agentModel(), u"a");
    EXPECT_EQ(storage.readDefaultsFile().dump().find("sk-or-1"), std::string::npos);
}

TEST(AISettings, EachDestinationHasItsOwnKey)
{
    Storage storage;
    AISettings &settings = storage.start();
    QSignalSpy keyChanges(&settings, &AISettings::apiKeyChanged);
    settings.setProvider(AIProvider::OpenAI);
    settings.setApiKey(u"k1"_s);
    EXPECT_EQ(settings.apiKeyDestination(), u"OpenAI");

    settings.setProvider(AIProvider::OpenRouter);
    EXPECT_EQ(settings.apiKey(), QString()) << "an OpenAI key is not sent to OpenRouter";
    settings.setApiKey(u"k2"_s);
    settings.setProvider(AIProvider::OpenAI);
    EXPECT_EQ(settings.apiKey(), u"k1");

    settings.setCustomBaseURL(u"https://proxy.test"_s);
    EXPECT_EQ(settings.apiKeyDestination(), u"OpenAI@https://proxy.test");
    EXPECT_EQ(settings.apiKey(), QString()) << "a default-host key is not sent to a custom base URL";
    settings.setApiKey(u"k3"_s);
    settings.setCustomBaseURL(QString());
    EXPECT_EQ(settings.apiKey(), u"k1");
    EXPECT_EQ(keyChanges.count(), 8) << "every key and every destination change is announced";

    QMap<QString, QString> stored;
    for (const StoredSecret &item : storage.secrets.items)
        stored.insert(item.attributes.value(u"destination"_s), item.secret);
    EXPECT_EQ(stored, (QMap<QString, QString>{{u"OpenAI"_s, u"k1"_s},
                                              {u"OpenRouter"_s, u"k2"_s},
                                              {u"OpenAI@https://proxy.test"_s, u"k3"_s}}));

    // A new start reads every destination's key back.
    AISettings &restarted = storage.start();
    EXPECT_EQ(restarted.apiKey(), u"k1");
    restarted.setProvider(AIProvider::OpenRouter);
    EXPECT_EQ(restarted.apiKey(), u"k2");
}

TEST(AISettings, AnEmptyKeyDeletesOnlyAnItemThatExists)
{
    Storage storage;
    storage.secrets.addItem(u"ai_api_key"_s, kOpenAI, u"k1"_s);
    storage.writeDefaultsFile(R"({"ai_provider": "OpenAI"})");
    AISettings &settings = storage.start();
    settings.setApiKey(QString());
    EXPECT_TRUE(storage.secrets.items.isEmpty());
    ASSERT_EQ(storage.secrets.changes.size(), 1);
    EXPECT_EQ(storage.secrets.changes[0].secret, std::nullopt);
    EXPECT_EQ(storage.secrets.changes[0].attributes, kOpenAI);

    // Later saves with no key send nothing more for this or another destination.
    settings.setMaxTokens(100);
    settings.setProvider(AIProvider::OpenRouter);
    settings.setStreamingEnabled(true);
    EXPECT_EQ(storage.secrets.changes.size(), 1);
}

TEST(AISettings, KeyItemsWithoutADestinationAreIgnored)
{
    Storage storage;
    storage.secrets.addItem(u"ai_api_key"_s, {}, u"sk-somewhere"_s);
    storage.secrets.addItem(u"other"_s, kOpenAI, u"sk-other"_s);
    storage.writeDefaultsFile(R"({"ai_provider": "OpenAI"})");
    const AISettings &settings = storage.start();
    EXPECT_EQ(settings.apiKey(), QString());
}

TEST(AISettings, AKeyLeftInTheDefaultsMovesToTheActiveDestination)
{
    Storage storage;
    storage.writeDefaultsFile(R"({"ai_provider": "OpenRouter", "ai_api_key": "old"})");
    const AISettings &settings = storage.start();
    EXPECT_EQ(settings.apiKey(), u"old");
    EXPECT_EQ(settings.keyStorageWarning(), QString());
    ASSERT_EQ(storage.secrets.items.size(), 1);
    EXPECT_EQ(storage.secrets.items[0].attributes.value(u"destination"_s), u"OpenRouter");
    EXPECT_EQ(storage.secrets.items[0].secret, u"old");
    EXPECT_EQ(storage.readDefaultsFile(), nlohmann::json::parse(R"({"ai_provider": "OpenRouter"})"));
}

TEST(AISettings, AKeyTheKeyringRefusesStaysInTheDefaultsAndInMemory)
{
    LogCapture capture;
    Storage storage;
    storage.secrets.mode = FakeSecretStore::Mode::FailingWrites;
    storage.writeDefaultsFile(R"({"ai_api_key": "old"})");
    const AISettings &settings = storage.start();
    QCoreApplication::processEvents();
    EXPECT_EQ(settings.apiKey(), u"old");
    EXPECT_EQ(settings.keyStorageWarning(), kWarning);
    EXPECT_EQ(storage.readDefaultsFile(), nlohmann::json::parse(R"({"ai_api_key": "old"})"));
    EXPECT_EQ(capture.records(kLabel, LogLevel::Warning).size(), 1);
}

TEST(AISettings, ARefusedWriteKeepsTheKeyForTheRunAndWarnsOnce)
{
    LogCapture capture;
    Storage storage;
    storage.secrets.mode = FakeSecretStore::Mode::FailingWrites;
    AISettings &settings = storage.start();
    QSignalSpy warnings(&settings, &AISettings::keyStorageWarningChanged);
    settings.setApiKey(u"sk-refused-123"_s);
    EXPECT_EQ(settings.apiKey(), u"sk-refused-123");
    EXPECT_EQ(settings.keyStorageWarning(), QString()) << "the refusal arrives later";
    QCoreApplication::processEvents();
    EXPECT_EQ(settings.keyStorageWarning(), kWarning);
    settings.setApiKey(u"sk-refused-1234"_s);
    QCoreApplication::processEvents();
    EXPECT_EQ(warnings.count(), 1);
    const QList<LogRecord> logged = capture.records(kLabel, LogLevel::Warning);
    ASSERT_EQ(logged.size(), 1);
    for (const LogRecord &record : capture.records())
        EXPECT_FALSE(record.text.contains(u"sk-refused")) << record.text.toStdString();
    EXPECT_EQ(settings.apiKey(), u"sk-refused-1234");
}

TEST(AISettings, WithoutASessionBusTheKeyLivesOnlyInMemory)
{
    test_support::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    LogCapture capture;
    Storage storage;
    storage.writeDefaultsFile(R"({"ai_api_key": "old"})");
    LibsecretSecretStore secrets;
    DefaultsStore defaults(storage.path());
    AISettings settings(defaults, secrets);
    EXPECT_EQ(settings.apiKey(), u"old");
    EXPECT_EQ(settings.keyStorageWarning(), kWarning);
    EXPECT_EQ(storage.readDefaultsFile(), nlohmann::json::parse(R"({"ai_api_key": "old"})"));

    settings.setProvider(AIProvider::OpenAI);
    settings.setApiKey(u"sk-memory-only-0123456789"_s);
    EXPECT_EQ(settings.apiKey(), u"sk-memory-only-0123456789");
    EXPECT_EQ(capture.records(kLabel, LogLevel::Warning).size(), 1);
    QDirIterator files(qEnvironmentVariable("HOME"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(file.readAll().contains("sk-memory-only")) << file.fileName().toStdString();
        }
    }
}

TEST(AISettings, QmlSeesTheSharedSettings)
{
    QQmlEngine engine;
    addVexTalkImportPath(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport VexTalk\nItem {\n"
                      "  property string model: AISettings.effectiveModel\n"
                      "  property var providers: AISettings.providers\n"
                      "  function choose() { AISettings.provider = \"OpenAI\" }\n}\n",
                      QUrl(u"file:///inline.qml"_s));
    std::unique_ptr<QObject> object(component.create());
    ASSERT_NE(object, nullptr) << component.errorString().toStdString();
    EXPECT_EQ(object->property("model").toString(), u"llama3.2:3b");
    EXPECT_EQ(object->property("providers").toStringList(), AISettings::providerNames());
    QMetaObject::invokeMethod(object.get(), "choose");
    EXPECT_EQ(AISettings::shared().provider(), AIProvider::OpenAI);
    EXPECT_EQ(object->property("model").toString(), u"gpt-4o-mini") << "the binding follows the provider";
}

} // namespace
