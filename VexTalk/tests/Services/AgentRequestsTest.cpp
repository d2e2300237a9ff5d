/*
 * Sends the AI service's two agent requests, the one that offers tools and the one that streams
 * the final answer, to a fake Ollama server and checks what is sent and how the replies are read.
 * AgentFixture scripts the replies, points the settings at the server and collects the streamed
 * pieces; the tests then compare these with the returned value and with the server's request log.
 * Replies are taken in order, and a single scripted reply also serves a second request. A failure
 * before anything was delivered is thrown, while a reported error or a missing end after that is
 * returned as an interruption.
 */
#include "AIServiceTestSupport.h"
#include "AwaitTask.h"
#include "Platform/CancelledError.h"
#include "Platform/Logger.h"
#include "Services/AIError.h"
#include "Services/FunctionCallingMessage.h"
#include "test_paths.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using nlohmann::json;

namespace {

// The interruption reported when the body ends without a line that has done set to true.
const QString kInterruptedByClose = u"The connection closed before the answer was complete."_s;
const QString kRequiresOllama =
    u"Agent mode works only with the Ollama provider. Choose Ollama in Settings, or turn agent mode off."_s;

// Decodes with the same value type the service uses, so integers, floats, booleans and nested
// values keep their kinds in the expected calls.
ToolCall::Arguments arguments(const json &object)
{
    ToolCall::Arguments result;
    for (const auto &[key, value] : object.items())
        result.emplace(QString::fromStdString(key), decodeAnyCodableValue(Json(value)));
    return result;
}

// The calls as {"name", "arguments"} objects, for comparing with expectations.
json callsJson(const QList<ParsedToolCall> &calls)
{
    json result = json::array();
    for (const ParsedToolCall &call : calls) {
        // Writes each call through toDict, as a request would, and reads the arguments back from
        // the dumped text. This turns the service's Json into plain json, so the two sides can be
        // compared.
        const Json dict = FunctionCallingMessage{u"assistant"_s, QString(), QList<ParsedToolCall>{call}}.toDict();
        result.push_back(json{{"name", call.name.toStdString()},
                              {"arguments", json::parse(dict["tool_calls"][0]["function"]["arguments"].dump())}});
    }
    return result;
}

std::string messageLine(const json &message, bool done = false)
{
    return json{{"message", message}, {"done", done}}.dump();
}

// A message line whose "tool_calls" holds `calls`.
std::string toolCallLine(std::initializer_list<json> calls)
{
    // Built element by element so that the result is an array even for a single call; a braced
    // list of json values can be taken for something else.
    json list = json::array();
    for (const json &element : calls)
        list.push_back(element);
    return messageLine({{"role", "assistant"}, {"content", ""}, {"tool_calls", list}});
}

// The arguments may be any JSON value, not just an object, which lets a test send text, a list or
// null where an object belongs.
json call(const std::string &name, const json &args)
{
    return json{{"function", {{"name", name}, {"arguments", args}}}};
}

struct AgentFixture : AIServiceFixture {
    std::unique_ptr<FakeServer> server;
    QStringList tokens;
    QStringList thinking;

    // Settings pointing at a fake Ollama that answers "/api/chat" with `responses` in turn.
    explicit AgentFixture(const json &responses = json::array({json{{"lines", {messageLine({{"content", "ok"}}, true)}}}}))
    {
        // The server has to be running before the settings are changed, because its address is
        // taken from it.
        server = serve({{"POST /api/chat", responses}});
        settings.setCustomBaseURL(baseOf(*server));
    }

    // With observe set to false the service gets an empty callback, so a test can check that the
    // reply is complete even when nobody listens to the stream.
    FunctionCallingReply callTools(const QList<FunctionCallingMessage> &history = {}, bool observe = true,
                                   CancelToken token = {})
    {
        std::function<void(const QString &)> onToken;
        if (observe)
            onToken = [this](const QString &text) { tokens.append(text); };
        return awaitTask(service.generateWithFunctionCalling(u"SYS"_s, history, tools(), onToken, token));
    }

