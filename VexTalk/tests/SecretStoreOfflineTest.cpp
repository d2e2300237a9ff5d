#include "Platform/LibsecretSecretStore.h"
#include "Platform/SecretStoreError.h"

#include "test_support/scoped_env.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

namespace {

TEST(SecretStoreWithoutSessionBus, EveryCallFailsAtOnceAndNothingReachesAFile)
{
    test_support::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    test_support::ScopedEnv noDisplay("DISPLAY", std::nullopt);
    LibsecretSecretStore store;
    const QString secret = QStringLiteral("sk-never-stored-0123456789");
    const auto expectClearError = [](auto call) {
        try {
            call();
            ADD_FAILURE() << "no SecretStoreError";
        } catch (const SecretStoreError &error) {
            EXPECT_TRUE(error.description().contains(QStringLiteral("Secret Service is unavailable")));
        }
    };
    expectClearError([&] { store.write(QStringLiteral("ai_api_key"), secret); });
    expectClearError([&] { (void)store.read(QStringLiteral("ai_api_key")); });
    expectClearError([&] { (void)store.search({}); });
    expectClearError([&] { store.remove(QStringLiteral("ai_api_key")); });

    QDirIterator files(qEnvironmentVariable("HOME"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(file.readAll().contains(secret.toUtf8())) << file.fileName().toStdString();
        }
    }
}

} // namespace
