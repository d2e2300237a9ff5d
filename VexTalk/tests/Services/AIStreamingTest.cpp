/*
 * Runs the service's streaming replies against a scripted fake HTTP server and checks what reaches
 * the callbacks, how the call ends, what is logged and what was sent. A test builds a
 * StreamFixture, gets a server from serve(), points the custom base URL at it and calls outcome()
 * or run(), which record callback events in order. The server must exist before the base URL is
 * set and must stay alive until its request log has been read. The Ollama tests feed one JSON
 * object per line, the OpenAI and OpenRouter tests feed "data: " lines, and the two protocols
 * differ on empty content, errors, end markers and cancelStreaming().
 */
#include "AIServiceTestSupport.h"
#include "AwaitTask.h"
#include "Platform/CancelledError.h"
#include "Platform/Logger.h"
#include "Services/AIError.h"

#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using nlohmann::json;

namespace {

// Log records are filtered by this label, so it has to match the one the service logs under, or
// the log checks find nothing.
const QString kLabel = u"com.morlenco.vextalk.AIService"_s;
// Written as outcome() renders it, with the "interrupted: " prefix in front of the reason.
const QString kClosedEarly = u"interrupted: The connection closed before the answer was complete."_s;

std::string content(const std::string &text)
{
    // "done" is sent as false, so a stream made only of these lines has no end marker and counts
    // as closed early.
    return json{{"message", {{"role", "assistant"}, {"content", text}}}, {"done", false}}.dump();
}

std::string thinking(const std::string &text)
{
    // The empty "content" beside the thought matters: such a line also counts as an empty token in
    // the summary that CountersAndTheirLogLines checks.
    return json{{"message", {{"role", "assistant"}, {"content", ""}, {"thinking", text}}}}.dump();
}

std::string thinkingAndContent(const std::string &thought, const std::string &text)
{
    return json{{"message", {{"role", "assistant"}, {"content", text}, {"thinking", thought}}}}.dump();
}

// The closing line carries an empty content, so it ends a reply without adding a token event.
const std::string kDone = json{{"message", {{"role", "assistant"}, {"content", ""}}}, {"done", true}}.dump();

std::string sse(const json &delta)
{
    // "choices" is an array holding one object, with the delta inside it. The prefix "data: " is
    // six characters including the space, which EventStreamLines relies on when it cuts the prefix
    // off.
    return "data: " + json{{"id", "c"}, {"choices", {{{"index", 0}, {"delta", delta}}}}}.dump();
}

// The ways the fake writes the same lines.
const std::vector<json> kWritings{{{"write", "line"}}, {{"write", "split:5"}, {"line_end", "crlf"}}, {{"write", "all"}}};

json scripted(const json &lines, const json &writing)
{
    // The writing options are copied first and the lines added to the copy, so the shared entries
    // in kWritings stay unchanged for the next case.
    json response = writing;
    response["lines"] = lines;
    return response;
}

// The callbacks' calls in order ("token:..." and "thinking:...") and how the call ended.
struct StreamFixture : AIServiceFixture {
    // Tokens and thoughts share one list so that a test can check their order relative to each
    // other, not just their texts.
    QStringList events;
    // Optional hooks that run inside the service's callback, after the event was recorded. A test
    // that cancels from one therefore still finds the triggering event in the list.
    std::function<void(const QString &)> afterToken;
    std::function<void(const QString &)> afterThinking;
    // When false, an empty std::function is passed for thinking, which covers a caller that does
    // not want thoughts.
    bool withThinking = true;

    StreamEnd run(const QList<AttachedFile> &files = {}, const QList<ConversationEntry> &history = {},
                  CancelToken token = {})
    {
        // Clearing here makes the events belong to the latest run only, should a fixture be used
        // for more than one.
        events.clear();
        auto onToken = [this](const QString &text) {
            events.append(u"token:"_s + text);
            if (afterToken)
                afterToken(text);
        };
        std::function<void(const QString &)> onThinking;
        if (withThinking) {
            onThinking = [this](const QString &text) {
                events.append(u"thinking:"_s + text);
                if (afterThinking)
                    afterThinking(text);
            };
        }
        return awaitTask(
            service.generateStreamingResponse(u"Q"_s, {}, u"/folder"_s, history, files, onToken, onThinking, token));
    }

