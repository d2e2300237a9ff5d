// The prompt library in the real program on the throw-away desktop, read through the UI reader:
// Ctrl+P, a search, a card picked into the chat input and sent to the fake Ollama server, then
// a new prompt saved through the form; read back from the server's log and the chat database.
#include "Application/ProgramFixture.h"

#include "Models/PromptTemplate.h"

#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Follows prompts through the running program from both ends: keys and clicks go in through the
// fixture, and results come back from the accessibility tree, the fake server's request log and
// sqlite3 queries. The built-in prompts of PromptTemplate serve as expected values, both for the
// text sent and for the place of the new card. Where an input depends on a screen change, the test
// waits for that change first, as the program runs in a process of its own.
QString findBugsPrompt()
{
    for (const PromptTemplate &prompt : PromptTemplate::defaultPrompts()) {
        if (prompt.title == u"Find Bugs")
            return prompt.prompt;
    }
    return {};
}

class PromptsLibraryDesktop : public ProgramFixture {
protected:
    // Seeding here puts the thread and the defaults in place before a test body can call start();
    // the base constructor has already made the home's directories.
    PromptsLibraryDesktop() { seedStreamingConversation(); }

    // Reads the database file through a separate sqlite3 process. Rows come one per line with
    // their columns joined by '|', and trimmed() drops the closing newline, so a single row of one
    // column compares equal to its plain value. A timeout gives a marker text that meets neither
    // condition the test waits for.
    [[nodiscard]] QString sqlite(const QString &query) const
    {
        QProcess program;
        program.start(u"sqlite3"_s, {path(u".local/share/com.morlenco.vextalk/chat_history.db"_s), query});
        if (!program.waitForFinished(30000))
            return u"<sqlite3 did not finish>"_s;
        return QString::fromUtf8(program.readAllStandardOutput()).trimmed();
    }
    bool waitForQuery(const QString &query, const std::function<bool(const QString &)> &holds) const
    {
        return QTest::qWaitFor([&] { return holds(sqlite(query)); }, 30000);
    }
    // Turns the mouse wheel down over `object`.
    static bool scrollDown(const UiObject &object)
    {
        // X delivers a wheel step to the window under the pointer, hence the move first. A step
        // down is a click of button 5, and 30 of them at 30 ms apart take about 0.9 s.
        if (!UiTree::movePointer(object.rect.center()))
            return false;
        QProcess xdotool;
        xdotool.start(u"xdotool"_s, {u"click"_s, u"--repeat"_s, u"30"_s, u"--delay"_s, u"30"_s, u"5"_s});
        return xdotool.waitForFinished(30000) && xdotool.exitCode() == 0;
    }
};

