// A streamed answer with Markdown in the real program on the throw-away desktop: the reader
// sees the code block's tag and lines without fences, "Copy code" leaves exactly the code on
// the X clipboard, and a click on a web link hands it to the stand-in `xdg-open` first on
// the program's PATH, while a javascript: link opens nothing.
#include "Application/ProgramFixture.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Has no fence and no final newline. The same string is streamed, looked up in the window and
// compared with the clipboard, so a changed space or line break in any of them fails the test.
const QString kCode = u"def parse(text):\n    return tree(text)"_s;
// Each entry is streamed as one token. "That is all." comes last, so once it is on screen the
// whole code block has arrived.
const QStringList kAnswerLines{u"Here is the parser in short.\n\n"_s,
                               u"- it reads **tokens**\n"_s,
                               u"- [docs](https://example.org/docs)\n"_s,
                               u"- [x](javascript:alert(1))\n\n"_s,
                               u"```py\n"_s,
                               kCode + u"\n```\n"_s,
                               u"That is all."_s};

// Answers a single chat request: the seven tokens, then an empty line marked as done, eight lines
// with a delay of 0.2 between them.
nlohmann::json markdownScenario()
{
    nlohmann::json lines = nlohmann::json::array();
    for (const QString &token : kAnswerLines)
        lines.push_back(ollamaChatLine(token, false));
    lines.push_back(ollamaChatLine(QString(), true));
    nlohmann::json response{{"headers", {{"Content-Type", "application/x-ndjson"}}}, {"lines", lines}, {"line_delay", 0.2}};
    return {{"routes", {{"POST /api/chat", nlohmann::json::array({response})}}}};
}

// The name must match in full; the first match in reading order wins.
std::optional<UiObject> named(const QList<UiObject> &reading, const QString &name)
{
    for (const UiObject &object : reading)
        if (object.name == name)
            return object;
    return std::nullopt;
}

std::string describe(const QList<UiObject> &reading)
{
    std::string out;
    for (const UiObject &object : reading)
        out += "\n  " + object.role.toStdString() + " | " + object.name.toStdString() + " | " + object.text.toStdString();
    return out;
}

// The start of the text of a bullet line `object`, past its marker.
UiObject leftEnd(UiObject object)
{
    // The result is 12 pixels wide from 18 pixels in: a left edge of 100 gives x 118 to 129. This
    // keeps the click on the first letters even where the line's rectangle is much wider than a
    // short link such as "x". The caller's object is unchanged, being passed by value.
    object.rect = QRect(object.rect.left() + 18, object.rect.top(), 12, object.rect.height());
    return object;
}

class MarkdownDesktop : public ProgramFixture {
protected:
    // Puts the setting, the stored thread and the opener in place before the test calls start().
    MarkdownDesktop()
    {
        QDir().mkpath(folder() + u"/.vexdig.db"_s);
        setDefault(u"ai_streaming"_s, true);
        const QDateTime created = QDateTime::fromString(u"2025-03-01T09:00:00.000Z"_s, Qt::ISODateWithMs);
        seed({.threads = {{.id = u"t-1"_s, .title = u"New Chat"_s, .folderPath = folder(), .isPinned = false,
                           .createdAt = created, .updatedAt = created}}});
        // The stand-in opener records its argument.
        QDir().mkpath(path(u"bin"_s));
        QFile opener(path(u"bin/xdg-open"_s));
        opener.open(QIODevice::WriteOnly);
        // Appends one line per call, so a second opening would show up beside the first instead of
        // overwriting it.
        opener.write(("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + openedPath().toUtf8() + "'\n"));
        // Closed before the program can run it: this flushes the script, and Linux refuses to
        // execute a file still open for writing.
        opener.close();
        opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    [[nodiscard]] QString openedPath() const { return path(u"opened.txt"_s); }
    // Empty as long as the opener has not run, since the file does not exist until then; the test
    // polls on that.
    [[nodiscard]] QString opened() const
    {
        QFile file(openedPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Returns void because the ASSERT macros require it; a failed one leaves only this helper, not
    // the test that called it.
    void ask(const QString &question)
    {
        ASSERT_TRUE(ui().waitFor(u"label"_s, u"Indexed"_s));
        ASSERT_TRUE(pressKeys(u"ctrl+l"_s));
        ASSERT_TRUE(typeText(question));
        ASSERT_TRUE(pressKeys(u"Return"_s));
    }

    // A timeout reads as empty text, which a polling caller takes as "not yet".
    [[nodiscard]] static QString clipboard()
    {
        QProcess xclip;
        xclip.start(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s});
        return xclip.waitForFinished(10000) ? QString::fromUtf8(xclip.readAllStandardOutput()) : QString();
    }
};

TEST_F(MarkdownDesktop, CodeBlockCopiesAndLinksOpenOnlyForTheWeb)
{
    // Set before start(), because a child process gets its environment at launch.
    const test_support::ScopedEnv programPath("PATH", (path(u"bin"_s) + u':' + qEnvironmentVariable("PATH")).toStdString());
    start(markdownScenario());
    ask(u"How does the parser work?"_s);

    bool shown = false;
    const QList<UiObject> reading = ui().waitUntil(
        [](const QList<UiObject> &objects) { return named(objects, u"That is all."_s) && named(objects, u"py"_s); }, &shown);
    ASSERT_TRUE(shown) << "the answer with its code block did not show:" << describe(reading);
    const std::optional<UiObject> code = named(reading, kCode);
    ASSERT_TRUE(code) << "the code's lines are not one text of the window";
    // The asterisks of **tokens** must be gone from the shown text.
    EXPECT_TRUE(named(reading, u"it reads tokens"_s));
    for (const UiObject &object : reading)
        EXPECT_FALSE(object.name.contains(u"```"_s) || object.text.contains(u"```"_s)) << object.name.toStdString();

    // Empties the clipboard first, so that text left from earlier cannot pass for the copy.
    QProcess::execute(u"xclip"_s, {u"-selection"_s, u"clipboard"_s, u"/dev/null"_s});
    const std::optional<UiObject> copy = named(reading, u"Copy code"_s);
    ASSERT_TRUE(copy);
    ASSERT_TRUE(ui().click(*copy));
    EXPECT_TRUE(QTest::qWaitFor([] { return clipboard() == kCode; }, 30000)) << clipboard().toStdString();

    const std::optional<UiObject> refused = named(reading, u"x"_s);
    const std::optional<UiObject> docs = named(reading, u"docs"_s);
    ASSERT_TRUE(refused && docs);
    ASSERT_TRUE(ui().click(leftEnd(*refused)));
    ASSERT_TRUE(ui().click(leftEnd(*docs)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !opened().isEmpty(); }, 30000));
    // The javascript: link, clicked first, left nothing before the web link's record.
    EXPECT_EQ(opened(), u"https://example.org/docs\n"_s);
}

} // namespace