    // "complete", "interrupted: <reason>" or the error's description.
    QString outcome(const QList<AttachedFile> &files = {}, const QList<ConversationEntry> &history = {})
    {
        // A reply can end in two ways that are not complete: a returned StreamEnd that carries an
        // interruption, or a thrown error. Both become text here, and the "interrupted: " prefix
        // keeps them apart, so "interrupted: boom" was returned while "Ollama error: boom" was
        // thrown.
        try {
            const StreamEnd end = run(files, history);
            return end.interruption ? u"interrupted: "_s + *end.interruption : u"complete"_s;
        } catch (const VexTalkError &error) {
            return error.description();
        }
    }
};

struct ScriptCase {
    const char *name;
    // An entry is the text of one line, or an object with a "hex" key for bytes given in
    // hexadecimal, since a JSON string with ill-formed UTF-8 could not be dumped.
    json lines;
    QStringList events;
    QString outcome;
};

TEST(OllamaStreaming, ScriptedLines)
{
    // The table pins how an Ollama stream ends. An error or a missing "done" throws while no
    // content was delivered, but becomes an interruption once some was: "boom" as the first line
    // throws, "boom" after "a" and "b" interrupts. Thoughts do not count as content, so two
    // thoughts without "done" still give the no-response error. "done" marks the reply complete
    // but does not stop reading, so a content line after it is still delivered.
    const std::vector<ScriptCase> cases{
        {"thinking before content within a line", {thinkingAndContent("hm", "Hi"), kDone},
         {u"thinking:hm"_s, u"token:Hi"_s}, u"complete"_s},
        {"an error first", {json{{"error", "boom"}}.dump(), content("late")}, {}, u"Ollama error: boom"_s},
        {"an error after two contents", {content("a"), content("b"), json{{"error", "boom"}}.dump(), content("c")},
         {u"token:a"_s, u"token:b"_s}, u"interrupted: boom"_s},
        {"only done", {json{{"done", true}}.dump()}, {}, u"complete"_s},
        {"thinking without done", {thinking("x"), thinking("y")}, {u"thinking:x"_s, u"thinking:y"_s},
         u"No response received from AI model"_s},
        {"contents without done", {content("a"), content("b")}, {u"token:a"_s, u"token:b"_s}, kClosedEarly},
        {"done and reading goes on", {content("a"), kDone, content("b")}, {u"token:a"_s, u"token:b"_s}, u"complete"_s},
        {"garbage, arrays, wrong types and empty lines",
         {"not json", "[1,2]", "", "\"text\"", json{{"hex", "7b22ff"}}, json{{"message", {{"content", 5}}}}.dump(),
          json{{"message", "x"}}.dump(), json{{"done", "yes"}}.dump(), content("ok"), kDone},
         {u"token:ok"_s}, u"complete"_s},
        {"an ill-formed byte inside a text", {json{{"hex", "7b226d657373616765223a7b22636f6e74656e74223a2261ff62227d7d"}}, kDone},
         {u"token:a\uFFFDb"_s}, u"complete"_s},
        {"empty contents deliver nothing", {content(""), content("x"), kDone}, {u"token:x"_s}, u"complete"_s},
    };
    // The expected results are the same for each way of writing, so line parsing must not depend
    // on how the bytes are split or on whether lines end in CRLF.
    for (const json &writing : kWritings) {
        for (const ScriptCase &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + writing.dump());
            // A fresh fixture and server per case keep settings, events and request logs from
            // carrying over.
            StreamFixture f;
            auto server = f.serve({{"POST /api/chat", {scripted(c.lines, writing)}}});
            f.settings.setCustomBaseURL(baseOf(*server));
            EXPECT_EQ(f.outcome(), c.outcome);
            EXPECT_EQ(f.events, c.events);
        }
    }
}

