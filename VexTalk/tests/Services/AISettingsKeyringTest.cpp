// Runs inside scripts/with-desktop.sh: a session bus with an unlocked gnome-keyring.
#include "Services/AISettings.h"

#include "Platform/DefaultsStore.h"
#include "Platform/LibsecretSecretStore.h"

#include "test_support/run_command.h"
#include "test_support/temp_dir.h"
#include "test_paths.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// What `secret-tool lookup` prints for the key of `destination`; nothing when it fails.
std::optional<std::string> keyringLookup(const std::string &destination)
{
    const auto result = test_support::run_command({"secret-tool", "lookup", "service", "com.morlenco.vextalk", "account",
                                                   "ai_api_key", "destination", destination});
    if (result.status != 0)
        return std::nullopt;
    return result.out;
}

// The key a new process of the app reads back.
std::string keyOfANewProcess()
{
    const auto result = test_support::run_command({VEXTALK_PRINT_API_KEY});
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

void expectNoFileUnderHomeHolds(const QByteArray &secret)
{
    QDirIterator files(qEnvironmentVariable("HOME"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int checked = 0;
    while (files.hasNext()) {
        QFile file(files.next());
        ++checked;
        if (file.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(file.readAll().contains(secret)) << file.fileName().toStdString();
        }
    }
    EXPECT_GT(checked, 0) << "the defaults file is under HOME";
}

TEST(AISettingsKeyring, KeysAreKeptPerDestinationInTheSecretService)
{
    AISettings &settings = AISettings::shared();
    SecretStore &secrets = LibsecretSecretStore::shared();
    ASSERT_EQ(settings.keyStorageWarning(), QString());

    settings.setProvider(AIProvider::OpenAI);
    settings.setApiKey(u"k1"_s);
    secrets.waitUntilWritten();
    EXPECT_EQ(keyringLookup("OpenAI"), "k1");
    expectNoFileUnderHomeHolds("k1");

    settings.setProvider(AIProvider::OpenRouter);
    EXPECT_EQ(settings.apiKey(), QString());
    settings.setApiKey(u"k2"_s);
    settings.setProvider(AIProvider::OpenAI);
    EXPECT_EQ(settings.apiKey(), u"k1");
    secrets.waitUntilWritten();
    EXPECT_EQ(keyringLookup("OpenRouter"), "k2");
    EXPECT_EQ(keyOfANewProcess(), "k1");

    settings.setCustomBaseURL(u"https://proxy.test"_s);
    EXPECT_EQ(settings.apiKey(), QString());
    settings.setCustomBaseURL(QString());
    EXPECT_EQ(settings.apiKey(), u"k1");

    settings.setApiKey(QString());
    secrets.waitUntilWritten();
    EXPECT_EQ(keyringLookup("OpenAI"), std::nullopt);
    EXPECT_EQ(keyringLookup("OpenRouter"), "k2");
    EXPECT_EQ(keyOfANewProcess(), "");

    settings.setProvider(AIProvider::OpenRouter);
    EXPECT_EQ(keyOfANewProcess(), "k2");
    EXPECT_EQ(settings.keyStorageWarning(), QString());
    expectNoFileUnderHomeHolds("k2");
}

TEST(AISettingsKeyring, AKeyLeftInTheDefaultsMovesIntoTheKeyring)
{
    test_support::TempDir dir;
    const QString path = QString::fromStdString((dir.path() / "defaults.json").string());
    {
        DefaultsStore earlier(path);
        earlier.setString(u"ai_provider"_s, u"Ollama"_s);
        earlier.setString(u"ai_api_key"_s, u"old-key"_s);
    }
    DefaultsStore defaults(path);
    LibsecretSecretStore secrets;
    const AISettings settings(defaults, secrets);
    EXPECT_EQ(settings.apiKey(), u"old-key");
    EXPECT_EQ(settings.keyStorageWarning(), QString());
    EXPECT_EQ(keyringLookup("Ollama"), "old-key");
    EXPECT_FALSE(DefaultsStore(path).contains(u"ai_api_key"_s));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("old-key"));
}

} // namespace