TEST_F(PromptsLibraryDesktop, APickedPromptIsSentAndANewOneIsStored)
{
    nlohmann::json answer{{"headers", {{"Content-Type", "application/x-ndjson"}}},
                          {"lines", {ollamaChatLine(u"Looks fine."_s, false), ollamaChatLine(QString(), true)}}};
    start({{"routes", {{"POST /api/chat", nlohmann::json::array({answer})}}}});
    ASSERT_TRUE(ui().waitFor(u"label"_s, u"Indexed"_s));

    ASSERT_TRUE(pressKeys(u"ctrl+p"_s));
    const std::optional<UiObject> search = ui().waitFor(u"text"_s, u"Search prompts..."_s);
    ASSERT_TRUE(search) << "the library did not open";
    ASSERT_TRUE(ui().click(*search));
    ASSERT_TRUE(typeText(u"bugs"_s));
    // "Explain Code" does not contain "bugs", so its label going away shows that the filter has
    // taken effect. Looking up the card before that could give its place in the unfiltered grid,
    // and the click would miss it.
    ASSERT_TRUE(waitGone(u"label"_s, u"Explain Code"_s)) << "the search did not narrow the grid";
    const std::optional<UiObject> card = ui().waitFor(u"label"_s, u"Find Bugs"_s);
    ASSERT_TRUE(card);
    ASSERT_TRUE(ui().click(*card));
    ASSERT_TRUE(waitGone(u"text"_s, u"Search prompts..."_s)) << "the library stayed open";
    const QString text = findBugsPrompt();
    ASSERT_TRUE(showsFieldText(text)) << "the chat input does not hold the prompt";

    ASSERT_TRUE(pressKeys(u"Return"_s));
    ASSERT_TRUE(ui().waitFor(u"label"_s, u"Looks fine."_s)) << "no answer showed";
    std::vector<nlohmann::json> chats;
    for (const nlohmann::json &request : server().requests()) {
        if (request.value("path", "") == "/api/chat")
            chats.push_back(request);
    }
    // Exactly one chat request also shows that picking the card only filled the input and that
    // Return sent it once.
    ASSERT_EQ(chats.size(), 1u);
    const nlohmann::json &messages = chats[0]["json"]["messages"];
    ASSERT_TRUE(messages.is_array() && !messages.empty());
    EXPECT_EQ(messages.back().value("role", ""), "user");
    // The message sent may hold more than the prompt, so this asks for containment, while the
    // stored row below has to equal the prompt exactly.
    EXPECT_TRUE(QString::fromStdString(messages.back().value("content", "")).contains(text));
    EXPECT_TRUE(waitForQuery(u"select content from chat_messages where role='user'"_s,
                             [&](const QString &stored) { return stored == text; }))
        << sqlite(u"select content from chat_messages where role='user'"_s).toStdString();

    // A new prompt through the form: stored as the user's own, its card last in the grid.
    ASSERT_TRUE(pressKeys(u"ctrl+p"_s));
    const std::optional<UiObject> newPrompt = ui().waitFor(u"push button"_s, u"New Prompt"_s);
    ASSERT_TRUE(newPrompt);
    ASSERT_TRUE(ui().click(*newPrompt));
    const std::optional<UiObject> title = ui().waitFor(u"text"_s, u"Prompt title"_s);
    ASSERT_TRUE(title) << "the form did not open";
    ASSERT_TRUE(ui().click(*title));
    ASSERT_TRUE(typeText(u"Flaky tests"_s));
    const std::optional<UiObject> editor = ui().waitFor(u"text"_s, u"Prompt"_s);
    ASSERT_TRUE(editor);
    ASSERT_TRUE(ui().click(*editor));
    ASSERT_TRUE(typeText(u"Name the tests that depend on timing."_s));
    const std::optional<UiObject> save = ui().waitFor(u"push button"_s, u"Save"_s);
    ASSERT_TRUE(save);
    ASSERT_TRUE(ui().click(*save));
    // The leading newline requires a row before the new one and makes "Flaky tests" the whole
    // title: rows ending in "\nFlaky tests|0" pass, while a last row "More Flaky tests|0" does
    // not.
    EXPECT_TRUE(waitForQuery(u"select title, is_builtin from prompt_templates"_s,
                             [](const QString &rows) { return rows.endsWith(u"\nFlaky tests|0"_s); }))
        << sqlite(u"select title, is_builtin from prompt_templates"_s).toStdString();
    ASSERT_TRUE(waitGone(u"text"_s, u"Prompt title"_s)) << "the form stayed open";

    // The grid scrolled to its end shows the new card after every built-in one.
    const std::optional<UiObject> first = ui().waitFor(u"label"_s, u"Summarize Document"_s);
    ASSERT_TRUE(first);
    ASSERT_TRUE(scrollDown(*first));
    bool last = false;
    ui().waitUntil(
        [&](const QList<UiObject> &reading) {
            const std::optional<UiObject> created = UiTree::find(reading, u"label"_s, u"Flaky tests"_s);
            // Compares places in reading order: a built-in title has to be in a higher row, or in
            // the same row further left. With the new card at left 400 and top 600, a built-in at
            // left 100 and top 600 passes and one at left 700 and top 600 fails. Objects with
            // other names are ignored, and `last` stays false while the new card is not in the
            // reading.
            last = created && std::all_of(reading.begin(), reading.end(), [&](const UiObject &object) {
                       const bool builtin = std::any_of(PromptTemplate::defaultPrompts().begin(), PromptTemplate::defaultPrompts().end(),
                                                        [&](const PromptTemplate &prompt) { return prompt.title == object.name; });
                       return !builtin || object.rect.top() < created->rect.top()
                              || (object.rect.top() == created->rect.top() && object.rect.left() < created->rect.left());
                   });
            return last;
        },
        &last);
    EXPECT_TRUE(last) << "the new card is not the last of the grid";
}

} // namespace