QStringList infoTexts(const LogCapture &capture)
{
    QStringList texts;
    // Only Info records under the service's label are kept, so other loggers cannot disturb the
    // exact sequence compared below.
    for (const LogRecord &record : capture.records(kLabel, LogLevel::Info))
        texts.append(record.text);
    return texts;
}

TEST(OllamaStreaming, CountersAndTheirLogLines)
{
    LogCapture capture;
    StreamFixture f;
    // No thinking callback is passed, yet the summary must still count both thoughts.
    f.withThinking = false;
    // The first thought is 100 characters so that the log has to shorten it to 80 and add "...".
    // The second must not get a log line of its own.
    json lines = json::array({thinking(std::string(100, 't')), thinking("second")});
    for (int i = 0; i < 100; ++i)
        lines.push_back(content(""));
    // Four tokens, because only the first three get a "Content[n]" line; the fourth shows up in
    // the total alone.
    for (const char *text : {"a", "b", "c", "d"})
        lines.push_back(content(text));
    // This end line has no "message", so it adds nothing to the empty count: 100 empty contents
    // plus the empty content in the two thinking lines make 102.
    lines.push_back(json{{"done", true}}.dump());
    auto server = f.serve({{"POST /api/chat", {{{"lines", lines}}}}});
    f.settings.setCustomBaseURL(baseOf(*server));
    EXPECT_EQ(f.outcome(), u"complete");
    EXPECT_EQ(f.events, (QStringList{u"token:a"_s, u"token:b"_s, u"token:c"_s, u"token:d"_s}));

    const QStringList texts = infoTexts(capture);
    const auto from = texts.indexOf(u"Starting to read streaming response..."_s);
    // indexOf() gives -1 when the line is missing, and mid(0) would then compare the log from its
    // start and hide the real cause.
    ASSERT_GE(from, 0);
    // Joining everything after the start line pins the order and also rules out extra Info lines.
    // Any new Info message in the read loop has to be added here.
    EXPECT_EQ(texts.mid(from + 1).join(u'|').toStdString(),
              (QStringList{u"Thinking[1]: '"_s + QString(80, u't') + u"...'"_s,
                           u"Waiting for content... (100 empty tokens)"_s, u"Content[0]: 'a'"_s, u"Content[1]: 'b'"_s,
                           u"Content[2]: 'c'"_s, u"Stream marked as done by Ollama"_s,
                           u"Streaming complete - content: 4 tokens, thinking: 2 tokens, empty: 102, done: true"_s})
                  .join(u'|')
                  .toStdString());
}

