/*
 * Gathers streamed text in two strings and hands both to the callback once one grows past its
 * limit or an answer token ends a line or sentence.
 */
#include "Utilities/StreamingBuffer.h"

#include "Utilities/Clock.h"
#include "Utilities/TextUtilities.h"

#include <algorithm>
#include <utility>

namespace {

constexpr qsizetype kAnswerLimit = 7;
constexpr qsizetype kThinkingLimit = 14;

} // namespace

void StreamingBuffer::addToken(const QString &token)
{
    // Tested before the append, so the first answer token ends the thinking time; later calls
    // change nothing.
    if (tokenBuffer.isEmpty())
        closeThinkingTimer();
    tokenBuffer += token;
    if (graphemeCount(tokenBuffer) > kAnswerLimit || token.contains(u'\n') || token.contains(QStringLiteral(". ")))
        flush();
}

void StreamingBuffer::addThinking(const QString &text)
{
    if (!thinkingStartTime)
        thinkingStartTime = Clock::now();
    thinkingBuffer += text;
    if (graphemeCount(thinkingBuffer) > kThinkingLimit)
        flush();
}

void StreamingBuffer::stop()
{
    flush();
    closeThinkingTimer();
    onFlush = nullptr;
}

void StreamingBuffer::flush()
{
    if (tokenBuffer.isEmpty() && thinkingBuffer.isEmpty())
        return;
    // Both strings are emptied before the callback runs, so text added from inside it starts a new
    // piece.
    const QString answer = std::exchange(tokenBuffer, QString());
    const QString thinking = std::exchange(thinkingBuffer, QString());
    if (onFlush)
        onFlush(answer, thinking);
}

void StreamingBuffer::closeThinkingTimer()
{
    // A clock set back in between counts as 0 seconds.
    if (thinkingStartTime && !thinkingDuration)
        thinkingDuration = double(std::max<qint64>(0, thinkingStartTime->msecsTo(Clock::now()))) / 1000.0;
}
