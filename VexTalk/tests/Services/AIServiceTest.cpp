#include "Services/AIService.h"

#include "AIServiceTestSupport.h"
#include "AwaitTask.h"
#include "Models/DecodingError.h"
#include "Platform/CancelledError.h"
#include "Platform/HttpClient.h"
#include "Platform/Logger.h"
#include "Platform/NetworkError.h"
#include "Services/AIError.h"
#include "Services/AISettings.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using nlohmann::json;

namespace {

const QString kLabel = u"com.morlenco.vextalk.AIService"_s;

// The shared fixture with the blocking request and its outcome.
struct Fixture : AIServiceFixture {
    QString ask(const QList<ConversationEntry> &history = {}, CancelToken token = {})
    {
        return awaitTask(service.generateResponse(u"Q"_s, {}, u"/folder"_s, history, token));
    }

    // The answer, or the description of the error the request ends with.
    QString outcome()
    {
        try {
            return ask();
        } catch (const VexTalkError &error) {
            return error.description();
        }
    }
};

json ollamaAnswer(const std::string &content)
{
    return json{{"status", 200}, {"lines", {json{{"message", {{"role", "assistant"}, {"content", content}}}}.dump()}}};
}

json openAIAnswer(const std::string &content)
{
    return json{{"status", 200},
                {"lines", {json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump()}}};
}

const QList<ConversationEntry> kThreeEntries{{u"user"_s, u"first"_s}, {u"assistant"_s, u"second"_s}, {u"tool"_s, u"third"_s}};

TEST(AIServiceRequests, OllamaSendsTheHistoryAsMessagesAndNoKey)
{
    Fixture f;
    auto server = f.serve({{"POST /api/chat", {ollamaAnswer(" hi\n")}}});
    f.settings.setCustomBaseURL(baseOf(*server));
    f.settings.setModel(u"qwen3:4b"_s);
    EXPECT_EQ(f.ask(kThreeEntries), u"hi");

    const auto requests = loggedRequests(*server);
    ASSERT_EQ(requests.size(), 1u);
    const json &body = requests[0]["json"];
    ASSERT_EQ(body["messages"].size(), 5u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][1], (json{{"role", "user"}, {"content", "first"}}));
    EXPECT_EQ(body["messages"][2], (json{{"role", "assistant"}, {"content", "second"}}));
    EXPECT_EQ(body["messages"][3], (json{{"role", "tool"}, {"content", "third"}}));
    EXPECT_EQ(body["messages"][4]["role"], "user");
    EXPECT_EQ(body["model"], "qwen3:4b");
    EXPECT_EQ(body["stream"], false);
    EXPECT_EQ(body["options"], (json{{"temperature", 0.3}, {"num_predict", 150}}));
    EXPECT_TRUE(body["options"]["num_predict"].is_number_integer());
    EXPECT_EQ(requests[0]["path"], "/api/chat");
    EXPECT_EQ(requests[0]["headers"]["Content-Type"], "application/json");
    EXPECT_FALSE(requests[0]["headers"].contains("Authorization"));
    EXPECT_FALSE(requests[0]["headers"].contains("X-Title"));
}

TEST(AIServiceRequests, OllamaLogsItsRequestLines)
{
    LogCapture capture;
    Fixture f;
    auto server = f.serve({{"POST /api/chat", {ollamaAnswer("ok")}}});
    f.settings.setCustomBaseURL(u"http://user:secret@127.0.0.1:%1"_s.arg(server->port()));
    (void)f.ask(kThreeEntries);
    QStringList texts;
    for (const LogRecord &record : capture.records(kLabel, LogLevel::Info))
        texts.append(record.text);
    ASSERT_GE(texts.size(), 10);
    EXPECT_EQ(texts[0], u"generateResponse called - provider: Ollama, searchResults: 0, conversationHistory: 3");
    EXPECT_EQ(texts[1], u"generateOllamaResponse - model: llama3.2:3b, results: 0");
    EXPECT_EQ(texts[2], u"buildPrompts called with 0 search results, 3 history messages");
    EXPECT_EQ(texts[3], u"Ollama Non-Streaming Request (using /api/chat):");
    EXPECT_EQ(texts[4], u"  URL: http://127.0.0.1:%1/api/chat"_s.arg(server->port())) << "no user info in logs";
    EXPECT_EQ(texts[5], u"  Model: llama3.2:3b");
    EXPECT_EQ(texts[6], u"  Stream: false");
    EXPECT_EQ(texts[7], u"  Messages: 5 (system + history + user)");
    EXPECT_TRUE(texts[8].startsWith(u"  System prompt length: 239 chars"));
    EXPECT_TRUE(texts[9].startsWith(u"  User prompt length: "));
    for (const LogRecord &record : capture.records())
        EXPECT_FALSE(record.text.contains(u"secret")) << record.text.toStdString();
}