TEST(OllamaStreaming, ErrorsAndTheirLogLines)
{
    {
        SCOPED_TRACE("an error after answer text");
        LogCapture capture;
        StreamFixture f;
        auto server = f.serve({{"POST /api/chat", {{{"lines", {content("a"), json{{"error", "boom"}}.dump()}}}}}});
        f.settings.setCustomBaseURL(baseOf(*server));
        // One token was already delivered, so the error is returned as an interruption. It is
        // logged twice, as an Error and as a Warning with the token count.
        EXPECT_EQ(f.outcome(), u"interrupted: boom");
        EXPECT_TRUE(capture.contains(kLabel, LogLevel::Error, u"Ollama error: boom"_s));
        EXPECT_TRUE(capture.contains(kLabel, LogLevel::Warning, u"Error after receiving 1 tokens: boom"_s));
    }
    {
        SCOPED_TRACE("HTTP 404");
        LogCapture capture;
        StreamFixture f;
        // The refusal comes with a usable content line and a connection held open, so the test
        // shows that the status alone decides: nothing is delivered and the client does not wait
        // for the rest.
        auto server = f.serve({{"POST /api/chat", {{{"status", 404}, {"lines", {content("a")}}, {"ending", "stall"}}}}});
        f.settings.setCustomBaseURL(baseOf(*server));
        EXPECT_EQ(f.outcome(), u"Invalid response from AI");
        EXPECT_TRUE(capture.contains(kLabel, LogLevel::Error, u"Ollama returned HTTP 404"_s));
        EXPECT_TRUE(f.events.isEmpty());
        const auto requests = loggedRequests(*server);
        // Has to stop the test on a mismatch, because indexing an empty list below would be
        // undefined.
        ASSERT_EQ(requests.size(), 1u);
        // The fake stalls after its lines, so the connection ended from the client's side.
        EXPECT_TRUE(requests[0]["client_closed"].get<bool>());
    }
    for (const bool delivered : {false, true}) {
        SCOPED_TRACE(delivered ? "a cut stream after answer text" : "a cut stream before answer text");
        LogCapture capture;
        StreamFixture f;
        // The second kind of stream has arrived only as thoughts, which are not answer text, so
        // the cut has to be an error and not an interruption.
        json lines = delivered ? json::array({content("a"), content("b")}) : json::array({thinking("t"), thinking("u")});
        auto server = f.serve({{"POST /api/chat", {{{"lines", lines}, {"ending", "cut"}}}}});
        f.settings.setCustomBaseURL(baseOf(*server));
        const QString outcome = f.outcome();
        const auto errors = capture.records(kLabel, LogLevel::Error);
        // Qt reports the cut as a read failure or, when it sees the close after the last bytes
        // were read, as the body's end; either way no answer is passed off as complete.
        if (errors.isEmpty()) {
            EXPECT_EQ(outcome, delivered ? u"interrupted: The connection closed before the answer was complete."_s
                                         : u"No response received from AI model"_s);
        } else {
            // With a logged read failure the rest of the message comes from Qt, so only the prefix
            // is compared.
            EXPECT_TRUE(outcome.startsWith(delivered ? u"interrupted: "_s : u"Stream error: "_s)) << outcome.toStdString();
            EXPECT_TRUE(errors.front().text.startsWith(u"Stream read error: "_s));
        }
    }
}

struct Attachment {
    QString name;
    QByteArray bytes;
    bool keep = true;  // false: the file is deleted after it was attached
};

