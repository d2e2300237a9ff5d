// The rules of a message row without a window: the assistant bubble's shape, the completed
// thinking header's texts, the edit buffer's save rule, and the list model's roles for them
// with the time labels announced again at local midnight.
#include "ViewModels/MessageRowRules.h"

#include "IcuDefaults.h"
#include "QtPrinters.h"
#include "Utilities/Clock.h"
#include "Utilities/Formatters.h"
#include "ViewModels/MessageListModel.h"

#include <QLocale>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Builds a row's message with the fields these tests don't vary held fixed: ids M1 and T1, and a
// creation time of 15:06 UTC on 12 March 2025. Tests that need images, search results or another
// time overwrite those fields on the returned message before appending it.
ChatMessage assistantMessage(const QString &content, std::optional<QString> thinking = std::nullopt,
                             std::optional<double> duration = std::nullopt)
{
    return ChatMessage(u"M1"_s, u"T1"_s, ChatMessage::MessageRole::assistant, content, std::move(thinking), duration,
                       std::nullopt, false, QDateTime::fromString(u"2025-03-12T15:06:00Z"_s, Qt::ISODate), std::nullopt,
                       std::nullopt);
}

TEST(MessageRowRules, FormatDuration)
{
    // The unit follows the unrounded seconds, so 0.9996 stays in milliseconds and rounds to
    // "1000ms", and 59.96 stays in seconds as "60.0s". From 60 on the fraction is dropped: 125.9
    // is 2 minutes and 5.9 seconds, shown as "2m 5s". Minutes don't roll over into hours: 3725.5
    // gives "62m 5s". The German case keeps the decimal point.
    const struct {
        double seconds;
        const char *locale;
        const char *shown;
    } cases[] = {
        {0.25, "en_US", "250ms"},  {0.9996, "en_US", "1000ms"}, {12.34, "en_US", "12.3s"}, {59.96, "en_US", "60.0s"},
        {60, "en_US", "1m 0s"},    {125.9, "en_US", "2m 5s"},   {12.34, "de_DE", "12.3s"}, {0, "en_US", "0ms"},
        {3725.5, "en_US", "62m 5s"},
    };
    for (const auto &c : cases) {
        const ScopedIcuDefaults icu(c.locale, "UTC");
        // A default-constructed QLocale holds the current process-wide default. It is put back at
        // the end of the pass, so a German case can't leak into later tests. EXPECT_EQ doesn't
        // leave the loop body on a mismatch, so the restore still runs.
        const QLocale before;
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        EXPECT_EQ(formatDuration(c.seconds), QString::fromLatin1(c.shown)) << c.seconds << " " << c.locale;
        QLocale::setDefault(before);
    }
}

TEST(MessageRowRules, WordCountSplitsAtSpacesOnly)
{
    // Empty pieces between spaces don't count, so "a  b" is 2. A line break or tab stays inside
    // its word: "a\nb c" splits into "a\nb" and "c". The plural is fixed, hence "1 words".
    const std::pair<const char *, const char *> cases[] = {
        {"a  b", "2 words"}, {"a\nb c", "2 words"}, {"a", "1 words"}, {"", "0 words"}, {" ", "0 words"},
        {"a\tb", "1 words"}, {" lead and trail ", "3 words"},
    };
    for (const auto &[thinking, shown] : cases)
        EXPECT_EQ(thinkingWordCountText(QString::fromUtf8(thinking)), QString::fromUtf8(shown)) << thinking;
}