TEST(AIServiceRequests, OpenAICompatibleProvidersSendTwoMessagesAndTheirHeaders)
{
    struct Case {
        AIProvider provider;
        QString prefix;
        const char *path;
        bool title;
    };
    for (const Case &c : {Case{AIProvider::OpenAI, QString(), "/v1/chat/completions", false},
                          Case{AIProvider::OpenRouter, u"/api"_s, "/api/v1/chat/completions", true}}) {
        SCOPED_TRACE(rawValue(c.provider).toStdString());
        Fixture f;
        auto server = f.serve({{std::string("POST ") + c.path, {openAIAnswer("\n answer ")}}});
        f.settings.setProvider(c.provider);
        f.settings.setCustomBaseURL(baseOf(*server, c.prefix));
        EXPECT_EQ(f.ask(kThreeEntries), u"answer");
        const auto requests = loggedRequests(*server);
        ASSERT_EQ(requests.size(), 1u);
        const json &body = requests[0]["json"];
        EXPECT_EQ(requests[0]["path"], c.path);
        ASSERT_EQ(body["messages"].size(), 2u);
        const std::string user = body["messages"][1]["content"];
        EXPECT_NE(user.find("User: first\nAssistant: second\nAssistant: third\n"), std::string::npos) << user;
        EXPECT_EQ(body["temperature"], 0.3);
        EXPECT_EQ(body["max_tokens"], 300);
        EXPECT_TRUE(body["max_tokens"].is_number_integer());
        EXPECT_FALSE(body.contains("stream"));
        EXPECT_EQ(body["model"], defaultModel(c.provider).toStdString());
        ASSERT_TRUE(requests[0]["headers"].contains("Authorization"));
        EXPECT_EQ(requests[0]["headers"]["Authorization"].get<std::string>().substr(0, 6), "Bearer");
        EXPECT_EQ(requests[0]["headers"].contains("X-Title"), c.title);
        if (c.title) {
            EXPECT_EQ(requests[0]["headers"]["X-Title"], "VexTalk");
        }
    }
}

TEST(AIServiceRequests, TheKeyOfTheDestinationIsSent)
{
    Fixture f;
    auto server = f.serve({{"POST /v1/chat/completions", {openAIAnswer("a")}}});
    f.settings.setProvider(AIProvider::OpenAI);
    f.settings.setCustomBaseURL(baseOf(*server));
    f.settings.setApiKey(u"sk-test-1"_s);
    (void)f.ask();
    EXPECT_EQ(loggedRequests(*server)[0]["headers"]["Authorization"], "Bearer sk-test-1");
}

struct ResponseCase {
    const char *name;
    AIProvider provider;
    bool streaming;
    json response;
    QString expected;      // the answer, or the error's description
    QString errorLogLine;  // empty: no error line
};

