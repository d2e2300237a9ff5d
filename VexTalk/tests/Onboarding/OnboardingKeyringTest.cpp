// The wizard's key field over the Secret Service, inside scripts/with-desktop.sh (a session bus
// with an unlocked gnome-keyring): a typed key is the item of its provider, an emptied field
// deletes it, the other remote provider's key is an item of its own, and no key reaches the
// defaults file or a log line.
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

#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Drives the onboarding window's key field with simulated clicks and key presses, and checks the
// result from outside through the secret-tool program. The test opens the wizard on its key page,
// picks a provider, types or clears a key, waits for the secret store to finish writing, and only
// then looks the item up by its destination. The order matters: the field edits the key of the
// provider picked last, and a lookup before the write is done would read the old state. A lookup
// that exits with an error counts as no item.
std::optional<std::string> wizardKeyLookup(const std::string &destination)
{
    const auto result = test_support::run_command({"secret-tool", "lookup", "service", "com.morlenco.vextalk", "account",
                                                   "ai_api_key", "destination", destination});
    if (result.status != 0)
        return std::nullopt;
    return result.out;
}

// A missing or unopenable file reads as empty, which holds no key either.
QByteArray wizardDefaultsFile()
{
    QFile file(Paths::configFolder() + u"/defaults.json"_s);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(OnboardingKeyring, EachRemoteProvidersKeyIsAnItemOfItsOwnAndNothingElseHoldsIt)
{
    // Capturing starts before the settings and the window are touched, so what they log while
    // starting is searched for the keys too.
    LogCapture capture;
    AISettings &settings = AISettings::shared();
    // The settings are shared by the whole process, so the test sets its own starting point: no
    // custom address, and a provider other than the two it is about to click.
    settings.setCustomBaseURL(QString());
    settings.setProvider(AIProvider::Ollama);
    QQmlEngine engine;
    addVexTalkImportPath(engine);
    QStringList errors;
    const std::unique_ptr<QQuickWindow> window = PreviewRenderer::create(
        engine, QUrl(QLatin1String(PreviewRegistry::kModuleUrl) + u"Onboarding/OnboardingWindow.qml"_s),
        {{u"startPage"_s, 2}}, QSize(640, 520), &errors);
    // Everything below dereferences the window, so a failed load has to end the test here, with
    // the QML errors as the message.
    ASSERT_TRUE(window) << errors.join(u'\n').toStdString();
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_TRUE(settings.keyStorageWarning().isEmpty());

    // Grabbing the window renders a frame, so the items are laid out before the button is looked
    // up and clicked. The image itself is not needed. A failed ASSERT inside this lambda leaves
    // only the lambda, not the test.
    const auto click = [&](const QString &name) {
        (void)window->grabWindow();
        QQuickItem *button = findButton(*window, name);
        ASSERT_TRUE(button) << name.toStdString();
        clickItem(*window, button);
    };
    // The field is looked up afresh on each call instead of being kept across provider changes.
    // Key events go to the focused item, so typing has to wait until the focus has really arrived.
    const auto focusKeyField = [&] {
        QQuickItem *field = findNamed(*window, u"maskedKeyField"_s);
        ASSERT_TRUE(field);
        field->forceActiveFocus();
        ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusObject() == field; }));
    };
    // One key click per character, as a user would type it. The text must be Latin-1, because
    // toLatin1 turns other characters into 0. The wait at the end makes the item readable for
    // another process.
    const auto type = [&](const QString &text) {
        focusKeyField();
        for (const QChar c : text)
            QTest::keyClick(window.get(), c.toLatin1());
        LibsecretSecretStore::shared().waitUntilWritten();
    };
    const auto clear = [&] {
        focusKeyField();
        QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window.get(), Qt::Key_Backspace);
        LibsecretSecretStore::shared().waitUntilWritten();
    };

    click(u"OpenAI"_s);
    type(u"sk-wizard-1"_s);
    EXPECT_EQ(wizardKeyLookup("OpenAI"), "sk-wizard-1");

    click(u"OpenRouter"_s);
    // OpenRouter has no key yet, so the key typed for OpenAI must not stay in the field after the
    // switch.
    EXPECT_EQ(findNamed(*window, u"maskedKeyField"_s)->property("text").toString(), QString());
    type(u"or-wizard-2"_s);
    EXPECT_EQ(wizardKeyLookup("OpenRouter"), "or-wizard-2");
    // Typing the second key must leave the first one as it was.
    EXPECT_EQ(wizardKeyLookup("OpenAI"), "sk-wizard-1");

    for (const char *key : {"sk-wizard-1", "or-wizard-2"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(wizardDefaultsFile().contains(key));
        for (const LogRecord &record : capture.records())
            EXPECT_FALSE(record.text.contains(QString::fromLatin1(key))) << record.text.toStdString();
    }

    // Going back to OpenAI first makes the clearing hit its item and not OpenRouter's.
    click(u"OpenAI"_s);
    clear();
    // The lookup returns a string whenever secret-tool succeeds, even an empty one, so nullopt
    // asks for the item to be gone and not merely blank.
    EXPECT_EQ(wizardKeyLookup("OpenAI"), std::nullopt);
    EXPECT_EQ(wizardKeyLookup("OpenRouter"), "or-wizard-2");
}

} // namespace
