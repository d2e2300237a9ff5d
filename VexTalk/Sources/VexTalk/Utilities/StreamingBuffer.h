// Collects the answer and thinking text of a streamed reply and hands both on in small
// pieces through one callback, so the chat window redraws at most once per piece; measures
// how long the model was thinking. One buffer per reply; main thread only (no lock).
//
//   auto buffer = std::make_shared<StreamingBuffer>();
//   buffer->onFlush = [](const QString &answer, const QString &thinking) { ... };
//   buffer->addThinking(u"Let me see"_s);  // the thinking timer starts
//   buffer->addToken(u"Hello.\n"_s);       // ends the timer; flushes at the line feed
//   buffer->stop();                        // delivers the rest; `thinkingDuration` is final
//
// Lengths are user-visible characters (grapheme clusters). Answer text is delivered when it
// exceeds 7 of them or when a token holds "\n" or ". "; thinking text when it exceeds 14.
// Every delivery carries both texts, one of them possibly empty, never both. After `stop()`
// the callback is gone and later text is collected but reaches nobody.
#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

class StreamingBuffer {
public:
    void addToken(const QString &token);
    void addThinking(const QString &text);
    // Delivers what is left, closes an open thinking timer and drops the callback.
    void stop();

    QString tokenBuffer;
    QString thinkingBuffer;
    std::function<void(const QString &answer, const QString &thinking)> onFlush;
    std::optional<QDateTime> thinkingStartTime;
    std::optional<double> thinkingDuration;  // seconds, set once

private:
    void flush();
    void closeThinkingTimer();
};