TEST(AIServiceRequests, ResponsesAndTheirErrors)
{
    const json lines = {json{{"message", {{"content", "Hel"}}}}.dump(), json{{"message", {{"content", "lo"}}}}.dump(),
                        json{{"done", true}}.dump(), "garbage {"};
    const json withBadByte = {json{{"message", {{"content", "Hel"}}}}.dump(), json{{"message", {{"content", "lo"}}}}.dump(),
                              json{{"hex", "67617262ff616765"}}, json{{"done", true}}.dump()};
    const json multiByte = {json{{"message", {{"content", " ✅ "}}}}.dump(), json{{"done", true}}.dump()};
    const std::vector<ResponseCase> cases{
        {"ollama trims", AIProvider::Ollama, false, ollamaAnswer(" hi\n"), u"hi"_s, {}},
        {"ollama 404", AIProvider::Ollama, false, {{"status", 404}, {"lines", {"{\"error\":\"no\"}"}}, {"ending", "stall"}},
         u"Invalid response from AI"_s, u"Ollama returned invalid response"_s},
        {"ollama without content", AIProvider::Ollama, false, {{"lines", {"{\"message\":{}}"}}}, u"Failed to parse response"_s,
         u"Failed to parse Ollama /api/chat response"_s},
        {"ollama top-level list", AIProvider::Ollama, false, {{"lines", {"[1]"}}}, u"Failed to parse response"_s,
         u"Failed to parse Ollama /api/chat response"_s},
        {"ollama lines", AIProvider::Ollama, true, {{"lines", lines}}, u"Hello"_s, {}},
        {"ollama lines split", AIProvider::Ollama, true, {{"lines", lines}, {"write", "split:3"}}, u"Hello"_s, {}},
        {"ollama lines crlf", AIProvider::Ollama, true, {{"lines", lines}, {"line_end", "crlf"}}, u"Hello"_s, {}},
        {"ollama lines with a bad byte", AIProvider::Ollama, true, {{"lines", withBadByte}}, u"Hello"_s, {}},
        {"ollama split inside a character", AIProvider::Ollama, true, {{"lines", multiByte}, {"write", "split:1"}},
         u"✅"_s, {}},
        {"ollama no usable line", AIProvider::Ollama, true, {{"lines", {"x"}}}, QString(), {}},
        {"openai 401", AIProvider::OpenAI, false, {{"status", 401}, {"lines", {"{}"}}}, u"Invalid response from AI"_s,
         u"OpenAI returned status: 401"_s},
        {"openrouter 401", AIProvider::OpenRouter, false, {{"status", 401}, {"lines", {"{}"}}},
         u"Invalid response from AI"_s, {}},
        {"openai no choices", AIProvider::OpenAI, false, {{"lines", {"{\"choices\":[]}"}}}, u"Failed to parse response"_s,
         {}},
        {"openai top-level list", AIProvider::OpenAI, false, {{"lines", {"[1]"}}}, u"Failed to parse response"_s, {}},
        {"openai content of another type", AIProvider::OpenAI, false,
         {{"lines", {"{\"choices\":[{\"message\":{\"content\":5}}]}"}}}, u"Failed to parse response"_s, {}},
    };
    for (const ResponseCase &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        Fixture f;
        const std::string route = c.provider == AIProvider::Ollama ? "POST /api/chat" : "POST /v1/chat/completions";
        auto server = f.serve({{route, {c.response}}});
        f.settings.setProvider(c.provider);
        f.settings.setCustomBaseURL(baseOf(*server));
        f.settings.setStreamingEnabled(c.streaming);
        EXPECT_EQ(f.outcome(), c.expected);
        const QList<LogRecord> errors = capture.records(kLabel, LogLevel::Error);
        if (c.errorLogLine.isEmpty()) {
            EXPECT_TRUE(errors.isEmpty());
        } else {
            ASSERT_FALSE(errors.isEmpty());
            EXPECT_EQ(errors[0].text, c.errorLogLine);
        }
        if (c.response.value("ending", "") == "stall") {
            const auto requests = loggedRequests(*server);
            ASSERT_FALSE(requests.empty());
            EXPECT_TRUE(requests[0]["client_closed"].get<bool>()) << "the client closed without reading on";
        }
    }
}

TEST(AIServiceRequests, ABodyThatIsNotJsonGivesTheReadersError)
{
    for (const AIProvider provider : {AIProvider::Ollama, AIProvider::OpenAI}) {
        Fixture f;
        auto server = f.serve({{"POST /api/chat", {{{"lines", {"not json"}}}}},
                               {"POST /v1/chat/completions", {{{"lines", {"not json"}}}}}});
        f.settings.setProvider(provider);
        f.settings.setCustomBaseURL(baseOf(*server));
        EXPECT_THROW((void)f.ask(), DecodingError);
    }
}

