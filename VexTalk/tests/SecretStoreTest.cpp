// Runs inside scripts/with-desktop.sh: a session bus with an unlocked gnome-keyring.
#include "Platform/LibsecretSecretStore.h"

#include "test_support/run_command.h"

#include <gtest/gtest.h>

namespace {

std::string secretToolLookup(const QString &account)
{
    return test_support::run_command({"secret-tool", "lookup", "service", "com.morlenco.vextalk", "account",
                                      account.toStdString()})
        .out;
}

TEST(SecretStore, WriteReadSearchAndDeleteRoundTrip)
{
    LibsecretSecretStore store;
    const QString account = QStringLiteral("ai_api_key");
    for (int i = 0; i < 100; ++i)
        store.write(account, QStringLiteral("sk-test-%1").arg(i));
    // The queued value is visible before the service has it.
    EXPECT_EQ(store.read(account), QStringLiteral("sk-test-99"));
    store.waitUntilWritten();
    EXPECT_EQ(store.read(account), QStringLiteral("sk-test-99"));
    EXPECT_EQ(secretToolLookup(account), "sk-test-99");

    store.write(QStringLiteral("other"), QStringLiteral("second ✅"));
    const QList<StoredSecret> all = store.search({});
    ASSERT_EQ(all.size(), 2);
    const QList<StoredSecret> one = store.search({{QStringLiteral("account"), QStringLiteral("other")}});
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].secret, QStringLiteral("second ✅"));
    EXPECT_EQ(one[0].attributes.value(QStringLiteral("service")), QStringLiteral("com.morlenco.vextalk"));

    store.remove(account);
    EXPECT_EQ(store.read(account), std::nullopt);
    store.waitUntilWritten();
    EXPECT_EQ(store.read(account), std::nullopt);
    EXPECT_EQ(secretToolLookup(account), "");
}

TEST(SecretStore, ItemsOfOneAccountAreKeptApartByTheirAttributes)
{
    LibsecretSecretStore store;
    const QString account = QStringLiteral("ai_api_key");
    const SecretAttributes first{{QStringLiteral("destination"), QStringLiteral("OpenAI")}};
    const SecretAttributes second{{QStringLiteral("destination"), QStringLiteral("OpenAI@https://proxy.test")}};
    store.write(account, QStringLiteral("k1"), first);
    store.write(account, QStringLiteral("k2"), second);
    store.write(account, QStringLiteral("k1b"), first);  // replaces, in the queue and in the service
    EXPECT_EQ(store.read(account, first), QStringLiteral("k1b"));
    store.waitUntilWritten();
    EXPECT_EQ(store.read(account, first), QStringLiteral("k1b"));
    EXPECT_EQ(store.read(account, second), QStringLiteral("k2"));
    EXPECT_EQ(store.search({{QStringLiteral("account"), account}}).size(), 2);

    store.remove(account, first);
    store.waitUntilWritten();
    EXPECT_EQ(store.read(account, first), std::nullopt);
    const QList<StoredSecret> left = store.search({{QStringLiteral("account"), account}});
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].attributes.value(QStringLiteral("destination")), QStringLiteral("OpenAI@https://proxy.test"));
    EXPECT_EQ(left[0].secret, QStringLiteral("k2"));

    store.remove(account, second);
    store.waitUntilWritten();
    EXPECT_TRUE(store.search({{QStringLiteral("account"), account}}).isEmpty());
}

} // namespace
