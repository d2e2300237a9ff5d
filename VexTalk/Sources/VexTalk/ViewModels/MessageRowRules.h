// What a message row draws, as functions of its message: the shape of an assistant bubble, the
// texts of the completed thinking header and the edit buffer's save rule. The message list
// model publishes them as roles; the views only read them.
//
//   assistantBubble(u"  \n"_s, u"Reading the lexer"_s);   // AssistantBubble::liveThinking
//   formatDuration(125.9);                                // "2m 5s"
#pragma once

#include <QString>

#include <optional>

// An assistant bubble by its content alone (streaming plays no part): no answer text yet shows
// the live thinking section when there is reasoning text, else the typing dots; an answer shows
// the completed thinking section above it when there is reasoning text.
enum class AssistantBubble { typingDots, liveThinking, answer, answerWithThinking };

// Empty once white space and line breaks are trimmed from both ends.
[[nodiscard]] bool isBlankText(const QString &text);
// A reasoning text of one space counts as text; only an absent or empty one does not.
[[nodiscard]] AssistantBubble assistantBubble(const QString &content, const std::optional<QString> &thinking);
[[nodiscard]] QString rawValue(AssistantBubble bubble);

// "250ms" below a second (whole milliseconds, rounded), "12.3s" below a minute, else whole
// minutes and seconds ("2m 5s", the seconds truncated); always with a full stop.
[[nodiscard]] QString formatDuration(double seconds);
// The pieces of `thinking` between spaces (U+0020 only; line breaks and tabs join), empty ones
// dropped.
[[nodiscard]] int thinkingWordCount(const QString &thinking);
// "N words", also for one.
[[nodiscard]] QString thinkingWordCountText(const QString &thinking);
// "Thought for a moment" without a duration, else "Thought for " and the duration.
[[nodiscard]] QString completedThinkingTitle(std::optional<double> seconds);

// What saving the edit buffer hands on: the text trimmed of white space and line breaks at both
// ends; nothing when that leaves it empty.
[[nodiscard]] std::optional<QString> savedEditText(const QString &editText);