    // Answer text and thinking go into the same list under the prefixes "T:" and "R:", so a test
    // can check the order in which the two kinds arrived.
    StreamEnd stream(const QList<ConversationEntry> &history = {}, CancelToken token = {})
    {
        return awaitTask(service.generateAgentStreamingResponse(
            u"SYS"_s, u"question"_s, history, [this](const QString &text) { tokens.append(u"T:"_s + text); },
            [this](const QString &text) { tokens.append(u"R:"_s + text); }, token));
    }

    // Count is the number of requests expected so far, and the body returned is that of the
    // request at this position, counted from one. If fewer were logged, the result is null and the
    // caller's comparison fails instead of reading past the end.
    json lastBody(size_t count = 1) const
    {
        const auto requests = loggedRequests(*server, count);
        return requests.size() >= count ? requests[count - 1]["json"] : json();
    }

    static Json tools()
    {
        return Json::array({Json{{"type", "function"},
                                 {"function", {{"name", "filesystem"},
                                               {"description", "Files"},
                                               {"parameters", {{"type", "object"}, {"properties", Json::object()},
                                                               {"required", Json::array()}}}}}}});
    }
};

TEST(FunctionCallingMessages, ToDictWritesCallsOnlyWhenThereAreAny)
{
    // A missing list and an empty list must give the same message: no "tool_calls" key at all,
    // rather than an empty array.
    for (const auto &toolCalls : {std::optional<QList<ParsedToolCall>>(), std::optional(QList<ParsedToolCall>())}) {
        const Json dict = FunctionCallingMessage{u"tool"_s, u"out"_s, toolCalls}.toDict();
        EXPECT_EQ(dict, (Json{{"role", "tool"}, {"content", "out"}}));
    }

    // Covers every JSON kind, nested ones too. The value 1.0 inside "m" is there to catch a float
    // that turns into an integer on the way.
    const json args = json::parse(R"({"n": 3, "x": 2.5, "b": true, "z": null, "l": [1, "a"], "m": {"k": {"d": 1.0}}})");
    const FunctionCallingMessage message{
        u"assistant"_s, QString(), QList<ParsedToolCall>{{u"first"_s, arguments(args)}, {u"second"_s, {}}}};
    const Json dict = message.toDict();
    ASSERT_EQ(dict.size(), 3u);
    EXPECT_EQ(dict["role"], "assistant");
    EXPECT_EQ(dict["content"], "");
    const Json &calls = dict["tool_calls"];
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].size(), 1u) << "no id and no type";
    EXPECT_EQ(calls[0]["function"]["name"], "first");
    // A call without arguments is written with an empty object, not with null or without the key.
    EXPECT_EQ(calls[1]["function"], (Json{{"name", "second"}, {"arguments", Json::object()}}));
    const Json &written = calls[0]["function"]["arguments"];
    EXPECT_EQ(json::parse(written.dump()), args);
    // The comparison above cannot prove the number kinds, because nlohmann::json treats 1 and 1.0
    // as equal. The kinds are therefore checked one by one.
    EXPECT_TRUE(written["n"].is_number_integer());
    EXPECT_TRUE(written["x"].is_number_float());
    EXPECT_TRUE(written["b"].is_boolean());
    EXPECT_TRUE(written["z"].is_null());
    EXPECT_TRUE(written["l"][0].is_number_integer());
    EXPECT_TRUE(written["m"]["k"]["d"].is_number_float());
}