TEST(MessageRowRules, SectionChoiceByContentAlone)
{
    // Content made of blanks and line breaks counts as no answer yet, while a single space of
    // thinking already counts as thinking. Empty thinking text behaves like none at all.
    const struct {
        const char *name;
        QString content;
        std::optional<QString> thinking;
        std::optional<double> duration;
        AssistantBubble bubble;
        const char *title;
    } cases[] = {
        {"empty, no thinking", u""_s, std::nullopt, std::nullopt, AssistantBubble::typingDots, nullptr},
        {"empty, empty thinking", u""_s, u""_s, std::nullopt, AssistantBubble::typingDots, nullptr},
        {"spaces and line breaks, thinking", u"  \n \r\n\t"_s, u"Reading"_s, std::nullopt, AssistantBubble::liveThinking, nullptr},
        {"empty, a space of thinking", u""_s, u" "_s, std::nullopt, AssistantBubble::liveThinking, nullptr},
        {"answer, thinking", u"It is in src/"_s, u"Reading"_s, 12.34, AssistantBubble::answerWithThinking, "Thought for 12.3s"},
        {"answer, thinking, no duration", u"It is in src/"_s, u"Reading"_s, std::nullopt, AssistantBubble::answerWithThinking,
         "Thought for a moment"},
        {"answer only", u" It is in src/ "_s, std::nullopt, std::nullopt, AssistantBubble::answer, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(assistantBubble(c.content, c.thinking), c.bubble);
        // A null title marks a case whose bubble has no completed thinking header, so there is no
        // text to compare.
        if (c.title)
            EXPECT_EQ(completedThinkingTitle(c.duration), QString::fromUtf8(c.title));
    }
}

TEST(MessageRowRules, SavedEditTextIsTrimmedAndNeverEmpty)
{
    // Trimming touches the ends alone, so the line break inside "a\nb" survives. A buffer with
    // nothing left gives nullopt, not an empty string. The rule sees just the buffer, so unchanged
    // text such as "same" is still returned for saving.
    const std::pair<QString, std::optional<QString>> cases[] = {
        {u" \n "_s, std::nullopt}, {QString(), std::nullopt}, {u"  a\nb  "_s, u"a\nb"_s}, {u"same"_s, u"same"_s},
    };
    for (const auto &[buffer, saved] : cases)
        EXPECT_EQ(savedEditText(buffer), saved) << buffer.toStdString();
}

TEST(MessageListModelRoles, WhatTheRowReadsComesFromTheMessage)
{
    MessageListModel list;
    // The double space before "three" checks that the word count role goes through the same rule
    // as the text function: 3 words, not 4.
    ChatMessage message = assistantMessage(u"It is in src/parse/"_s, u"one two  three"_s, 125.9);
    message.searchResults = QList<SearchResult>{SearchResult(u"src/parse/Lexer.cpp"_s, 12, u"next()"_s, 0.9)};
    message.attachedImagePaths = QStringList{u"/a.png"_s, u"/b.png"_s};
    list.append(message);
    list.append(assistantMessage(u""_s));
    const QModelIndex first = list.index(0);
    EXPECT_EQ(first.data(MessageListModel::BubbleRole).toString(), u"answerWithThinking"_s);
    EXPECT_EQ(first.data(MessageListModel::ThinkingTitleRole).toString(), u"Thought for 2m 5s"_s);
    EXPECT_EQ(first.data(MessageListModel::ThinkingWordCountRole).toString(), u"3 words"_s);
    // This role carries the raw seconds, while the title role above has already cut them down to
    // "2m 5s".
    EXPECT_DOUBLE_EQ(first.data(MessageListModel::ThinkingDurationRole).toDouble(), 125.9);
    EXPECT_EQ(first.data(MessageListModel::AttachedImagePathsRole).toStringList(), (QStringList{u"/a.png"_s, u"/b.png"_s}));
    const QVariantList results = first.data(MessageListModel::SearchResultsRole).toList();
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].toMap()[u"file"_s], u"src/parse/Lexer.cpp"_s);
    EXPECT_TRUE(first.data(MessageListModel::ToolCallsRole).toList().isEmpty());

    const QModelIndex second = list.index(1);
    EXPECT_EQ(second.data(MessageListModel::BubbleRole).toString(), u"typingDots"_s);
    // A missing duration reads as an invalid variant, which keeps it apart from a real duration of
    // 0.
    EXPECT_FALSE(second.data(MessageListModel::ThinkingDurationRole).isValid());
}

TEST(MessageListModelRoles, TimeLabelsAreAnnouncedAgainAtLocalMidnight)
{
    // 23:59 in Berlin on Wednesday 12 March 2025.
    const ScopedIcuDefaults berlin("en_US", "Europe/Berlin");
    // The list isn't handed this clock, yet its day change follows it; the clock is set up before
    // the list is built.
    ManualClock clock(QDateTime::fromString(u"2025-03-12T22:59:00Z"_s, Qt::ISODate));
    MessageListModel list;
    ChatMessage message = assistantMessage(u"It is in src/"_s);
    message.createdAt = QDateTime::fromString(u"2025-03-12T14:07:00Z"_s, Qt::ISODate);
    list.append(message);
    // Berlin is one hour ahead of UTC in mid-March, so 14:07 UTC reads as 3:07 PM.
    EXPECT_EQ(list.index(0).data(MessageListModel::FormattedTimeRole).toString(), u"3:07 PM"_s);
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);

    // The first step ends at 23:59:59 local time and the second at 00:00:01 on 13 March, so the
    // announcement is pinned to the change of day.
    clock.advance(std::chrono::seconds(59));
    EXPECT_EQ(changed.count(), 0) << "still the same day";
    clock.advance(std::chrono::seconds(2));
    ASSERT_EQ(changed.count(), 1);
    // The third argument of dataChanged lists the affected roles. Naming the time role alone
    // spares views from reading the rest of the row again.
    EXPECT_EQ(changed[0].at(2).value<QList<int>>(), QList<int>{MessageListModel::FormattedTimeRole});
    EXPECT_EQ(list.index(0).data(MessageListModel::FormattedTimeRole).toString(), u"Yesterday"_s);
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(changed.count(), 1) << "once a day";
}

TEST(NextLocalMidnight, IsTheStartOfTheNextDayInTheUsersZone)
{
    const ScopedIcuDefaults berlin("en_US", "Europe/Berlin");
    // A start exactly at midnight gives the following midnight, not itself, as the second case
    // shows. 30 March has 23 hours in Berlin, from 23:00 UTC to 22:00 UTC, so adding 24 hours to
    // the previous midnight would land an hour late.
    const std::pair<const char *, const char *> cases[] = {
        {"2025-03-12T14:07:00Z", "2025-03-12T23:00:00Z"},
        {"2025-03-12T23:00:00Z", "2025-03-13T23:00:00Z"},
        // The night before summer time starts: the next day begins at 23:00 UTC still.
        {"2025-03-29T12:00:00Z", "2025-03-29T23:00:00Z"},
        {"2025-03-30T12:00:00Z", "2025-03-30T22:00:00Z"},
    };
    for (const auto &[from, midnight] : cases)
        EXPECT_EQ(nextLocalMidnight(QDateTime::fromString(QString::fromLatin1(from), Qt::ISODate)),
                  QDateTime::fromString(QString::fromLatin1(midnight), Qt::ISODate))
            << from;
}

} // namespace
