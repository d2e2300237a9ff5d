// The result and tool-call sections in the real program on the throw-away desktop: a folder
// search with the real search program shows its cards, named after the PDF and not its text
// sidecar; "Copy" leaves the stored chunk on the X clipboard and "Reveal" shows the PDF in the
// stand-in file manager. An agent's tool call shows as its compact line.
#include "Application/ProgramFixture.h"

#include "DocumentFixtures.h"
#include "ToolRun.h"
#include "fakes/FakeFileManagerProcess.h"

#include <QRegularExpression>
#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

// Follows two kinds of section from the screen outwards: the cards of a folder search to the
// stored results, the clipboard and a file manager, and an agent's tool call to its line. The
// search test lets the program index the folder itself and takes the chunk stored in the chat
// database as the expected clipboard content; the agent test scripts the model's answers on the
// fake server. Files, defaults and log level have to be set before start(), and questions go in
// through ask() once the folder shows as indexed.
const QString kWord = u"quorvantic"_s;
// Takes "1 result found" as well as "12 results found", as the test does not fix the number of
// hits; the anchors refuse labels with other text around it.
const QRegularExpression kResultCount(u"^\\d+ results? found$"_s);

// Looks at the name alone, whatever the role, and compares it whole, so "lantern.pdf" does not
// match "lantern.pdf.txt".
std::optional<UiObject> named(const QList<UiObject> &reading, const QString &name)
{
    for (const UiObject &object : reading) {
        if (object.name == name)
            return object;
    }
    return std::nullopt;
}

// One line per object: role, name and rectangle, for failure messages.
std::string described(const QList<UiObject> &reading)
{
    QStringList lines;
    for (const UiObject &object : reading)
        lines.append(u"%1 \"%2\" %3,%4 %5x%6"_s.arg(object.role, object.name)
                         .arg(object.rect.x())
                         .arg(object.rect.y())
                         .arg(object.rect.width())
                         .arg(object.rect.height()));
    return lines.join(u'\n').toStdString();
}

// Seeds nothing itself, so each test picks its own start: the folder search a folder without an
// index, the agent test the seeded conversation.
class ResultSectionsDesktop : public ProgramFixture {
protected:
    // The push button `name` of the card whose name label is `card`: the first below the label.
    static std::optional<UiObject> cardButton(const QList<UiObject> &reading, const UiObject &card, const QString &name)
    {
        // Several cards can carry buttons of the same name, so position decides: among those lower
        // than the label, the smallest top wins. With the label at 100 and "Copy" buttons at 60,
        // 140 and 300, the one at 60 is passed over and the one at 140 is taken.
        std::optional<UiObject> best;
        for (const UiObject &object : reading) {
            if (object.role == u"push button" && object.name == name && object.rect.top() > card.rect.top()
                && (!best || object.rect.top() < best->rect.top()))
                best = object;
        }
        return best;
    }

    // Clicks the button `name` of the card `card` once it has settled.
    void clickCardButton(const QString &card, const QString &name) const
    {
        // Label and button are looked up afresh in each reading, so a card that is still moving
        // gives a different rectangle and is not clicked yet. While the label is missing, the
        // empty result keeps the wait going.
        clickSettled(
            [&](const QList<UiObject> &reading) -> std::optional<UiObject> {
                const std::optional<UiObject> label = UiTree::find(reading, u"label"_s, card);
                return label ? cardButton(reading, *label, name) : std::nullopt;
            },
            name);
    }

    // Ctrl+L comes first because typeText() types into whatever holds the focus. A failed ASSERT
    // leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as
    // well.
    void ask(const QString &question) const
    {
        ASSERT_TRUE(pressKeys(u"ctrl+l"_s));
        ASSERT_TRUE(typeText(question));
        ASSERT_TRUE(pressKeys(u"Return"_s));
    }

    // The stored results of the answers in the program's chat database.
    [[nodiscard]] QList<SearchResult> storedResults() const
    {
        QList<SearchResult> results;
        for (const ChatThread &thread : storedThreads()) {
            for (const ChatMessage &message : storedMessages(thread.id))
                results += message.searchResults.value_or(QList<SearchResult>());
        }
        return results;
    }
};