TEST(FunctionCalling, RepliesAreReadByTheLineRules)
{
    // One scripted reply with the joined text and the tool calls expected from it.
    struct Case {
        const char *name;
        json lines;
        QString content;
        json calls;
    };
    const json listArgs = call("b", json::array({1}));
    // Calls from several lines are gathered in order, and an element without a usable function
    // name is dropped without harming its neighbours. Blank lines, text that is not JSON, and JSON
    // that is not an object are skipped. A done line counts only if it carries a message object:
    // the two done lines without one are passed over, and "after" is still read. Once a valid done
    // line has been read, later lines are ignored.
    const std::vector<Case> cases{
        {"two lines with one call each", {toolCallLine({call("a", {{"n", 1}})}), toolCallLine({call("b", {{"s", "x"}})}),
                                          messageLine(json::object(), true)},
         QString(), json::parse(R"([{"name": "a", "arguments": {"n": 1}}, {"name": "b", "arguments": {"s": "x"}}])")},
        {"arguments as text, list, null or absent are empty",
         {toolCallLine({call("a", "{\"a\":1}"), listArgs, call("c", nullptr), json{{"function", {{"name", "d"}}}}}),
          messageLine(json::object(), true)},
         QString(), json::parse(R"([{"name": "a", "arguments": {}}, {"name": "b", "arguments": {}},
                                    {"name": "c", "arguments": {}}, {"name": "d", "arguments": {}}])")},
        {"malformed elements are dropped, their siblings kept",
         {toolCallLine({call("", {{"a", 1}}), json{{"name", "top"}}, json{{"function", {{"name", 5}}}}, "text",
                        call("kept", {{"a", 1}})}),
          messageLine(json::object(), true)},
         QString(), json::parse(R"([{"name": "kept", "arguments": {"a": 1}}])")},
        {"content over many lines is joined exactly",
         {messageLine({{"content", "He"}}), messageLine({{"content", "l"}}), messageLine({{"content", ""}}),
          messageLine({{"content", "lo \n"}}), messageLine({{"content", "!"}}, true)},
         u"Hello \n!"_s, json::array()},
        {"skipped lines and a done line without message",
         {"", "not json", "[1]", "7", json{{"done", true}}.dump(), json{{"message", "text"}, {"done", true}}.dump(),
          messageLine({{"content", "after"}}, true)},
         u"after"_s, json::array()},
        {"text and calls in one reply",
         {messageLine({{"content", "Let me look."}}), toolCallLine({call("filesystem", {{"action", "list"}})}),
          messageLine(json::object(), true)},
         u"Let me look."_s, json::parse(R"([{"name": "filesystem", "arguments": {"action": "list"}}])")},
        {"done stops reading", {messageLine({{"content", "a"}}, true), messageLine({{"content", "b"}}, true)}, u"a"_s,
         json::array()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The returned reply must be the same with and without a listener; only the collected
        // tokens differ.
        for (const bool observe : {true, false}) {
            AgentFixture f(json::array({json{{"lines", c.lines}, {"write", "split:7"}}}));
            const FunctionCallingReply reply = f.callTools({}, observe);
            EXPECT_EQ(reply.content, c.content);
            EXPECT_EQ(callsJson(reply.toolCalls), c.calls);
            EXPECT_TRUE(reply.end.isComplete());
            // The pieces are joined first, so the check covers the exact text, spaces and newlines
            // included, but not how it was divided.
            EXPECT_EQ(f.tokens.join(QString()), observe ? c.content : QString());
        }
    }
}

TEST(FunctionCalling, ArgumentsKeepTheirKindsAndAreLogged)
{
    LogCapture capture;
    // The line is written as raw text so that 2 and 2.0 reach the parser exactly as spelled.
    AgentFixture f(json::array(
        {json{{"lines", {R"({"message":{"tool_calls":[{"function":{"name":"t","arguments":{"i":2,"d":2.0,"b":false,"s":"2"}}}]},"done":true})"}}}}));
    const FunctionCallingReply reply = f.callTools();
    ASSERT_EQ(reply.toolCalls.size(), 1);
    const ToolCall::Arguments &args = reply.toolCalls[0].arguments;
    // The four values look alike but must stay apart: 2 is an integer, 2.0 a double and "2" a
    // text. The log line below keeps these spellings and the order in which the arguments came.
    EXPECT_EQ(args.at(u"i"_s), AnyCodableValue{qint64(2)});
    EXPECT_EQ(args.at(u"d"_s), AnyCodableValue{2.0});
    EXPECT_EQ(args.at(u"b"_s), AnyCodableValue{false});
    EXPECT_EQ(args.at(u"s"_s), AnyCodableValue{u"2"_s});
    EXPECT_TRUE(capture.contains(u"com.morlenco.vextalk.AIService"_s, LogLevel::Info,
                                 uR"(Parsed native tool call: t with args: {"i":2,"d":2.0,"b":false,"s":"2"})"_s));
}

TEST(AgentStreaming, HistoryIsRewrittenIntoMessages)
{
    struct Case {
        const char *name;
        QList<ConversationEntry> history;
        json expected;  // the messages after system and user
    };
    // Only two roles pass: non-blank assistant text as it is, and tool output as a user message
    // under a fixed heading. User entries are left out, as "hi" shows; the question itself is
    // passed separately. An entry with another role, or with a capital letter in its role, is
    // dropped.
    const std::vector<Case> cases{
        {"tool results become user messages",
         {{u"user"_s, u"hi"_s}, {u"assistant"_s, QString()}, {u"tool"_s, u"42"_s}},
         json::array({{{"role", "user"}, {"content", "[TOOL RESULT - Base your response ONLY on this data]\n42"}}})},
        {"blank assistant entries are left out", {{u"assistant"_s, u"  \n \n"_s}}, json::array()},
        {"assistant text is kept untrimmed", {{u"assistant"_s, u" x "_s}},
         json::array({{{"role", "assistant"}, {"content", " x "}}})},
        {"roles are compared exactly", {{u"Tool"_s, u"1"_s}, {u"system"_s, u"2"_s}, {u"Assistant"_s, u"3"_s}},
         json::array()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AgentFixture f;
        EXPECT_TRUE(f.stream(c.history).isComplete());
        json expected = json::array({{{"role", "system"}, {"content", "SYS"}}, {{"role", "user"}, {"content", "question"}}});
        // The rewritten history comes after the question, so the model reads the tool results
        // last.
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(f.lastBody()["messages"], expected);
    }
}

TEST(AgentRequests, ModelsAndOptions)
{
    LogCapture capture;
    AgentFixture f(json::array({json{{"lines", {messageLine({{"thinking", "hmm"}, {"content", "yes"}}, true)}}}}));
    // The name is in capitals on purpose: the think option below shows that the model is
    // recognised in either case, and the request must still carry the name as it was set.
    f.settings.setModel(u"QWEN3:4B"_s);
    f.settings.setAgentModel(u"agent-model"_s);
    f.settings.setTemperature(0.9);
    f.settings.setMaxTokens(777);

    (void)f.callTools();
    const json toolBody = f.lastBody(1);
    EXPECT_EQ(toolBody["model"], "agent-model");
    // The tool request uses a fixed temperature of 0.1 and not the 0.9 from the settings, while
    // the token limit of 777 is taken over.
    EXPECT_EQ(toolBody["options"], (json{{"temperature", 0.1}, {"num_predict", 777}}));
    EXPECT_EQ(toolBody["stream"], true);
    EXPECT_FALSE(toolBody.contains("think"));
    EXPECT_EQ(toolBody["tools"], json::parse(AgentFixture::tools().dump()));
    // With an empty history only the system message is sent; this call adds no user message of its
    // own.
    EXPECT_EQ(toolBody["messages"], json::array({{{"role", "system"}, {"content", "SYS"}}}));

    // The tool request has already put its answer text into tokens, which would spoil the check of
    // the streamed pieces below.
    f.tokens.clear();
    EXPECT_TRUE(f.stream().isComplete());
    const auto requests = loggedRequests(*f.server, 2);
    ASSERT_EQ(requests.size(), 2u);
    const json &streamBody = requests[1]["json"];
    EXPECT_EQ(streamBody["model"], "QWEN3:4B");
    // Here the temperature from the settings applies. The think flag belongs inside "options", and
    // the next check makes sure that it is not also at the top level.
    EXPECT_EQ(streamBody["options"], (json{{"temperature", 0.9}, {"num_predict", 777}, {"think", true}}));
    EXPECT_FALSE(streamBody.contains("think"));
    EXPECT_FALSE(streamBody.contains("tools"));
    EXPECT_EQ(streamBody["stream"], true);
    // One line carries both thinking and content, and the thinking is delivered first.
    EXPECT_EQ(f.tokens, (QStringList{u"R:hmm"_s, u"T:yes"_s}));
    const QString label = u"com.morlenco.vextalk.AIService"_s;
    EXPECT_TRUE(capture.contains(label, LogLevel::Info, u"generateWithFunctionCalling - model: agent-model"_s));
    EXPECT_TRUE(capture.contains(label, LogLevel::Info, u"generateAgentStreamingResponse - provider: Ollama"_s));
    for (const json &request : requests) {
        EXPECT_EQ(request["path"], "/api/chat");
        EXPECT_FALSE(request["headers"].contains("Authorization"));
    }
}

TEST(AgentRequests, OtherModelsGetNoThinkOption)
{
    AgentFixture f;
    f.settings.setModel(u"llama3.2:3b"_s);
    (void)f.stream();
    // The key must be absent, not merely false.
    EXPECT_FALSE(f.lastBody()["options"].contains("think"));
}

TEST(AgentRequests, OnlyOllamaIsAsked)
{
    for (const AIProvider provider : {AIProvider::OpenAI, AIProvider::OpenRouter}) {
        SCOPED_TRACE(rawValue(provider).toStdString());
        AgentFixture f;
        f.settings.setProvider(provider);
        f.settings.setApiKey(u"sk-1"_s);
        // Set after the provider, so that a request sent by mistake would arrive at this server
        // and be counted below.
        f.settings.setCustomBaseURL(baseOf(*f.server));
        // Call 0 is the tool request and call 1 the streamed answer; both must refuse with the
        // same kind of error and the same text.
        for (int call = 0; call < 2; ++call) {
            try {
                if (call == 0)
                    (void)f.callTools();
                else
                    (void)f.stream();
                ADD_FAILURE() << "sent with " << rawValue(provider).toStdString();
            } catch (const AIError &error) {
                EXPECT_EQ(error.kind(), AIError::Kind::agentRequiresOllama);
                EXPECT_EQ(error.description(), kRequiresOllama);
            }
        }
        // One request that is sent: it is the only one the server ever saw.
        f.settings.setProvider(AIProvider::Ollama);
        f.settings.setCustomBaseURL(baseOf(*f.server));
        (void)f.stream();
        const auto requests = loggedRequests(*f.server, 1);
        // A refused call that had still sent something would make this count larger than one.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["json"]["messages"][1]["content"], "question");
    }
}

TEST(AgentRequests, FailuresAreNotPassedOffAsAnswers)
{
    // One scripted failure with what both kinds of call should make of it. For a case that throws,
    // outcome is the error's description and interruption stays empty; otherwise outcome is the
    // text delivered before the break.
    struct Case {
        const char *name;
        json response;
        QString outcome;  // the error's description, or the text that arrived
        std::optional<QString> interruption;
        QString streamed;  // what agent streaming delivered
        // A connection cut between chunks: Qt reports it as the read failure or, when the
        // close is seen after the last bytes were read, as the body's end. Either way the
        // answer is this text, cut short, never the whole one.
        std::optional<QString> cutShort = std::nullopt;
    };
    const std::string error = json{{"error", "model not found"}}.dump();
    // What came before the failure decides. An error line at the start is thrown, but after "part"
    // the call returns that text with the error as interruption, and the "x" behind the error is
    // not read. Without a done line the text counts as interrupted. A status of 500 is thrown even
    // though the body holds a valid answer.
    const std::vector<Case> cases{
        {"an error first", {{"lines", {error}}}, u"Ollama error: model not found"_s, std::nullopt, QString()},
        {"an error after text", {{"lines", {messageLine({{"content", "part"}}), error, messageLine({{"content", "x"}})}}},
         u"part"_s, u"model not found"_s, u"T:part"_s},
        {"no done", {{"lines", {messageLine({{"content", "part"}})}}}, u"part"_s, kInterruptedByClose, u"T:part"_s},
        {"a read failure is passed on",
         {{"lines", {messageLine({{"content", "part"}}), messageLine({{"content", "lost"}}, true)}}, {"ending", "cut"}},
         u"Connection closed"_s, std::nullopt, u"T:part"_s, u"part"_s},
        {"status 500", {{"status", 500}, {"lines", {messageLine({{"content", "x"}}, true)}}}, u"Invalid response from AI"_s,
         std::nullopt, QString()},
    };
    // A returned call whose cut connection Qt reported as the body's end.
    const auto quietlyCut = [](const Case &c, const std::optional<QString> &interruption) {
        // Holds only for a case that sets cutShort, so an ending by close is not accepted in place
        // of another expected result.
        return c.cutShort && interruption == kInterruptedByClose;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Each kind of call gets a server of its own, so both meet the same scripted failure
            // as their first request.
            AgentFixture f(json::array({c.response}));
            try {
                const FunctionCallingReply reply = f.callTools();
                if (quietlyCut(c, reply.end.interruption)) {
                    EXPECT_EQ(reply.content, *c.cutShort);
                } else {
                    EXPECT_EQ(reply.content, c.outcome);
                    EXPECT_EQ(reply.end.interruption, c.interruption);
                }
            } catch (const VexTalkError &failure) {
                EXPECT_EQ(failure.description(), c.outcome);
                // Reaching this point is right only for cases that expect no interruption. A case
                // that should have returned its text with an interruption fails here.
                EXPECT_FALSE(c.interruption);
            }
        }
        {
            AgentFixture f(json::array({c.response}));
            try {
                const StreamEnd end = f.stream();
                if (quietlyCut(c, end.interruption)) {
                    EXPECT_EQ(f.tokens.join(QString()), u"T:"_s + *c.cutShort);
                } else {
                    EXPECT_EQ(f.tokens.join(QString()), u"T:"_s + c.outcome);
                    EXPECT_EQ(end.interruption, c.interruption);
                }
            } catch (const VexTalkError &failure) {
                EXPECT_EQ(failure.description(), c.outcome);
                EXPECT_FALSE(c.interruption);
            }
            // Checked after both outcomes, because pieces handed to the callback cannot be taken
            // back: a call that ends by throwing may already have delivered "part".
            EXPECT_EQ(f.tokens.join(QString()), c.streamed);
        }
    }
}

TEST(AgentRequests, AToolCallCountsAsDeliveredBeforeAnError)
{
    // The reply has no text at all, only a call followed by an error. The call is enough for the
    // error to be returned as an interruption, so the caller keeps the call instead of losing it
    // to an exception.
    AgentFixture f(json::array({json{{"lines", {toolCallLine({call("t", json::object())}), json{{"error", "late"}}.dump()}}}}));
    const FunctionCallingReply reply = f.callTools();
    EXPECT_EQ(reply.toolCalls.size(), 1);
    EXPECT_EQ(reply.end.interruption, u"late"_s);
}

TEST(AgentRequests, DoneClosesTheConnection)
{
    // The server does not end the response after the done line, so a client that waited for the
    // end of the body would hang here.
    AgentFixture f(json::array({json{{"lines", {messageLine({{"content", "a"}}, true)}}, {"ending", "stall"}}}));
    EXPECT_TRUE(f.stream().isComplete());
    (void)f.callTools();
    const auto requests = loggedRequests(*f.server, 2);
    ASSERT_EQ(requests.size(), 2u);
    for (const json &request : requests)
        EXPECT_TRUE(request["client_closed"].get<bool>());
}

TEST(AgentRequests, CancellingTheTokenEndsAStalledCallAtOnce)
{
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        // There is no done line and the response stalls after one piece, so cancelling is what
        // ends the call.
        AgentFixture f(json::array({json{{"lines", {messageLine({{"content", "a"}})}}, {"ending", "stall"}}}));
        CancelToken token;
        QElapsedTimer clock;
        // The timer fires while awaitTask is waiting. The clock starts in the same moment as the
        // cancel, so the limit of 100 ms below measures the reaction alone and not the 300 ms of
        // waiting.
        QTimer::singleShot(300, [&] {
            clock.start();
            token.cancel(CancelReason::UserStop);
        });
        try {
            if (call == 0)
                (void)f.callTools({}, true, token);
            else
                (void)f.stream({}, token);
            ADD_FAILURE() << "not cancelled";
        } catch (const CancelledError &error) {
            // The reason given to cancel must reach the caller unchanged.
            EXPECT_EQ(error.reason(), CancelReason::UserStop);
            EXPECT_LT(clock.elapsed(), 100);
        }
    }
}

