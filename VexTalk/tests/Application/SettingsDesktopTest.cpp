// The settings sheet and the model picker in the real program on the throw-away desktop,
// through the UI reader, xdotool and xclip: Ctrl+, opens the sheet and fetches the installed
// models, a picked model and provider reach defaults.json, a key pasted from the X clipboard
// reaches the Secret Service item of its destination and no file, the Edit menu's Paste
// reaches the focused field, "Done" closes the sheet;
// the input area's model button opens the popover, a row stores its model, and "Manage
// models" brings the sheet back.
#include "Application/ProgramFixture.h"

#include "test_support/run_command.h"

#include <QScopeGuard>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString kButton = u"push button"_s;

int tagRequests(const FakeServer &server)
{
    int count = 0;
    for (const nlohmann::json &request : server.requests())
        count += request.value("method", "") == "GET" && request.value("path", "") == "/api/tags";
    return count;
}

class SettingsDesktop : public ProgramFixture {
protected:
    bool clickObject(const QString &role, const QString &name) const
    {
        const std::optional<UiObject> object = ui().waitFor(role, name);
        return object && ui().click(*object);
    }
    bool waitForDefault(const QString &key, const DefaultsValue &value) const
    {
        return QTest::qWaitFor([&] { return storedDefault(key) == value; }, 30000);
    }
    // xclip serves `text` as the clipboard until it is stopped; it is ours to stop.
    static bool serveClipboard(QProcess &clip, const QByteArray &text)
    {
        stopServing(clip);
        clip.start(u"xclip"_s, {u"-quiet"_s, u"-selection"_s, u"clipboard"_s});
        if (!clip.waitForStarted(30000))
            return false;
        clip.write(text);
        clip.closeWriteChannel();
        return QTest::qWaitFor([&] {
            QProcess read;
            read.start(u"xclip"_s, {u"-selection"_s, u"clipboard"_s, u"-o"_s});
            return read.waitForFinished(5000) && read.readAllStandardOutput() == text;
        }, 30000);
    }
    static void stopServing(QProcess &clip)
    {
        if (clip.state() == QProcess::NotRunning)
            return;
        clip.kill();
        clip.waitForFinished(5000);
    }
    [[nodiscard]] QByteArray defaultsFile() const
    {
        QFile file(defaultsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(SettingsDesktop, TheSheetAndThePopoverStoreWhatIsChosen)
{
    start();
    ASSERT_TRUE(ui().waitFor(kButton, u"Switch model"_s));
    const int before = tagRequests(server());  // the chat window's own availability check
    ASSERT_TRUE(pressKeys(u"ctrl+comma"_s));
    ASSERT_TRUE(ui().waitFor(u"label"_s, u"Settings"_s));
    EXPECT_TRUE(QTest::qWaitFor([&] { return tagRequests(server()) == before + 1; }, 30000));
    QTest::qWait(300);
    EXPECT_EQ(tagRequests(server()), before + 1);

    // The text model's picker is the first one.
    bool listed = false;
    ui().waitUntil([](const QList<UiObject> &reading) {
        const auto picker = UiTree::find(reading, u"combo box"_s, u"Model"_s);
        return picker && !picker->rect.isEmpty();
    }, &listed);
    ASSERT_TRUE(listed);
    ASSERT_TRUE(clickObject(u"combo box"_s, u"Model"_s));
    std::optional<UiObject> entry;
    ui().waitUntil([&](const QList<UiObject> &reading) {
        for (const UiObject &object : reading) {
            if (object.name == u"llama3:latest" && object.role != u"text")
                entry = object;
        }
        return entry.has_value();
    });
    ASSERT_TRUE(entry);
    ASSERT_TRUE(ui().click(*entry));
    EXPECT_TRUE(waitForDefault(u"ai_model"_s, DefaultsValue(u"llama3:latest"_s)));

    ASSERT_TRUE(clickObject(u"check box"_s, u"OpenAI"_s));
    EXPECT_TRUE(waitForDefault(u"ai_provider"_s, DefaultsValue(u"OpenAI"_s)));

    // The key field: empty for this destination, pasted from the X clipboard.
    std::optional<UiObject> keyField;
    ui().waitUntil([&](const QList<UiObject> &reading) {
        for (const UiObject &object : reading) {
            if (object.role == u"password text")
                keyField = object;
        }
        return keyField.has_value();
    });
    ASSERT_TRUE(keyField);
    QProcess clip;
    const auto stopClip = qScopeGuard([&] { stopServing(clip); });
    ASSERT_TRUE(serveClipboard(clip, "sk-e2e-3"));
    ASSERT_TRUE(ui().click(*keyField));
    ASSERT_TRUE(pressKeys(u"ctrl+v"_s));
    const QString destination = u"OpenAI@"_s + server().url(QString()).toString();
    std::optional<std::string> stored;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (stored = keyringLookup(destination)) == "sk-e2e-3"; }, 30000))
        << stored.value_or("(no item)");
    EXPECT_FALSE(defaultsFile().contains("sk-e2e-3"));
    for (const UiObject &object : ui().objects())
        EXPECT_FALSE(object.text.contains(u"sk-e2e-3"_s)) << "shown in clear: " << object.role.toStdString();

    // The Edit menu's Paste, chosen with the mouse, reaches the focused field of the sheet.
    ASSERT_TRUE(clickObject(u"text"_s, u"Model name (leave empty for default)"_s));
    ASSERT_TRUE(pressKeys(u"ctrl+a"_s));  // the field shows the model picked above
    ASSERT_TRUE(serveClipboard(clip, "gpt-from-menu"));
    ASSERT_TRUE(clickObject(u"menu item"_s, u"Edit"_s));
    ASSERT_TRUE(clickObject(u"menu item"_s, u"Paste"_s));
    EXPECT_TRUE(waitForDefault(u"ai_model"_s, DefaultsValue(u"gpt-from-menu"_s)));

    ASSERT_TRUE(clickObject(kButton, u"Done"_s));
    ASSERT_TRUE(waitGone(u"label"_s, u"Settings"_s));

    ASSERT_TRUE(clickObject(kButton, u"Switch model"_s));
    if (!ui().waitFor(u"label"_s, u"OPENAI MODELS"_s)) {
        QStringList lines;
        for (const UiObject &object : ui().objects())
            lines.append(object.role + u'\t' + object.name);
        FAIL() << lines.join(u'\n').toStdString();
    }
    ASSERT_TRUE(clickObject(kButton, u"gpt-4o"_s));
    EXPECT_TRUE(waitForDefault(u"ai_model"_s, DefaultsValue(u"gpt-4o"_s)));
    EXPECT_TRUE(waitGone(u"label"_s, u"OPENAI MODELS"_s));

    ASSERT_TRUE(clickObject(kButton, u"Switch model"_s));
    ASSERT_TRUE(clickObject(kButton, u"Manage models"_s));
    EXPECT_TRUE(ui().waitFor(u"label"_s, u"Settings"_s));
    EXPECT_TRUE(waitGone(u"label"_s, u"OPENAI MODELS"_s));
}

} // namespace