TEST_F(ResultSectionsDesktop, AFolderSearchShowsCardsWhoseCopyAndRevealReachTheDesktop)
{
    const QString pdf = folder() + u"/lantern.pdf"_s;
    ASSERT_TRUE(writeTextPdf(pdf, {u"The %1 lantern of the harbour is lit at dusk."_s.arg(kWord)}));
    VexdigTest::writeFile(folder() + u"/ropes.txt"_s, "Mooring ropes are replaced every spring after inspection.\n");
    FakeFileManagerProcess manager;
    ASSERT_TRUE(manager.isServing());
    setDefault(u"searchMode"_s, u"Search"_s);
    // The wait for "Indexing complete: " below reads programLog(), which has a file to read only
    // when the log is captured.
    captureLog(u"info"_s);
    start();

    ASSERT_NO_FATAL_FAILURE(clickSettledButton(u"Index Folder"_s));
    ASSERT_TRUE(QTest::qWaitFor([&] { return programLog().contains(u"Indexing complete: "_s); }, 120000))
        << programLog().right(3000).toStdString();
    ASSERT_TRUE(ui().waitFor(u"label"_s, u"Indexed"_s));
    ASSERT_NO_FATAL_FAILURE(ask(kWord));

    bool shown = false;
    const QList<UiObject> reading = ui().waitUntil(
        [&](const QList<UiObject> &now) {
            // The count and the card have to be in one and the same reading, which the check for
            // the sidecar's name then uses; its absence there is not just a list still being
            // filled.
            const bool counted = std::any_of(now.begin(), now.end(), [](const UiObject &object) {
                return object.role == u"label" && kResultCount.match(object.name).hasMatch();
            });
            return counted && UiTree::find(now, u"label"_s, u"lantern.pdf"_s);
        },
        &shown);
    ASSERT_TRUE(shown) << programLog().right(3000).toStdString();
    EXPECT_FALSE(named(reading, u"lantern.pdf.txt"_s));

    // The card's chunk as stored with the answer.
    const QList<SearchResult> results = storedResults();
    // Results are stored under the sidecar's path, so the match goes through originalFilePath(): a
    // filePath ending in "lantern.pdf.txt" gives back "lantern.pdf". `hit` points into `results`,
    // which has to outlive the checks below.
    const auto hit = std::find_if(results.begin(), results.end(),
                                  [&](const SearchResult &result) { return result.originalFilePath() == pdf; });
    ASSERT_NE(hit, results.end());
    EXPECT_TRUE(hit->filePath.endsWith(u".pdf.txt"_s));
    EXPECT_TRUE(hit->chunk.contains(kWord)) << hit->chunk.toStdString();

    ASSERT_NO_FATAL_FAILURE(clickCardButton(u"lantern.pdf"_s, u"Copy"_s));
    QByteArray clipboard;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The clipboard's content comes from the X client that owns the selection, so the
            // program must still be running. A failed read counts as empty and is tried again.
            const std::optional<QByteArray> read = runTool(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s});
            clipboard = read.value_or(QByteArray());
            return clipboard == hit->chunk.toUtf8();
        },
        30000))
        << clipboard.toStdString() << "\n" << described(ui().objects());

    ASSERT_NO_FATAL_FAILURE(clickCardButton(u"lantern.pdf"_s, u"Reveal"_s));
    // The file manager is given a URI and not a path, so the comparison uses the fully
    // percent-encoded file URL.
    const QString uri = QUrl::fromLocalFile(pdf).toString(QUrl::FullyEncoded);
    EXPECT_TRUE(QTest::qWaitFor([&] { return manager.shown().contains(uri); }, 30000))
        << manager.shown().join(u' ').toStdString();
}

// dump() without an indent keeps the object on one line, as a stream with one JSON object per line
// needs.
std::string chatLine(const nlohmann::json &message, bool done = false)
{
    return nlohmann::json{{"message", message}, {"done", done}}.dump();
}

TEST_F(ResultSectionsDesktop, AnAgentsToolCallShowsAsItsLine)
{
    seedStreamingConversation();
    setDefault(u"agentModeEnabled"_s, true);
    VexdigTest::writeFile(folder() + u"/notes.md"_s, "# Notes\n");
    const nlohmann::json listCall = {{"function", {{"name", "filesystem"}, {"arguments", {{"action", "list"}, {"path", "."}}}}}};
    // The route lists three answers: one that calls the tool, one with an empty message and `done`
    // already set, and one whose text closes the exchange.
    start({{"routes",
            {{"POST /api/chat",
              nlohmann::json::array(
                  {nlohmann::json{{"lines", {chatLine({{"role", "assistant"}, {"content", ""}, {"tool_calls", {listCall}}}),
                                             chatLine(nlohmann::json::object(), true)}}},
                   nlohmann::json{{"lines", {chatLine({{"role", "assistant"}, {"content", ""}}, true)}}},
                   nlohmann::json{{"lines", {chatLine({{"content", "The folder holds notes.md."}}),
                                             chatLine(nlohmann::json::object(), true)}}}})}}}});
    ASSERT_TRUE(ui().waitFor(u"label"_s, u"Indexed"_s));
    ASSERT_NO_FATAL_FAILURE(ask(u"What is in this folder?"_s));

    bool shown = false;
    const QList<UiObject> reading = ui().waitUntil(
        [&](const QList<UiObject> &now) {
            // "list ." is the call's action and path from the scripted arguments, joined by a
            // space. All four names have to show in the same reading.
            return named(now, u"1 tool used"_s) && named(now, u"filesystem"_s) && named(now, u"list ."_s)
                   && named(now, u"completed"_s);
        },
        &shown);
    // The lambda is called on the spot, but the streamed part is evaluated only when the
    // expectation fails.
    EXPECT_TRUE(shown) << [&] {
        QStringList names;
        for (const UiObject &object : reading)
            names.append(object.role + u':' + object.name);
        return names.join(u" | "_s).toStdString();
    }();
}

} // namespace
