// The filter sheet and the saved searches in the real program on the throw-away desktop: a
// folder indexed by the search program of this build, a search narrowed to ".md" files below
// a path, that search saved under a name and put back from the history, read back from the
// chat database (sqlite3) and the UI reader.
#include "Application/ProgramFixture.h"

#include "QtPrinters.h"
#include "ToolRun.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

class SavedSearchesDesktop : public ProgramFixture {
protected:
    // A query of the program's store through sqlite3: a row a line, columns joined by "|". A
    // store the program is writing to at that moment is read again (for 30 s at most).
    [[nodiscard]] QString sql(const QString &query) const
    {
        const QString store = path(u".local/share/com.morlenco.vextalk/chat_history.db"_s);
        std::optional<QByteArray> output;
        (void)QTest::qWaitFor([&] { return (output = runTool(u"sqlite3"_s, {store, query})).has_value(); }, 30000);
        return output ? QString::fromUtf8(*output).trimmed() : u"<sqlite3 failed>"_s;
    }

    // Waits for an object named `name` (of `role`, when given) and clicks it.
    void click(const QString &name, const QString &role = {})
    {
        std::optional<UiObject> found;
        ui().waitUntil([&](const QList<UiObject> &reading) {
            for (const UiObject &object : reading) {
                if (object.name == name && (role.isEmpty() || object.role == role)) {
                    found = object;
                    return true;
                }
            }
            return false;
        });
        ASSERT_TRUE(found) << name.toStdString();
        ASSERT_TRUE(ui().click(*found)) << name.toStdString();
    }

    // Whether some object shows `name` within the wait limit (or, with `shown` false, none does).
    [[nodiscard]] bool waitShown(const QString &name, bool shown = true) const
    {
        bool held = false;
        ui().waitUntil(
            [&](const QList<UiObject> &reading) {
                const bool present = std::any_of(reading.begin(), reading.end(),
                                                 [&](const UiObject &object) { return object.name == name; });
                return present == shown;
            },
            &held);
        return held;
    }

    // Whether the composer (the text field that is not the sidebar's search) shows `text`
    // within the wait limit.
    [[nodiscard]] bool waitComposerHolds(const QString &text) const
    {
        bool held = false;
        ui().waitUntil(
            [&](const QList<UiObject> &reading) {
                return std::any_of(reading.begin(), reading.end(), [&](const UiObject &object) {
                    return object.role == u"text" && object.name != u"Search chats..." && object.text == text;
                });
            },
            &held);
        return held;
    }
};