TEST(OllamaStreaming, RequestBodies)
{
    // Each row gives the model setting and attachments, and then what the request has to contain
    // as a result.
    struct Case {
        const char *name;
        QString model;
        std::vector<Attachment> attachments;
        json images;  // null: no "images" key
        std::string sentModel;
        int numPredict;
        bool think;
    };
    // The length is given explicitly because the data contains a zero byte, at which the
    // constructor would otherwise stop.
    const QByteArray png("\x89PNG\r\n\x1a\n\x00\x01\xfe\xff", 12);
    // An image that can be read switches the model from "llama3" to the vision model "llava" and
    // num_predict from 500 to 1000. If the only image is gone by the time of sending, the request
    // stays a plain text one. Of the pdf and the svg only the svg is sent, so "images" has one
    // entry for two attachments.
    const std::vector<Case> cases{
        {"qwen3 in any case thinks", u"Qwen3:8B"_s, {}, nullptr, "Qwen3:8B", 500, true},
        {"other models do not", u"qwen2.5"_s, {}, nullptr, "qwen2.5", 500, false},
        {"an existing image", u"llama3"_s, {{u"Photo.PNG"_s, png}}, json{"iVBORw0KGgoAAf7/"}, "llava", 1000, false},
        {"a deleted image", u"llama3"_s, {{u"photo.png"_s, png, false}}, nullptr, "llama3", 500, false},
        {"svg counts, pdf is never sent", u"llama3"_s, {{u"doc.pdf"_s, "%PDF"}, {u"d.svg"_s, "<svg/>"}},
         json{"PHN2Zy8+"}, "llava", 1000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StreamFixture f;
        auto server = f.serve({{"POST /api/chat", {{{"lines", {kDone}}}}}});
        f.settings.setCustomBaseURL(baseOf(*server));
        f.settings.setModel(c.model);
        f.settings.setVisionModel(u"llava"_s);
        // Neither this temperature nor the token limit below reaches the request: the body is
        // expected to hold 0.3 and 500 or 1000.
        f.settings.setTemperature(1.5);
        f.settings.setMaxTokens(4000);
        QList<AttachedFile> files;
        for (const Attachment &attachment : c.attachments) {
            const QString path = QString::fromStdString((f.dir.path() / attachment.name.toStdString()).string());
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(attachment.bytes);
            // Closing flushes the bytes to disk before the file is attached and later read for the
            // request.
            file.close();
            const auto attached = AttachedFile::fromUrl(QUrl::fromLocalFile(path));
            ASSERT_TRUE(attached);
            files.append(*attached);
            // Removal comes after fromUrl() succeeded, so the attachment is valid when made and
            // its file is missing only when the request is built.
            if (!attachment.keep)
                QFile::remove(path);
        }
        // The unusual role "tool" checks that history roles are passed on as they are.
        const QList<ConversationEntry> history{{u"user"_s, u"first"_s}, {u"tool"_s, u"second"_s}};
        EXPECT_EQ(f.outcome(files, history), u"complete");
        const auto requests = loggedRequests(*server);
        ASSERT_EQ(requests.size(), 1u);
        const json &body = requests[0]["json"];
        EXPECT_EQ(body["model"], c.sentModel);
        EXPECT_EQ(body["stream"], true);
        // The think flag belongs inside "options", not at the top level of the body.
        EXPECT_FALSE(body.contains("think"));
        // The whole object is compared, so for models that do not think the key must be absent;
        // "think": false would fail too.
        json options{{"temperature", 0.3}, {"num_predict", c.numPredict}};
        if (c.think)
            options["think"] = true;
        EXPECT_EQ(body["options"], options);
        // One system message, the two history entries in order, and the current question last: 1 +
        // 2 + 1 = 4.
        ASSERT_EQ(body["messages"].size(), 4u);
        EXPECT_EQ(body["messages"][0]["role"], "system");
        EXPECT_EQ(body["messages"][1], (json{{"role", "user"}, {"content", "first"}}));
        EXPECT_EQ(body["messages"][2], (json{{"role", "tool"}, {"content", "second"}}));
        const json &user = body["messages"][3];
        EXPECT_EQ(user["role"], "user");
        // Without images the key itself must be missing, not merely empty.
        if (c.images.is_null())
            EXPECT_FALSE(user.contains("images"));
        else
            EXPECT_EQ(user["images"], c.images);
    }
}

TEST(OllamaStreaming, CancelStreamingStopsBetweenLines)
{
    json slow = json::array();
    // The script is long and slow so that the reply is far from finished when the cancel comes. It
    // has no end marker, so a complete outcome can only be due to the cancel.
    for (int i = 0; i < 25; ++i)
        slow.push_back(content("w" + std::to_string(i)));
    {
        SCOPED_TRACE("after the first content: a normal end, the connection closed");
        StreamFixture f;
        auto server = f.serve({{"POST /api/chat", {{{"lines", slow}, {"line_delay", 0.2}}}}});
        f.settings.setCustomBaseURL(baseOf(*server));
        // The flag is set from inside the token callback, and the service has to notice it before
        // it delivers the next line.
        f.afterToken = [&](const QString &) { f.service.cancelStreaming(); };
        // After some content a cancel counts as a normal end, unlike a connection that closes at
        // the same point.
        EXPECT_EQ(f.outcome(), u"complete");
        EXPECT_EQ(f.events, QStringList{u"token:w0"_s});
        const auto requests = loggedRequests(*server);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_TRUE(requests[0]["client_closed"].get<bool>());
    }
    // Cancelling when only a thought has arrived gives the no-response error, unless "done" was
    // seen earlier, in which case the reply is complete with no tokens.
    for (const bool doneFirst : {false, true}) {
        SCOPED_TRACE(doneFirst ? "before any content after done" : "before any content");
        StreamFixture f;
        json lines = json::array();
        if (doneFirst)
            lines.push_back(json{{"done", true}}.dump());
        lines.push_back(thinking("t"));
        // The elements are inserted one by one; pushing the array itself would add it as a single
        // nested entry.
        lines.insert(lines.end(), slow.begin(), slow.end());
        auto server = f.serve({{"POST /api/chat", {{{"lines", lines}, {"line_delay", 0.2}}}}});
        f.settings.setCustomBaseURL(baseOf(*server));
        f.afterThinking = [&](const QString &) { f.service.cancelStreaming(); };
        EXPECT_EQ(f.outcome(), doneFirst ? u"complete"_s : u"No response received from AI model"_s);
        EXPECT_EQ(f.events, QStringList{u"thinking:t"_s});
    }
    {
        SCOPED_TRACE("a flag left from an earlier reply");
        StreamFixture f;
        auto server = f.serve({{"POST /api/chat", {{{"lines", {content("a"), kDone}}}}}});
        f.settings.setCustomBaseURL(baseOf(*server));
        // Set before the call starts, the flag must not affect it: a new reply has to begin with
        // the flag cleared, or "a" would not arrive.
        f.service.cancelStreaming();
        EXPECT_EQ(f.outcome(), u"complete");
        EXPECT_EQ(f.events, QStringList{u"token:a"_s});
    }
}

// A stalled stream: the token ends the call at once with CancelledError, what arrived stays.
void expectTokenEndsStalledStream(StreamFixture &f, const json &lines, const std::string &route)
{
    auto server = f.serve({{route, {{{"lines", lines}, {"ending", "stall"}}}}});
    f.settings.setCustomBaseURL(baseOf(*server));
    CancelToken token;
    // The zero timer puts the cancel off to the event loop, so it comes after the token callback
    // has returned, while the call waits for more data. The lambda holds a copy of the token, and
    // cancelling that copy has to reach the call.
    f.afterToken = [&](const QString &) { QTimer::singleShot(0, [token] { token.cancel(CancelReason::TimeOut); }); };
    // Uses run() instead of outcome() because the check needs the exception's reason, not a text.
    try {
        (void)f.run({}, {}, token);
        ADD_FAILURE() << "the call did not end with CancelledError";
    } catch (const CancelledError &error) {
        EXPECT_EQ(error.reason(), CancelReason::TimeOut);
    }
    // The token that arrived before the cancel stays recorded, and nothing is added afterwards.
    EXPECT_EQ(f.events.size(), 1);
    const auto requests = loggedRequests(*server);
    // ASSERT_EQ returns only from this helper, not from the test that called it, and it requires a
    // void function.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0]["client_closed"].get<bool>());
}

TEST(OllamaStreaming, ACancelledTokenEndsAStalledStream)
{
    StreamFixture f;
    expectTokenEndsStalledStream(f, {content("a")}, "POST /api/chat");
}

struct SseCase {
    const char *name;
    json lines;
    QStringList events;
    QString outcome;
};

TEST(OpenAIStreaming, EventStreamLines)
{
    // Contrasts with Ollama: "[DONE]" stops reading at once, so "b" is dropped; an empty content
    // is delivered as an empty token; an error payload is skipped like any unknown one; and a
    // stream that ends with nothing delivered is an interruption, not an error. The marker must
    // match exactly, so a missing space after "data:" or a trailing space leaves the reply
    // unfinished. In the skipped lines, substr(6) removes "data: " so that the payload can be
    // attached without the space.
    const std::vector<SseCase> cases{
        {"[DONE] ends the reply", {sse({{"content", "a"}}), "data: [DONE]", sse({{"content", "b"}})}, {u"token:a"_s},
         u"complete"_s},
        {"[DONE] without the space is skipped", {sse({{"content", "a"}}), "data:[DONE]"}, {u"token:a"_s}, kClosedEarly},
        {"the payload is not trimmed", {"data: [DONE] "}, {}, kClosedEarly},
        {"a role-only delta and an empty content", {sse({{"role", "assistant"}}), sse({{"content", ""}}), "data: [DONE]"},
         {u"token:"_s}, u"complete"_s},
        {"only the first choice",
         {"data: " + json{{"choices", {{{"delta", {{"content", "one"}}}}, {{"delta", {{"content", "two"}}}}}}}.dump(),
          "data: [DONE]"},
         {u"token:one"_s}, u"complete"_s},
        {"errors, other payloads, comments and events are skipped",
         {": keep-alive", "event: message", "", "data: " + json{{"error", {{"message", "x"}}}}.dump(), "data: not json",
          "data: [1]", "data:" + sse({{"content", "nospace"}}).substr(6), "data: {\"choices\":[]}",
          "data: {\"choices\":[{\"delta\":{\"content\":7}}]}", sse({{"content", "kept"}}), "data: [DONE]"},
         {u"token:kept"_s}, u"complete"_s},
        {"nothing delivered and no [DONE]", {": keep-alive"}, {}, kClosedEarly},
    };
    for (const json &writing : kWritings) {
        for (const SseCase &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + writing.dump());
            StreamFixture f;
            f.settings.setProvider(AIProvider::OpenAI);
            auto server = f.serve({{"POST /v1/chat/completions", {scripted(c.lines, writing)}}});
            f.settings.setCustomBaseURL(baseOf(*server));
            EXPECT_EQ(f.outcome(), c.outcome);
            EXPECT_EQ(f.events, c.events);
        }
    }
}

