// The chat window's use of a streamed reply: one buffer per reply, callbacks that post the
// buffer calls to the event loop, a time-out raced against the stream, and `stop()` posted
// through the same queue once the stream has returned, so no posted fragment is lost.
#include "AwaitTask.h"
#include "Platform/CancelledError.h"
#include "Platform/Async.h"
#include "Services/AIServiceTestSupport.h"
#include "Utilities/StreamingBuffer.h"
#include "Utilities/StreamingError.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using nlohmann::json;

namespace {

struct StreamedMessage {
    QString content;
    std::optional<QString> thinkingContent;
};

void post(std::function<void()> call)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

// Streams one reply into `message` through `buffer`; throws StreamingError::timeout() when
// `timeLimit` passes first. A plain function: its parameters live in the coroutine frame.
QCoro::Task<> streamReply(AIService *service, std::shared_ptr<StreamingBuffer> buffer, StreamedMessage *message,
                          std::chrono::milliseconds timeLimit)
{
    buffer->onFlush = [message](const QString &answer, const QString &thinking) {
        message->content += answer;
        if (!thinking.isEmpty())
            message->thinkingContent = message->thinkingContent.value_or(QString()) + thinking;
    };
    CancelToken token;
    QTimer timeOut;
    timeOut.setSingleShot(true);
    QObject::connect(&timeOut, &QTimer::timeout, [token] { token.cancel(CancelReason::TimeOut); });
    timeOut.start(timeLimit);
    bool timedOut = false;
    try {
        auto stream = service->generateStreamingResponse(
            u"Q"_s, {}, QString(), {}, {},
            [buffer](const QString &text) { post([buffer, text] { buffer->addToken(text); }); },
            [buffer](const QString &text) { post([buffer, text] { buffer->addThinking(text); }); }, token);
        (void)co_await std::move(stream);
    } catch (const CancelledError &error) {
        if (error.reason() != CancelReason::TimeOut)
            throw;
        timedOut = true;
    }
    // Behind every posted fragment in the queue.
    AsyncInternal::Wakeup stopped;
    post([buffer, &stopped] {
        buffer->stop();
        emit stopped.fired();
    });
    co_await waitForSignal(&stopped, &AsyncInternal::Wakeup::fired, CancelToken());
    if (timedOut)
        throw StreamingError::timeout();
}

struct Fragments {
    json lines = json::array();
    std::vector<QString> answers;
    QString thinking;
};

// `count` fragments: every fifth is thinking, the others answer text of varied shapes.
Fragments makeFragments(int count)
{
    const std::vector<std::string> shapes{"word", " and", ". Next", "\n", "👍🏽", "e\u0301", " longer fragment here", "!"};
    Fragments fragments;
    for (int i = 0; i < count; ++i) {
        const std::string text = shapes[size_t(i) % shapes.size()] + std::to_string(i);
        if (i % 5 == 0) {
            fragments.lines.push_back(json{{"message", {{"content", ""}, {"thinking", text}}}}.dump());
            fragments.thinking += QString::fromStdString(text);
        } else {
            fragments.lines.push_back(json{{"message", {{"content", text}}}}.dump());
            fragments.answers.push_back(QString::fromStdString(text));
        }
    }
    fragments.lines.push_back(json{{"done", true}}.dump());
    return fragments;
}

TEST(StreamingDriver, EveryCharacterArrivesOnceAndInOrder)
{
    const Fragments fragments = makeFragments(500);
    QString expected;
    for (const QString &answer : fragments.answers)
        expected += answer;
    for (const char *writing : {"line", "split:64", "all"}) {
        SCOPED_TRACE(writing);
        AIServiceFixture f;
        auto server = f.serve({{"POST /api/chat", {{{"lines", fragments.lines}, {"write", writing}}}}});
        f.settings.setCustomBaseURL(baseOf(*server));
        auto buffer = std::make_shared<StreamingBuffer>();
        StreamedMessage message;
        awaitTask(streamReply(&f.service, buffer, &message, std::chrono::seconds(20)));
        EXPECT_EQ(message.content, expected);
        EXPECT_EQ(message.thinkingContent, fragments.thinking);
        EXPECT_TRUE(buffer->thinkingDuration);
    }
}

TEST(StreamingDriver, ATimeOutKeepsTheDeliveredPartIntact)
{
    const Fragments fragments = makeFragments(200);
    AIServiceFixture f;
    auto server = f.serve({{"POST /api/chat", {{{"lines", fragments.lines}, {"line_delay", 0.05}}}}});
    f.settings.setCustomBaseURL(baseOf(*server));
    auto buffer = std::make_shared<StreamingBuffer>();
    StreamedMessage message;
    EXPECT_THROW(awaitTask(streamReply(&f.service, buffer, &message, std::chrono::seconds(2))), StreamingError);
    // What arrived is a run of whole fragments from the start, shorter than the reply.
    QString prefix;
    size_t whole = 0;
    while (whole < fragments.answers.size() && prefix.size() < message.content.size())
        prefix += fragments.answers[whole++];
    EXPECT_EQ(message.content, prefix);
    EXPECT_GT(whole, 0u);
    EXPECT_LT(whole, fragments.answers.size());
}

} // namespace
