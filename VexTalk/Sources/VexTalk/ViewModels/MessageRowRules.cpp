/*
 * Pure functions that turn a message's text, reasoning and timing into what its row shows. Both
 * the bubble choice and the header title treat missing input as a normal case with its own result,
 * so callers need no checks first. Nothing is stored between calls.
 */
#include "ViewModels/MessageRowRules.h"

#include <QStringList>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

bool isBlankText(const QString &text) { return text.trimmed().isEmpty(); }

AssistantBubble assistantBubble(const QString &content, const std::optional<QString> &thinking)
{
    // An absent reasoning text and an empty one are the same case from here on.
    const bool thought = thinking && !thinking->isEmpty();
    // An answer of line breaks alone still counts as not begun, so "\n" with reasoning text stays
    // liveThinking.
    if (isBlankText(content))
        return thought ? AssistantBubble::liveThinking : AssistantBubble::typingDots;
    return thought ? AssistantBubble::answerWithThinking : AssistantBubble::answer;
}

QString rawValue(AssistantBubble bubble)
{
    switch (bubble) {
    case AssistantBubble::typingDots: return u"typingDots"_s;
    case AssistantBubble::liveThinking: return u"liveThinking"_s;
    case AssistantBubble::answer: return u"answer"_s;
    case AssistantBubble::answerWithThinking: return u"answerWithThinking"_s;
    }
    // Reached only by a value outside the enumerators; those have returned above.
    return u"answer"_s;
}

QString formatDuration(double seconds)
{
    // QString::number formats in the C locale, so the decimal mark is a full stop everywhere.
    if (seconds < 1)
        return QString::number(seconds * 1000, 'f', 0) + u"ms"_s;
    if (seconds < 60)
        return QString::number(seconds, 'f', 1) + u"s"_s;
    // There is no step for hours: 3725.4 becomes 3725, then 62 and 5, so "62m 5s".
    const auto whole = static_cast<long long>(std::trunc(seconds));
    return u"%1m %2s"_s.arg(whole / 60).arg(whole % 60);
}

int thinkingWordCount(const QString &thinking)
{
    return static_cast<int>(thinking.split(u' ', Qt::SkipEmptyParts).size());
}

QString thinkingWordCountText(const QString &thinking) { return u"%1 words"_s.arg(thinkingWordCount(thinking)); }

QString completedThinkingTitle(std::optional<double> seconds)
{
    return seconds ? u"Thought for "_s + formatDuration(*seconds) : u"Thought for a moment"_s;
}

std::optional<QString> savedEditText(const QString &editText)
{
    QString trimmed = editText.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}