TEST(OpenAIStreaming, RequestsAndStatus)
{
    struct Case {
        AIProvider provider;
        const char *path;
        QString prefix;
        bool title;
    };
    // The service adds "/v1/chat/completions" to the base URL, so OpenRouter's prefix "/api" leads
    // to "/api/v1/chat/completions". A wrong path would miss the scripted route.
    for (const Case &c : {Case{AIProvider::OpenRouter, "/api/v1/chat/completions", u"/api"_s, true},
                          Case{AIProvider::OpenAI, "/v1/chat/completions", QString(), false}}) {
        SCOPED_TRACE(c.path);
        StreamFixture f;
        f.settings.setProvider(c.provider);
        f.settings.setModel(u"gpt-test"_s);
        f.settings.setTemperature(1.2);
        // Far below the 300 expected in the body, which shows that the setting does not limit this
        // request.
        f.settings.setMaxTokens(9);
        // The [DONE] line closes the connection while the fake still holds it open.
        auto server = f.serve({{std::string("POST ") + c.path,
                                {{{"lines", {sse({{"content", "a"}}), "data: [DONE]"}}, {"ending", "stall"}}}}});
        f.settings.setCustomBaseURL(baseOf(*server, c.prefix));
        f.settings.setApiKey(u"sk-test"_s);
        const QList<ConversationEntry> history{{u"user"_s, u"before"_s}};
        EXPECT_EQ(f.outcome({}, history), u"complete");
        const auto requests = loggedRequests(*server);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_TRUE(requests[0]["client_closed"].get<bool>());
        const json &body = requests[0]["json"];
        EXPECT_EQ(body["model"], "gpt-test");
        // Only the system message and one user message are expected, so the history entry gets no
        // message of its own here, unlike in the Ollama request.
        ASSERT_EQ(body["messages"].size(), 2u);
        EXPECT_EQ(body["messages"][0]["role"], "system");
        EXPECT_EQ(body["messages"][1]["role"], "user");
        EXPECT_EQ(body["temperature"], 0.3);
        EXPECT_EQ(body["max_tokens"], 300);
        EXPECT_EQ(body["stream"], true);
        const json &headers = requests[0]["headers"];
        EXPECT_EQ(headers["Authorization"], "Bearer sk-test");
        // Compares presence with the flag, so the test also fails if the title header is sent for
        // OpenAI.
        EXPECT_EQ(headers.contains("X-Title"), c.title);
        if (c.title)
            EXPECT_EQ(headers["X-Title"], "VexTalk");
    }
    // Qt reads the whole body of a 401 before it reports the head, so only the other
    // refusals show that the body is left unread.
    for (const int status : {401, 403}) {
        SCOPED_TRACE(status);
        LogCapture capture;
        StreamFixture f;
        f.settings.setProvider(AIProvider::OpenAI);
        json response{{"status", status}, {"lines", {sse({{"content", "a"}})}}};
        if (status != 401)
            response["ending"] = "stall";
        auto server = f.serve({{"POST /v1/chat/completions", {response}}});
        f.settings.setCustomBaseURL(baseOf(*server));
        EXPECT_EQ(f.outcome(), u"Invalid response from AI");
        EXPECT_TRUE(f.events.isEmpty());
        // A refused request is reported through the thrown error, with no Warning in the log.
        EXPECT_TRUE(capture.records(kLabel, LogLevel::Warning).isEmpty());
        const auto requests = loggedRequests(*server);
        ASSERT_EQ(requests.size(), 1u);
        if (status != 401)
            EXPECT_TRUE(requests[0]["client_closed"].get<bool>());
    }
}

