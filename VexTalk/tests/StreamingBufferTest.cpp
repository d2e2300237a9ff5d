/*
 * Feeds answer tokens and thinking text to a StreamingBuffer and checks when it hands them to
 * onFlush, what it holds back and how long the thinking took. The flush rules run from a table:
 * each row's steps go through feed(), and the recorded flushes and leftovers are compared with the
 * row. The timer tests move a ManualClock instead of sleeping. StreamingError is checked
 * separately for equality and hashing.
 */
#include "Utilities/Clock.h"
#include "Utilities/StreamingBuffer.h"
#include "Utilities/StreamingError.h"

#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using Flush = std::pair<QString, QString>;  // answer, thinking

struct Step {
    bool thinking;
    QString text;
};

Step token(QString text) { return {false, std::move(text)}; }
Step thought(QString text) { return {true, std::move(text)}; }

struct Recorded {
    std::vector<Flush> flushes;
    QString pendingAnswer;
    QString pendingThinking;
};

// Feeds `steps` to a fresh buffer and records every flush; pending texts are what is left.
Recorded feed(const std::vector<Step> &steps)
{
    StreamingBuffer buffer;
    Recorded recorded;
    buffer.onFlush = [&](const QString &answer, const QString &thinking) { recorded.flushes.emplace_back(answer, thinking); };
    for (const Step &step : steps) {
        if (step.thinking)
            buffer.addThinking(step.text);
        else
            buffer.addToken(step.text);
    }
    // Read without calling stop() first, which would deliver the leftovers as one more flush and
    // leave nothing pending.
    recorded.pendingAnswer = buffer.tokenBuffer;
    recorded.pendingThinking = buffer.thinkingBuffer;
    return recorded;
}

