/*
 * Checks chat messages as JSON and as shown text, together with the title and date texts of chat
 * threads. Messages are encoded to an exact string, decoded again and compared, and broken inputs
 * must raise a DecodingError carrying the kind and path of the failing value. The display tests
 * install a ManualClock first, because formattedDate and formattedTime depend on the current time.
 * Those about calendar days and weeks also set ICU's locale and zone for the length of the test.
 */
#include "Models/ChatMessage.h"
#include "Models/ChatThread.h"
#include "IcuDefaults.h"
#include "QtPrinters.h"
#include "Utilities/Clock.h"
#include "Utilities/Formatters.h"

#include <gtest/gtest.h>

namespace {

// The milliseconds are deliberate input: the message JSON has to keep them, as the expected
// strings show.
const QDateTime kTime = QDateTime::fromString(QStringLiteral("2025-03-01T14:05:09.123Z"), Qt::ISODateWithMs);

// The baseline has every optional field absent, so a test sets just what it is about.
ChatMessage plainMessage()
{
    return ChatMessage(QStringLiteral("M1"), QStringLiteral("T1"), ChatMessage::MessageRole::assistant,
                       QStringLiteral("Hi"), std::nullopt, std::nullopt, std::nullopt, false, kTime, std::nullopt,
                       std::nullopt);
}

TEST(ChatMessage, RolesAreTheirRawValues)
{
    EXPECT_EQ(rawValue(ChatMessage::MessageRole::user), QStringLiteral("user"));
    EXPECT_EQ(rawValue(ChatMessage::MessageRole::assistant), QStringLiteral("assistant"));
    EXPECT_EQ(messageRole(QStringLiteral("user")), ChatMessage::MessageRole::user);
    EXPECT_EQ(messageRole(QStringLiteral("assistant")), ChatMessage::MessageRole::assistant);
    // Matching is case-sensitive, and an unknown role gives no value instead of a default.
    EXPECT_FALSE(messageRole(QStringLiteral("User")));
    EXPECT_FALSE(messageRole(QStringLiteral("system")));
}

TEST(ChatMessage, AllElevenKeysInDeclarationOrderAndBack)
{
    // Arguments and status are left at their defaults, which appear below as {} and "pending".
    ToolCall call{.id = QStringLiteral("C1"), .toolName = QStringLiteral("list"), .timestamp = kTime};
    const ChatMessage message(QStringLiteral("M1"), QStringLiteral("T1"), ChatMessage::MessageRole::user,
                              QStringLiteral("Where?"), QStringLiteral("hmm"), 1.5,
                              QList<SearchResult>{SearchResult(QStringLiteral("a.rs"), 4, QStringLiteral("x"), 0.5)},
                              true, kTime, QStringList{QStringLiteral("/i/a.png")}, QList<ToolCall>{call});
    const QByteArray json = compactJson(encodeChatMessage(message));
    // The whole string is compared, so a renamed, moved or added key fails. The keys keep this
    // order and are not sorted.
    EXPECT_EQ(json.toStdString(),
              R"({"id":"M1","threadId":"T1","role":"user","content":"Where?","thinkingContent":"hmm",)"
              R"("thinkingDuration":1.5,"searchResults":[{"file":"a.rs","line":4,"chunk":"x","score":0.5}],)"
              R"("showResultCards":true,"createdAt":"2025-03-01T14:05:09.123Z","attachedImagePaths":["/i/a.png"],)"
              R"("toolCalls":[{"id":"C1","toolName":"list","arguments":{},"status":"pending",)"
              R"("timestamp":"2025-03-01T14:05:09.123Z"}]})");

    const ChatMessage back = decodeChatMessage(parseJson(json));
    EXPECT_EQ(back.id, message.id);
    EXPECT_EQ(back.threadId, message.threadId);
    EXPECT_EQ(back.role, message.role);
    EXPECT_EQ(back.content, message.content);
    EXPECT_EQ(back.thinkingContent, message.thinkingContent);
    EXPECT_EQ(back.thinkingDuration, message.thinkingDuration);
    ASSERT_TRUE(back.searchResults);
    ASSERT_EQ(back.searchResults->size(), 1);
    // The JSON key is "line" while the member is lineNumber.
    EXPECT_EQ(back.searchResults->at(0).lineNumber, 4);
    EXPECT_TRUE(back.showResultCards);
    EXPECT_EQ(back.createdAt, kTime);
    EXPECT_EQ(back.attachedImagePaths, message.attachedImagePaths);
    ASSERT_TRUE(back.toolCalls);
    EXPECT_EQ(back.toolCalls->at(0).id, QStringLiteral("C1"));
    // Encoding again covers what was not compared one by one, such as the score and chunk of the
    // result or the status of the tool call.
    EXPECT_EQ(compactJson(encodeChatMessage(back)), json);
}

TEST(ChatMessage, AbsentAndEmptyListsAreWrittenDifferently)
{
    ChatMessage message = plainMessage();
    // An absent optional leaves out its key altogether; it is not written as null.
    EXPECT_EQ(compactJson(encodeChatMessage(message)).toStdString(),
              R"({"id":"M1","threadId":"T1","role":"assistant","content":"Hi","showResultCards":false,)"
              R"("createdAt":"2025-03-01T14:05:09.123Z"})");
    // A list that is present but empty is written as [], which keeps "no results found" apart from
    // "no results recorded".
    message.searchResults = QList<SearchResult>{};
    message.toolCalls = QList<ToolCall>{};
    message.attachedImagePaths = QStringList{};
    EXPECT_EQ(compactJson(encodeChatMessage(message)).toStdString(),
              R"({"id":"M1","threadId":"T1","role":"assistant","content":"Hi","searchResults":[],)"
              R"("showResultCards":false,"createdAt":"2025-03-01T14:05:09.123Z","attachedImagePaths":[],"toolCalls":[]})");
    const ChatMessage back = decodeChatMessage(encodeChatMessage(message));
    // The difference must survive decoding too: an empty list may not collapse into an absent one.
    ASSERT_TRUE(back.searchResults);
    EXPECT_TRUE(back.searchResults->isEmpty());
}

TEST(ChatMessage, OptionalKeysMayBeMissingOrNull)
{
    // The first text leaves the five optional keys out, the second sets them to null; both must
    // decode to absent values. The empty content shows that a required string may be empty.
    for (const char *json :
         {R"({"id":"M","threadId":"T","role":"user","content":"","showResultCards":false,"createdAt":"2025-03-01T14:05:09.123Z"})",
          R"({"id":"M","threadId":"T","role":"user","content":"","thinkingContent":null,"thinkingDuration":null,)"
          R"("searchResults":null,"showResultCards":false,"createdAt":"2025-03-01T14:05:09.123Z",)"
          R"("attachedImagePaths":null,"toolCalls":null})"}) {
        const ChatMessage message = decodeChatMessage(parseJson(json));
        EXPECT_FALSE(message.thinkingContent) << json;
        EXPECT_FALSE(message.thinkingDuration) << json;
        EXPECT_FALSE(message.searchResults) << json;
        EXPECT_FALSE(message.attachedImagePaths) << json;
        EXPECT_FALSE(message.toolCalls) << json;
    }
}

TEST(ChatMessage, DecodingErrorsNameTheFailingValue)
{
    // A value of the wrong JSON type is a typeMismatch, even where conversion looks easy, as with
    // 1 for a bool or "1.5" for a number. A string of the right type with an unknown word, such as
    // the role "system" or the status "Completed", is dataCorrupted. Paths count list elements
    // from zero: the first search result has no line and passes, the second has a text line, so
    // the error names searchResults[1].line.
    const struct {
        const char *json;
        DecodingError::Kind kind;
        const char *path;
    } cases[] = {
        {R"({"id":"M","threadId":"T","role":"user","content":"","createdAt":"2025-03-01T14:05:09.123Z"})",
         DecodingError::Kind::keyNotFound, "showResultCards"},
        {R"({"id":"M","threadId":"T","role":"system","content":"","showResultCards":false,"createdAt":"2025-03-01T14:05:09.123Z"})",
         DecodingError::Kind::dataCorrupted, "role"},
        {R"({"id":"M","threadId":"T","role":"user","content":"","showResultCards":1,"createdAt":"2025-03-01T14:05:09.123Z"})",
         DecodingError::Kind::typeMismatch, "showResultCards"},
        {R"({"id":"M","threadId":"T","role":"user","content":"","showResultCards":false,"createdAt":1740837909})",
         DecodingError::Kind::typeMismatch, "createdAt"},
        {R"({"id":"M","threadId":"T","role":"user","content":"","showResultCards":false,"createdAt":"2025-03-01T14:05:09.123Z",)"
         R"("searchResults":[{"file":"a","chunk":"c","score":1},{"file":"b","line":"2","chunk":"c","score":1}]})",
         DecodingError::Kind::typeMismatch, "searchResults[1].line"},
        {R"({"id":"M","threadId":"T","role":"user","content":"","showResultCards":false,"createdAt":"2025-03-01T14:05:09.123Z",)"
         R"("toolCalls":[{"id":"C","toolName":"t","arguments":{},"status":"Completed","timestamp":"2025-03-01T14:05:09.123Z"}]})",
         DecodingError::Kind::dataCorrupted, "toolCalls[0].status"},
        {R"({"id":"M","threadId":"T","role":"user","content":"","showResultCards":false,"createdAt":"2025-03-01T14:05:09.123Z",)"
         R"("attachedImagePaths":"/a.png"})",
         DecodingError::Kind::typeMismatch, "attachedImagePaths"},
        {R"({"id":"M","threadId":"T","role":"user","content":"","showResultCards":false,"createdAt":"2025-03-01T14:05:09.123Z",)"
         R"("thinkingDuration":"1.5"})",
         DecodingError::Kind::typeMismatch, "thinkingDuration"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        try {
            (void)decodeChatMessage(parseJson(c.json));
            // ADD_FAILURE lets the loop go on to the other rows, where FAIL would leave the test.
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError &error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.codingPath(), QString::fromLatin1(c.path));
            // The readable description must mention the path as well, so a logged error can be
            // traced to its value.
            EXPECT_TRUE(error.description().contains(QString::fromLatin1(c.path)));
        }
    }
}

TEST(ChatThread, DisplayTitle)
{
    const QString atlas = QStringLiteral("/Users/a/Projects/atlas");
    // Only an empty title or exactly "New Chat" gives way to the folder's last path component; a
    // different case or a trailing space counts as a title of its own. A trailing slash on the
    // folder is ignored, the root shows as "/", and without a folder the text falls back to "New
    // Chat".
    const struct {
        const char *title;
        std::optional<QString> folder;
        const char *shown;
    } cases[] = {
        {"Design review", atlas, "Design review"},
        {"Design review", std::nullopt, "Design review"},
        {"New Chat", atlas, "atlas"},
        {"", atlas, "atlas"},
        {"New Chat", atlas + u'/', "atlas"},
        {"", atlas + u'/', "atlas"},
        {"New Chat", std::nullopt, "New Chat"},
        {"", std::nullopt, "New Chat"},
        {"new chat", atlas, "new chat"},
        {"New Chat ", atlas, "New Chat "},
        {"New Chat", QStringLiteral("/"), "/"},
        {"New Chat", QStringLiteral("relative/dir"), "dir"},
    };
    for (const auto &c : cases) {
        const ChatThread thread{.id = QStringLiteral("T"), .title = QString::fromUtf8(c.title), .folderPath = c.folder};
        EXPECT_EQ(thread.displayTitle(), QString::fromUtf8(c.shown)) << c.title << " / " << c.folder.value_or("-").toStdString();
    }
}

TEST(ChatThread, FormattedDateSaysJustNowForTheFirstMinuteAndTheFuture)
{
    const ManualClock clock(kTime);
    ChatThread thread{.id = QStringLiteral("T"), .title = QStringLiteral("x")};
    // The offset is subtracted from the clock's time, so the negative entry puts the update one
    // hour into the future. 59,999 ms is the last millisecond before the wording changes.
    const std::pair<qint64, const char *> justNow[] = {{0, "0 s"}, {59'000, "59 s"}, {59'999, "59.999 s"},
                                                       {-3'600'000, "an hour ahead"}};
    for (const auto &[msAgo, label] : justNow) {
        thread.updatedAt = kTime.addMSecs(-msAgo);
        EXPECT_EQ(thread.formattedDate(), QStringLiteral("just now")) << label;
    }
    // From 60 seconds on, the text must be exactly what formatRelativeDate gives for the same two
    // times.
    for (const qint64 secondsAgo : {60, 5 * 60, 3 * 86400}) {
        thread.updatedAt = kTime.addSecs(-secondsAgo);
        EXPECT_EQ(thread.formattedDate(), formatRelativeDate(thread.updatedAt, kTime)) << secondsAgo;
        EXPECT_NE(thread.formattedDate(), QStringLiteral("just now")) << secondsAgo;
    }
    thread.updatedAt = kTime.addSecs(-60);
    // The loop compares two results of the same formatter, so one literal text is needed to pin
    // the wording.
    EXPECT_EQ(thread.formattedDate(), QStringLiteral("1 min. ago"));
}

// The offset in the text fixes the instant; the day it belongs to depends on the zone set by the
// test.
ChatMessage messageAt(const char *iso)
{
    ChatMessage message = plainMessage();
    message.createdAt = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    return message;
}

TEST(ChatMessage, FormattedTimeByCalendarDayAndWeekInTheUsersZone)
{
    // Wednesday 12 March 2025, 3:07 PM in New York (UTC-4 since the switch on Sunday 9 March).
    const ManualClock clock(QDateTime::fromString(QStringLiteral("2025-03-12T15:07:00-04:00"), Qt::ISODate));
    // The zone decides which calendar day an instant falls on, and the locale decides which
    // weekday starts the week.
    const ScopedIcuDefaults newYork("en_US", "America/New_York");
    // Today shows the time, the day before "Yesterday", another day of the same week its weekday,
    // and the rest a date. Days are counted by calendar and not by 24 hours: 00:30 on the 11th is
    // over 38 hours back and still "Yesterday". A coming day in the week, the 13th, shows its
    // weekday. The US week starts on Sunday, so the 9th is "Sunday" and the 8th is "Mar 8". A date
    // a year back shows no year.
    const std::pair<const char *, const char *> cases[] = {
        {"2025-03-12T15:06:00-04:00", "3:06 PM"},
        {"2025-03-12T00:00:00-04:00", "12:00 AM"},
        {"2025-03-12T03:59:00Z", "Yesterday"},  // still the 11th in New York
        {"2025-03-11T00:30:00-04:00", "Yesterday"},
        {"2025-03-13T09:00:00-04:00", "Thursday"},
        {"2025-03-09T12:00:00-04:00", "Sunday"},
        {"2025-03-08T23:30:00-05:00", "Mar 8"},
        {"2025-03-04T10:00:00-05:00", "Mar 4"},
        {"2024-03-12T15:06:00-04:00", "Mar 12"},
    };
    for (const auto &[createdAt, shown] : cases)
        EXPECT_EQ(messageAt(createdAt).formattedTime(), QString::fromUtf8(shown)) << createdAt;
}

TEST(ChatMessage, FormattedTimeWeeksStartOnTheLocalesFirstWeekday)
{
    const ManualClock clock(QDateTime::fromString(QStringLiteral("2025-03-12T15:07:00+01:00"), Qt::ISODate));
    const ScopedIcuDefaults german("de_DE", "Europe/Berlin");
    // Monday is two days before the clock's Wednesday, so it is past "yesterday" but still in the
    // current week, and its name follows the locale.
    EXPECT_EQ(messageAt("2025-03-10T09:00:00+01:00").formattedTime(), QStringLiteral("Montag"));
    // Weeks start on Monday here: Sunday the 9th lies in the week before.
    const ChatMessage sunday = messageAt("2025-03-09T12:00:00+01:00");
    // Comparing with the formatter's own output checks the choice of pattern without fixing the
    // German month spelling.
    EXPECT_EQ(sunday.formattedTime(), formatDatePattern(sunday.createdAt, QStringLiteral("MMM d")));
    EXPECT_NE(sunday.formattedTime(), QStringLiteral("Sonntag"));
}

} // namespace