TEST(AgentRequests, ATwoTurnConversation)
{
    const json turn1{{"transcript", std::string(VEXTALK_TRANSCRIPTS) + "/ollama-tool-call.ndjson"}};
    const json turn2{{"lines", {messageLine({{"content", "Two files."}}), messageLine(json::object(), true)}}};
    // The second turn's reply is listed twice, once for the second tool request and once for the
    // streamed answer at the end.
    AgentFixture f(json::array({turn1, turn2, turn2}));

    QList<FunctionCallingMessage> conversation{{u"user"_s, u"earlier"_s, std::nullopt},
                                               {u"user"_s, u"What is here?"_s, std::nullopt}};
    const FunctionCallingReply first = f.callTools(conversation);
    ASSERT_EQ(first.toolCalls.size(), 1);
    EXPECT_EQ(callsJson(first.toolCalls),
              json::parse(R"([{"name": "filesystem", "arguments": {"action": "list", "path": "."}}])"));
    // Continuing the conversation is the caller's task: first the assistant message with the calls
    // just received, then the tool's output. The service is given the whole list again on each
    // request.
    conversation.append({u"assistant"_s, QString(), first.toolCalls});
    conversation.append({u"tool"_s, u"a.txt\nb.txt"_s, std::nullopt});

    const FunctionCallingReply second = f.callTools(conversation);
    EXPECT_EQ(second.content, u"Two files.");
    EXPECT_TRUE(second.toolCalls.isEmpty());
    const json body = f.lastBody(2);
    ASSERT_EQ(body["messages"].size(), 5u);
    // The system message takes index 0, so conversation[2] is found at index 3. The calls parsed
    // from the first reply must go back to the server in the form that toDict writes.
    EXPECT_EQ(body["messages"][3], json::parse(conversation[2].toDict().dump()));
    EXPECT_EQ(body["messages"][3]["tool_calls"][0]["function"]["arguments"], (json{{"action", "list"}, {"path", "."}}));
    EXPECT_EQ(body["messages"][4], (json{{"role", "tool"}, {"content", "a.txt\nb.txt"}}));

    QList<ConversationEntry> pairs;
    // The pairs keep role and content only, so the assistant entry is left with empty text and
    // without its calls.
    for (const FunctionCallingMessage &message : conversation)
        pairs.append({message.role, message.content});
    (void)f.stream(pairs);
    // Of the four entries just the tool output remains: both user entries are left out, and so is
    // the assistant entry with its empty text. The question given to stream takes the place of the
    // earlier ones.
    EXPECT_EQ(f.lastBody(3)["messages"],
              json::parse(R"([{"role": "system", "content": "SYS"}, {"role": "user", "content": "question"},
                              {"role": "user", "content": "[TOOL RESULT - Base your response ONLY on this data]\na.txt\nb.txt"}])"));
}

} // namespace