TEST(StreamingBuffer, FlushRules)
{
    struct Case {
        const char *name;
        std::vector<Step> steps;
        std::vector<Flush> flushes;
        QString pendingAnswer;
        QString pendingThinking;
    };
    // Lengths are counted in graphemes: the emoji row holds 21 UTF-16 units but four characters,
    // so it stays under the answer limit of eight. A sentence break counts when one token holds it
    // whole: "b. c" flushes, "a." then " b" does not. In the thinking row the texts add up to 8,
    // 14 and 15 characters, and the last one flushes.
    const std::vector<Case> cases{
        {"a line feed in a token delivers all seven", {token(u"abc"_s), token(u"de"_s), token(u"!\n"_s)},
         {{u"abcde!\n"_s, QString()}}, {}, {}},
        {"four emoji are four characters", {token(u"👍🏽"_s), token(u"👨‍👩‍👧‍👦"_s), token(u"e\u0301"_s), token(u"🇩🇪"_s)},
         {}, u"👍🏽👨‍👩‍👧‍👦e\u0301🇩🇪"_s, {}},
        {"eight characters flush with pending thinking", {thought(u"hmm"_s), token(u"abcdefgh"_s)},
         {{u"abcdefgh"_s, u"hmm"_s}}, {}, {}},
        {"a sentence break across tokens stays buffered", {token(u"a."_s), token(u" b"_s)}, {}, u"a. b"_s, {}},
        {"a sentence break inside a token flushes", {token(u"a"_s), token(u"b. c"_s)}, {{u"ab. c"_s, QString()}}, {}, {}},
        {"thinking ignores line feeds and flushes at fifteen",
         {thought(u"one\ntwo\n"_s), thought(u"three\n"_s), thought(u"x"_s)},
         {{QString(), u"one\ntwo\nthree\nx"_s}}, {}, {}},
        {"fourteen thinking characters stay buffered", {thought(u"abcdefghijklmn"_s)}, {}, {}, u"abcdefghijklmn"_s},
        {"empty texts deliver nothing", {token(QString()), thought(QString())}, {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Recorded recorded = feed(c.steps);
        EXPECT_EQ(recorded.flushes, c.flushes);
        EXPECT_EQ(recorded.pendingAnswer, c.pendingAnswer);
        EXPECT_EQ(recorded.pendingThinking, c.pendingThinking);
    }
}

TEST(StreamingBuffer, ThinkingTimer)
{
    const QDateTime start = QDateTime::fromString(u"2024-05-01T12:00:00Z"_s, Qt::ISODate);
    {
        SCOPED_TRACE("empty thinking starts the timer, the first answer token ends it");
        // The buffer is not handed the clock; the expected times rely on it reading the manual
        // one, so the clock is set up before the buffer is used.
        ManualClock clock(start);
        StreamingBuffer buffer;
        buffer.addThinking(QString());
        ASSERT_EQ(buffer.thinkingStartTime, start);
        clock.advance(std::chrono::milliseconds(2500));
        buffer.addToken(u"a"_s);
        EXPECT_EQ(buffer.thinkingDuration, 2.5);
        // The duration is fixed by the first answer token: later thinking and stop() must leave it
        // at 2.5, not stretch it to 5.5.
        clock.advance(std::chrono::seconds(3));
        buffer.addThinking(u"more"_s);
        buffer.stop();
        EXPECT_EQ(buffer.thinkingDuration, 2.5);
        EXPECT_EQ(buffer.thinkingStartTime, start);
    }
    {
        SCOPED_TRACE("thinking that starts while answer text waits ends at the first token after a flush");
        ManualClock clock(start);
        StreamingBuffer buffer;
        buffer.addToken(u"ab"_s);
        buffer.addThinking(u"t"_s);
        clock.advance(std::chrono::seconds(1));
        // "ab" is still waiting, so "c" does not count as a first answer token and the timer runs
        // on. "defgh" fills the buffer to eight and empties it; "i" then ends the timer at 1 s + 1
        // s = 2.0. Ending it at the flush would give 1.0.
        buffer.addToken(u"c"_s);
        EXPECT_FALSE(buffer.thinkingDuration);
        buffer.addToken(u"defgh"_s);  // eight characters: flushed
        clock.advance(std::chrono::seconds(1));
        buffer.addToken(u"i"_s);
        EXPECT_EQ(buffer.thinkingDuration, 2.0);
    }
    {
        SCOPED_TRACE("stop with empty buffers calls nothing but closes the timer");
        ManualClock clock(start);
        StreamingBuffer buffer;
        int calls = 0;
        buffer.onFlush = [&](const QString &, const QString &) { ++calls; };
        buffer.addThinking(QString());
        clock.advance(std::chrono::milliseconds(400));
        // No answer token came, so the timer is still open and stop() has to close it, here at 400
        // ms.
        buffer.stop();
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(buffer.thinkingDuration, 0.4);
    }
    {
        SCOPED_TRACE("a reply without thinking has no duration");
        ManualClock clock(start);
        StreamingBuffer buffer;
        buffer.addToken(u"hello"_s);
        buffer.stop();
        EXPECT_FALSE(buffer.thinkingDuration);
    }
}

TEST(StreamingBuffer, StopDeliversTheRestAndDropsTheCallback)
{
    StreamingBuffer buffer;
    std::vector<Flush> flushes;
    buffer.onFlush = [&](const QString &answer, const QString &thinking) { flushes.emplace_back(answer, thinking); };
    buffer.addThinking(u"why"_s);
    buffer.addToken(u"so"_s);
    // Three thinking and two answer characters are below both limits, so the one flush comes from
    // stop() and carries both texts together.
    buffer.stop();
    EXPECT_EQ(flushes, (std::vector<Flush>{{u"so"_s, u"why"_s}}));
    EXPECT_FALSE(buffer.onFlush);
    // The line feed would normally trigger a flush. With the callback gone the text reaches
    // nobody, and it must not pile up in the buffer either.
    buffer.addToken(u"a long token after the stop\n"_s);
    buffer.stop();
    EXPECT_EQ(flushes.size(), 1u);
    EXPECT_TRUE(buffer.tokenBuffer.isEmpty());
}

TEST(StreamingError, OneCaseWithEqualityAndHashing)
{
    // The set merges the two values only if they hash alike as well as compare equal, so a size of
    // one checks both.
    const std::unordered_set<StreamingError> errors{StreamingError::timeout(), StreamingError::timeout()};
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(StreamingError::timeout(), StreamingError::timeout());
}

} // namespace