TEST(AIServiceRequests, BaseURLsAreJoinedAsTextAndChecked)
{
    for (const QString &base : {u" "_s, u"ftp://127.0.0.1"_s, u"localhost:11434"_s, u"http://"_s}) {
        SCOPED_TRACE(base.toStdString());
        for (const AIProvider provider : kAllAIProviders) {
            Fixture f;
            f.settings.setProvider(provider);
            f.settings.setCustomBaseURL(base);
            LogCapture capture;
            EXPECT_EQ(f.outcome(), u"Invalid API URL");
            EXPECT_FALSE(capture.contains(kLabel, LogLevel::Info, u"buildPrompts called"_s)) << "prompts are not built";
        }
    }
    Fixture local;
    auto localServer = local.serve({{"POST /api/chat", {ollamaAnswer("local")}}});
    local.settings.setCustomBaseURL(u"http://localhost:%1"_s.arg(localServer->port()));
    EXPECT_EQ(local.ask(), u"local");
}

TEST(AIServiceAvailability, OllamaAnswersOnlyForStatus200)
{
    struct Case {
        const char *name;
        json tags;  // null: the default route
        bool expected;
    };
    for (const Case &c : {Case{"200", nullptr, true}, Case{"404", {{"status", 404}, {"lines", {"{}"}}}, false}}) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        Fixture f;
        auto server = c.tags.is_null() ? std::make_unique<FakeServer>() : f.serve({{"GET /api/tags", {c.tags}}});
        f.settings.setCustomBaseURL(baseOf(*server));
        EXPECT_EQ(awaitTask(f.service.isAvailable({})), c.expected);
        EXPECT_TRUE(capture.records(kLabel, LogLevel::Trace).isEmpty());
        const auto requests = loggedRequests(*server);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["method"], "GET");
        EXPECT_EQ(requests[0]["body"], "");
    }
}

TEST(AIServiceAvailability, NoListenerGivesFalseAndOneDebugLine)
{
    Logger::configure(u"debug"_s);
    LogCapture capture;
    Fixture f;
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    f.settings.setCustomBaseURL(u"http://127.0.0.1:%1"_s.arg(port));
    EXPECT_FALSE(awaitTask(f.service.isAvailable({})));
    const QList<LogRecord> records = capture.records(kLabel, LogLevel::Trace);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].level, LogLevel::Debug);
    EXPECT_TRUE(records[0].text.startsWith(u"Ollama not available: ")) << records[0].text.toStdString();
    Logger::configure(u"info"_s);
}

TEST(AIServiceAvailability, RemoteProvidersNeedOnlyAKey)
{
    Fixture f;
    FakeServer server;
    f.settings.setCustomBaseURL(u"not a url"_s);
    EXPECT_FALSE(awaitTask(f.service.isAvailable({}))) << "an invalid URL sends nothing";
    f.settings.setCustomBaseURL(baseOf(server));
    f.settings.setProvider(AIProvider::OpenAI);
    EXPECT_FALSE(awaitTask(f.service.isAvailable({})));
    f.settings.setApiKey(u"wrong-but-present"_s);
    EXPECT_TRUE(awaitTask(f.service.isAvailable({})));
    f.settings.setProvider(AIProvider::OpenRouter);
    EXPECT_FALSE(awaitTask(f.service.isAvailable({}))) << "the OpenAI key is not OpenRouter's";
    EXPECT_TRUE(server.requests().empty());
}

// Scales every idle time-out so that one unit of the table is `unit`.
struct TimeOutScale {
    explicit TimeOutScale(double factor) { HttpClient::setTimeoutScaleForTesting(factor); }
    ~TimeOutScale() { HttpClient::setTimeoutScaleForTesting(1.0); }
};