TEST(OpenAIStreaming, OnlyTheTokenStopsIt)
{
    {
        SCOPED_TRACE("cancelStreaming alone");
        StreamFixture f;
        f.settings.setProvider(AIProvider::OpenAI);
        // The delay leaves time between "a" and "b" for the flag to take effect if this provider
        // looked at it.
        auto server = f.serve({{"POST /v1/chat/completions",
                                {{{"lines", {sse({{"content", "a"}}), sse({{"content", "b"}}), "data: [DONE]"}},
                                  {"line_delay", 0.05}}}}});
        f.settings.setCustomBaseURL(baseOf(*server));
        f.afterToken = [&](const QString &) { f.service.cancelStreaming(); };
        // The flag is set on each token, yet "b" still arrives and the reply ends by its own
        // marker. Callers have to cancel the token to stop this kind of stream.
        EXPECT_EQ(f.outcome(), u"complete");
        EXPECT_EQ(f.events, (QStringList{u"token:a"_s, u"token:b"_s}));
    }
    {
        SCOPED_TRACE("the token");
        StreamFixture f;
        f.settings.setProvider(AIProvider::OpenAI);
        // Runs the same check as the Ollama test, so both protocols must give the same error,
        // reason and closed connection.
        expectTokenEndsStalledStream(f, {sse({{"content", "a"}})}, "POST /v1/chat/completions");
    }
}

