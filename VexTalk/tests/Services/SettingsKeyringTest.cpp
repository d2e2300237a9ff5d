// The settings sheet's key field over the Secret Service, inside scripts/with-desktop.sh (a
// session bus with an unlocked gnome-keyring): typed keys reach one item per destination and
// no file or log line, an emptied field deletes its item; without a Secret Service the sheet
// shows the warning and nothing is written.
#include "Platform/DefaultsStore.h"
#include "Platform/LibsecretSecretStore.h"
#include "Platform/Logger.h"
#include "Platform/Paths.h"
#include "Services/AISettings.h"
#include "Views/PreviewRegistry.h"
#include "Views/PreviewRenderer.h"
#include "Views/QmlModule.h"
#include "Views/QuickItems.h"
#include "EventLoop.h"

#include "test_support/run_command.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Set in the process started without a Secret Service.
constexpr const char *kNoKeyringVariable = "VEXTALK_TEST_WITHOUT_KEYRING";

// Asks the Secret Service through the separate program secret-tool, so the answer can't come from
// a value this process merely holds in memory. The attributes select the item of one destination;
// a non-zero exit status, as for an item that isn't found, becomes nullopt.
std::optional<std::string> keyringLookup(const std::string &destination)
{
    const auto result = test_support::run_command({"secret-tool", "lookup", "service", "com.morlenco.vextalk", "account",
                                                   "ai_api_key", "destination", destination});
    if (result.status != 0)
        return std::nullopt;
    return result.out;
}

QByteArray defaultsFile()
{
    QFile file(Paths::configFolder() + u"/defaults.json"_s);
    // A file that does not exist reads as empty and so counts as holding no key.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SettingsKeyring : public ::testing::Test {
protected:
    LogCapture capture;
    // The process-wide settings, not a copy: what one test sets is still there for the next, so
    // each test chooses its provider before it opens the sheet.
    AISettings &settings = AISettings::shared();
    QQmlEngine engine;
    // Declared after the engine, so the window and its QML items are destroyed before the engine
    // they came from.
    std::unique_ptr<QQuickWindow> window;

    void showSheet()
    {
        addVexTalkImportPath(engine);
        QStringList errors;
        window = PreviewRenderer::create(engine, QUrl(QLatin1String(PreviewRegistry::kModuleUrl) + u"Views/SettingsSheet.qml"_s),
                                         {}, QSize(450, 900), &errors);
        ASSERT_TRUE(window) << errors.join(u'\n').toStdString();
        window->requestActivate();
        // The field can take keyboard focus only in an active window, so typing must not begin
        // earlier.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        (void)window->grabWindow();
    }
    void click(const QString &name)
    {
        (void)window->grabWindow();
        // The button is looked up after a grab, which renders the scene, so that its position
        // reflects the latest change.
        QQuickItem *button = findButton(*window, name);
        ASSERT_TRUE(button) << name.toStdString();
        clickItem(*window, button);
    }
    // Types `text` into the masked key field.
    void typeKey(const QString &text)
    {
        QQuickItem *field = findNamed(*window, u"maskedKeyField"_s);
        ASSERT_TRUE(field);
        field->forceActiveFocus();
        // Key events go to the window and from there to the focused item; without this wait the
        // first characters could be lost.
        ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusObject() == field; }));
        for (const QChar c : text)
            QTest::keyClick(window.get(), c.toLatin1());
    }
    void expectNowhereButTheKeyring(const QByteArray &key)
    {
        // Searches the whole defaults file and each record logged since the fixture was built, so
        // it also covers what happened while the sheet was opening.
        EXPECT_FALSE(defaultsFile().contains(key));
        for (const LogRecord &record : capture.records())
            EXPECT_FALSE(record.text.contains(QString::fromLatin1(key))) << record.text.toStdString();
    }
};

TEST_F(SettingsKeyring, TypedKeysGoToTheirDestinationsItemAndNowhereElse)
{
    if (qEnvironmentVariableIsSet(kNoKeyringVariable))
        GTEST_SKIP() << "the process without a Secret Service";
    settings.setProvider(AIProvider::OpenAI);
    // With no custom base URL the item's destination is the provider's name, as the lookups below
    // expect.
    settings.setCustomBaseURL(QString());
    showSheet();
    ASSERT_TRUE(settings.keyStorageWarning().isEmpty());
    typeKey(u"sk-test-1"_s);
    // The lookup runs in another process, so the write has to be finished first.
    LibsecretSecretStore::shared().waitUntilWritten();
    EXPECT_EQ(keyringLookup("OpenAI"), "sk-test-1");

    click(u"OpenRouter"_s);
    // OpenRouter has no key yet, so the field must not go on showing the one typed for OpenAI.
    EXPECT_EQ(findNamed(*window, u"maskedKeyField"_s)->property("text").toString(), QString());
    typeKey(u"or-test-2"_s);
    LibsecretSecretStore::shared().waitUntilWritten();
    EXPECT_EQ(keyringLookup("OpenRouter"), "or-test-2");
    EXPECT_EQ(keyringLookup("OpenAI"), "sk-test-1");
    expectNowhereButTheKeyring("sk-test-1");
    expectNowhereButTheKeyring("or-test-2");

    // Select all and Backspace empty the field by keyboard, as a user would.
    QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_Backspace);
    LibsecretSecretStore::shared().waitUntilWritten();
    // The item is gone rather than holding an empty text, and the other destination's item is
    // untouched.
    EXPECT_EQ(keyringLookup("OpenRouter"), std::nullopt);
    EXPECT_EQ(keyringLookup("OpenAI"), "sk-test-1");
}

TEST_F(SettingsKeyring, WithoutASecretServiceTheSheetWarnsAndStoresNoKey)
{
    if (!qEnvironmentVariableIsSet(kNoKeyringVariable)) {
        // The same test in a process whose session bus does not exist.
        const auto result = test_support::run_command(
            {"env", std::string(kNoKeyringVariable) + "=1", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus",
             QCoreApplication::applicationFilePath().toStdString(), "--gtest_filter=SettingsKeyring.WithoutASecretService*"});
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        // Exit status 0 alone would also come from a filter that matches nothing or a skipped
        // test, so the summary must name one passed test.
        EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
        return;
    }
    settings.setProvider(AIProvider::OpenAI);
    showSheet();
    const QString warning = u"No keyring available: the key is kept only until VexTalk quits."_s;
    EXPECT_TRUE(PreviewRenderer::visibleTexts(*window).contains(warning));
    typeKey(u"sk-offline-3"_s);
    // The key stays usable in memory even though nothing is written.
    EXPECT_EQ(settings.apiKey(), u"sk-offline-3"_s);
    expectNowhereButTheKeyring("sk-offline-3");
}

} // namespace