TEST(AIServiceTimeOuts, EachRequestKindHasItsOwnIdleTimeOut)
{
    // One unit = 30 s of the table = 0.4 s here: Ollama waits 4 units, OpenAI 1.
    TimeOutScale scale(0.4 / 30.0);
    Fixture f;
    const json late = {{"head_delay", 0.6}, {"lines", {json{{"message", {{"content", "late"}}}}.dump()}}};
    const json lateOpenAI = {{"head_delay", 0.6}, {"lines", {json{{"choices", {{{"message", {{"content", "late"}}}}}}}.dump()}}};
    auto server = f.serve({{"POST /api/chat", {late}}, {"POST /v1/chat/completions", {lateOpenAI}}});
    f.settings.setCustomBaseURL(baseOf(*server));
    EXPECT_EQ(f.ask(), u"late");
    f.settings.setProvider(AIProvider::OpenAI);
    try {
        (void)f.ask();
        ADD_FAILURE() << "no time-out";
    } catch (const NetworkError &error) {
        EXPECT_TRUE(error.isTimeOut());
        EXPECT_EQ(error.description(), u"The request timed out.");
    }
}

TEST(AIServiceTimeOuts, AStreamThatStopsSendingTimesOut)
{
    TimeOutScale scale(0.4 / 120.0);  // the blocking Ollama time-out becomes 0.4 s
    Fixture f;
    auto server = f.serve({{"POST /api/chat", {{{"lines", {json{{"message", {{"content", "a"}}}}.dump()}}, {"ending", "stall"}}}}});
    f.settings.setCustomBaseURL(baseOf(*server));
    f.settings.setStreamingEnabled(true);
    try {
        (void)f.ask();
        ADD_FAILURE() << "no time-out";
    } catch (const NetworkError &error) {
        EXPECT_TRUE(error.isTimeOut()) << error.description().toStdString();
    } catch (const CancelledError &) {
        ADD_FAILURE() << "a time-out is not a cancellation";
    }
}

TEST(AIServiceCancellation, CancellingTheTokenEndsAStalledCallAtOnce)
{
    for (const bool streaming : {false, true}) {
        SCOPED_TRACE(streaming);
        Fixture f;
        auto server = f.serve({{"POST /api/chat", {{{"lines", {"{\"message\":{\"content\":\"x\"}}"}}, {"ending", "stall"}}}}});
        f.settings.setCustomBaseURL(baseOf(*server));
        f.settings.setStreamingEnabled(streaming);
        CancelToken token;
        QElapsedTimer clock;
        QTimer::singleShot(300, [&] {
            clock.start();
            token.cancel(CancelReason::UserStop);
        });
        try {
            (void)f.ask({}, token);
            ADD_FAILURE() << "not cancelled";
        } catch (const CancelledError &error) {
            EXPECT_EQ(error.reason(), CancelReason::UserStop);
            EXPECT_LT(clock.elapsed(), 100);
        }
        const std::vector<json> requests = loggedRequests(*server);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_TRUE(requests[0]["client_closed"].get<bool>());
    }
}

TEST(AIServiceCancellation, CancelStreamingOnlySetsTheFlag)
{
    LogCapture capture;
    Fixture f;
    EXPECT_FALSE(f.service.isCancelled());
    f.service.cancelStreaming();
    EXPECT_TRUE(f.service.isCancelled());
    EXPECT_TRUE(capture.contains(kLabel, LogLevel::Info, u"Streaming cancelled by user"_s));
    auto server = f.serve({{"POST /api/chat", {ollamaAnswer("still answers")}}});
    f.settings.setCustomBaseURL(baseOf(*server));
    EXPECT_EQ(f.ask(), u"still answers") << "a blocking request ignores the flag";
}

TEST(AIErrors, DescriptionsAreExact)
{
    EXPECT_EQ(AIError::streamError(u"boom"_s).description(), u"Stream error: boom");
    EXPECT_EQ(AIError::ollamaError(u"model not found"_s).description(), u"Ollama error: model not found");
    EXPECT_EQ(AIError::invalidURL().description(), u"Invalid API URL");
    EXPECT_EQ(AIError::invalidResponse().description(), u"Invalid response from AI");
    EXPECT_EQ(AIError::parseError().description(), u"Failed to parse response");
    EXPECT_EQ(AIError::noResponse().description(), u"No response received from AI model");
    EXPECT_EQ(AIError::agentRequiresOllama().description(),
              u"Agent mode works only with the Ollama provider. Choose Ollama in Settings, or turn agent mode off.");
    EXPECT_EQ(AIError::ollamaError(u"x"_s).kind(), AIError::Kind::ollamaError);
}

} // namespace