TEST(StreamingFront, DispatchAndItsInfoLine)
{
    LogCapture capture;
    StreamFixture f;
    f.settings.setProvider(AIProvider::OpenRouter);
    // No prefix is given to baseOf() below, so the OpenRouter request is expected directly under
    // "/v1".
    auto server = f.serve({{"POST /v1/chat/completions", {{{"lines", {sse({{"content", "a"}}), "data: [DONE]"}}}}}});
    f.settings.setCustomBaseURL(baseOf(*server));
    const QString path = QString::fromStdString((f.dir.path() / "p.png").string());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("png");
    file.close();
    const QList<AttachedFile> files{*AttachedFile::fromUrl(QUrl::fromLocalFile(path))};
    EXPECT_EQ(f.outcome(files, {{u"user"_s, u"x"_s}}), u"complete");
    // value(0) yields an empty string when nothing was logged, so the comparison fails cleanly
    // instead of reading out of range. It also requires this line to be the first Info record of
    // the call.
    EXPECT_EQ(infoTexts(capture).value(0),
              u"generateStreamingResponse called - provider: OpenRouter, searchResults: 0, conversationHistory: 1, "
              "attachedFiles: 1");
    const auto requests = loggedRequests(*server);
    ASSERT_EQ(requests.size(), 1u);
    // The attachment is counted in the log line but must not be sent. The raw body is searched, so
    // the word may not appear at any depth.
    EXPECT_EQ(requests[0]["body"].get<std::string>().find("images"), std::string::npos);
}

} // namespace