TEST_F(SavedSearchesDesktop, AFilteredSearchIsSavedAndPutBackFromTheHistory)
{
    const QByteArray text = "# Harbour\n\nThe lantern keeper logs the tides every morning at the harbour.\n";
    VexdigTest::writeFile(folder() + u"/docs/harbour.md"_s, text);
    VexdigTest::writeFile(folder() + u"/docs/harbour.py"_s, "# The lantern keeper logs the tides every morning at the harbour.\n");
    VexdigTest::writeFile(folder() + u"/docs/harbour.txt"_s, text);
    VexdigTest::writeFile(folder() + u"/notes/harbour.md"_s, text);
    const VexdigTest::DirectRun indexed = VexdigTest::runDirectly({u"index"_s, u"--"_s, folder()});
    ASSERT_EQ(indexed.status, 0) << indexed.standardError.toStdString();
    const QDateTime created = QDateTime::fromString(u"2025-03-01T09:00:00.000Z"_s, Qt::ISODateWithMs);
    seed({.threads = {{.id = u"t-1"_s, .title = u"New Chat"_s, .folderPath = folder(), .isPinned = false,
                       .createdAt = created, .updatedAt = created}}});
    setDefault(u"searchMode"_s, u"Search"_s);
    start();
    ASSERT_TRUE(waitShown(u"Indexed"_s));

    // The filters: ".md" and the path "docs", applied by Return.
    ASSERT_TRUE(pressKeys(u"ctrl+shift+f"_s));
    ASSERT_TRUE(waitShown(u"Advanced Search Filters"_s));
    ASSERT_NO_FATAL_FAILURE(click(u".md"_s));
    ASSERT_NO_FATAL_FAILURE(click(u"e.g., src/components"_s, u"text"_s));
    ASSERT_TRUE(typeText(u"docs"_s));
    ASSERT_TRUE(pressKeys(u"Return"_s));
    ASSERT_TRUE(waitShown(u"Advanced Search Filters"_s, false));

    // The search, from the composer.
    const QList<UiObject> reading = ui().objects();
    const auto composer = std::find_if(reading.begin(), reading.end(), [](const UiObject &object) {
        return object.role == u"text" && object.name != u"Search chats...";
    });
    ASSERT_NE(composer, reading.end());
    ASSERT_TRUE(ui().click(*composer));
    ASSERT_TRUE(typeText(u"lantern keeper tides"_s));
    ASSERT_TRUE(pressKeys(u"Return"_s));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sql(u"select count(*) from search_history"_s) == u"1"; }, 120000));
    const QString history = sql(u"select query, file_type_filter, path_filter, results_count from search_history"_s);
    EXPECT_TRUE(history.startsWith(u"lantern keeper tides|md|docs|"_s)) << history.toStdString();
    const QString stored =
        sql(u"select search_results_json from chat_messages where role='assistant' order by created_at desc limit 1"_s);
    const nlohmann::json results = nlohmann::json::parse(stored.toStdString(), nullptr, false);
    ASSERT_TRUE(results.is_array()) << stored.toStdString();
    ASSERT_FALSE(results.empty());
    for (const nlohmann::json &result : results) {
        const QString file = QString::fromStdString(result.value("file", std::string()));
        EXPECT_TRUE(file.endsWith(u".md"_s)) << file.toStdString();
        EXPECT_TRUE(file.contains(u"docs"_s)) << file.toStdString();
    }

    // The sent query back in the composer (Up), then saved under "docs" from the history sheet.
    ASSERT_TRUE(ui().click(*composer));
    ASSERT_TRUE(pressKeys(u"Up"_s));
    ASSERT_TRUE(waitComposerHolds(u"lantern keeper tides"_s));
    ASSERT_TRUE(pressKeys(u"ctrl+h"_s));
    ASSERT_TRUE(waitShown(u"Saved Queries"_s));
    ASSERT_NO_FATAL_FAILURE(click(u"Save Current"_s));
    ASSERT_TRUE(waitShown(u"Save Current Search"_s));
    ASSERT_TRUE(typeText(u"docs"_s));
    ASSERT_TRUE(pressKeys(u"Return"_s));
    const QString savedQuery = u"select name, query, file_type_filter from saved_queries"_s;
    EXPECT_TRUE(QTest::qWaitFor([&] { return sql(savedQuery) == u"docs|lantern keeper tides|md"; }, 30000))
        << sql(savedQuery).toStdString();
    ASSERT_TRUE(waitShown(u"Save Current Search"_s, false));

    // With the composer emptied, the history's reuse arrow puts the query back without a search.
    ASSERT_TRUE(pressKeys(u"Escape"_s));
    ASSERT_TRUE(waitShown(u"Saved Queries"_s, false));
    ASSERT_TRUE(ui().click(*composer));
    ASSERT_TRUE(pressKeys(u"ctrl+a"_s));
    ASSERT_TRUE(pressKeys(u"BackSpace"_s));
    ASSERT_TRUE(waitComposerHolds(u""_s));
    ASSERT_TRUE(pressKeys(u"ctrl+h"_s));
    ASSERT_NO_FATAL_FAILURE(click(u"History"_s, u"page tab"_s));
    ASSERT_NO_FATAL_FAILURE(click(u"Reuse this search"_s));
    ASSERT_TRUE(waitShown(u"Saved Queries"_s, false));
    EXPECT_TRUE(waitComposerHolds(u"lantern keeper tides"_s)) << "the query is not in the chat input";
    EXPECT_EQ(sql(u"select count(*) from search_history"_s), u"1"_s);
}

} // namespace
