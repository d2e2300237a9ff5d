/*
 * Turns prompts and history into a chat request for the chosen provider and hands back the reply,
 * whole or piece by piece through callbacks. A generate call reads the settings, builds a JSON
 * body, sends it through HttpClient and picks the text out of the answer. Ollama streams one JSON
 * object per line, while the other providers send "data: " lines. In the Ollama stream and the
 * agent calls, a server error is thrown while nothing has been delivered and afterwards ends the
 * reply as interrupted, so text already shown stays valid.
 */
#include "Services/AIService.h"

#include "Models/JsonCoding.h"
#include "Models/DecodingError.h"
#include "Platform/CancelledError.h"
#include "Platform/HttpClient.h"
#include "Platform/Logger.h"
#include "Platform/NetworkError.h"
#include "Services/AIError.h"
#include "Services/AISettings.h"
#include "Utilities/TextUtilities.h"

#include <QFile>
#include <QPointer>

using namespace std::chrono_literals;

namespace {

// Ollama gets the longer limits, 120 s against 30 s for a whole reply and 180 s against 60 s for a
// stream, because it may have to load the model before the first word.
constexpr auto kOllamaChatTimeOut = 120s;
constexpr auto kRemoteChatTimeOut = 30s;
constexpr auto kAvailabilityTimeOut = 60s;  // Qt has no default; the platform's usual one
constexpr auto kAgentTimeOut = 180s;
constexpr auto kOllamaStreamTimeOut = 180s;
constexpr auto kRemoteStreamTimeOut = 60s;
// The reason given when a stream ends without its end mark, which is "done": true from Ollama and
// "[DONE]" from the other providers.
const QString kClosedEarly = QStringLiteral("The connection closed before the answer was complete.");

// Base URL text + path, joined as text; AIError::invalidURL when that is no web address.
QUrl endpoint(const AISettings &settings, const QString &path)
{
    // Runs before a request is built, so a bad address in the settings fails without any network
    // traffic.
    if (auto url = webURL(settings.effectiveBaseURL() + path))
        return *url;
    throw AIError::invalidURL();
}

// The shared request set-up: POST, JSON body, the provider's headers, the idle time-out.
HttpRequest chatRequest(const QUrl &url, AIProvider provider, const QString &apiKey, const Json &body,
                        std::chrono::seconds timeOut)
{
    HttpRequest request{url, "POST", {{"Content-Type", "application/json"}}, compactJson(body), timeOut};
    // The key is ignored for Ollama, whose callers pass an empty one. The other providers expect
    // it as a bearer token.
    if (provider != AIProvider::Ollama)
        request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + apiKey.toUtf8()));
    // OpenRouter takes the name of the calling app from this header.
    if (provider == AIProvider::OpenRouter)
        request.headers.append(qMakePair(QByteArray("X-Title"), QByteArray("VexTalk")));
    return request;
}

Json message(const QString &role, const QString &content)
{
    return Json{{"role", role.toStdString()}, {"content", content.toStdString()}};
}

// object[key] when `object` is an object holding a value of `type` there.
const Json *member(const Json &object, const char *key, Json::value_t type)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    // The type must match exactly, so "content": null is treated like a missing key. The pointer
    // leads into `object` and is valid only while that object lives unchanged, so callers keep the
    // parsed answer in a local variable.
    return it != object.end() && it->type() == type ? &*it : nullptr;
}

// "message"."content" of an Ollama answer object.
std::optional<QString> ollamaContent(const Json &answer)
{
    // Each step passes on a null pointer, so a missing level gives nothing instead of an
    // exception. {"message":{"content":"Hi"}} gives "Hi", and an empty "content" gives an empty
    // text, not nothing.
    const Json *messageObject = member(answer, "message", Json::value_t::object);
    const Json *content = messageObject ? member(*messageObject, "content", Json::value_t::string) : nullptr;
    if (!content)
        return std::nullopt;
    return QString::fromStdString(content->get<std::string>());
}

QString displayURL(const QUrl &url)
{
    // Leaves out a user name and password written into the base URL, because the result goes into
    // the log.
    return url.toDisplayString(QUrl::RemoveUserInfo);
}

// The image attachments as standard Base64, in order; a file that cannot be read is left out.
QList<QByteArray> encodedImages(const QList<AttachedFile> &attachedFiles)
{
    QList<QByteArray> images;
    for (const AttachedFile &attachment : attachedFiles) {
        if (!attachment.isImage())
            continue;
        QFile file(attachment.path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        // readAll returns the bytes it got even when reading breaks off, so the error state is
        // checked afterwards. Without this a half-read image would be sent.
        if (file.error() == QFileDevice::NoError)
            images.append(bytes.toBase64());
    }
    return images;
}

// A line's JSON object, or nothing for a line that is not one.
std::optional<Json> jsonObjectLine(const QString &line)
{
    // Lets a stream handler pass over one malformed line and go on reading. Valid JSON that is not
    // an object, such as [1] or 42, also gives nothing.
    try {
        Json value = parseJson(line.toUtf8());
        if (value.is_object())
            return value;
    } catch (const DecodingError &) {
        // not JSON: skipped
    }
    return std::nullopt;
}

QString textOf(const Json &value)
{
    // Throws when the value is not a string, so callers first obtain it through `member` with the
    // string type.
    return QString::fromStdString(value.get<std::string>());
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A non-empty text at object[key], if there is one.
std::optional<QString> nonEmptyText(const Json &object, const char *key)
{
    const Json *text = member(object, key, Json::value_t::string);
    // Only zero length counts as empty. A single space is returned, which matters in a stream
    // where the space between two words can arrive as a piece of its own.
    if (!text || text->get_ref<const std::string &>().empty())
        return std::nullopt;
    return QString::fromStdString(text->get<std::string>());
}

// The agent's requests: Ollama's chat endpoint only, without a key.
HttpRequest agentRequest(const AISettings &settings, const Json &body)
{
    // Checked before the address is built, so with another provider chosen the caller gets this
    // error even if the base URL is bad as well.
    if (settings.provider() != AIProvider::Ollama)
        throw AIError::agentRequiresOllama();
    return chatRequest(endpoint(settings, QStringLiteral("/api/chat")), AIProvider::Ollama, QString(), body,
                       kAgentTimeOut);
}

// Reads an agent reply line by line: every "message" object goes to `onMessage`, which says
// whether it delivered anything. Lines that are empty, not JSON objects or without a message
// are skipped. A server "error" line before anything was delivered is AIError::ollamaError,
// after it the reply ends interrupted; "done" true on a message line ends it complete, and
// so does nothing else: a stream closed without "done" is interrupted.
QCoro::Task<StreamEnd> readAgentReply(HttpRequest request, std::function<bool(const Json &)> onMessage,
                                      CancelToken token)
{
    // Both variables are changed by the line handler through references. They stay valid because
    // this coroutine awaits the reading before it returns.
    bool delivered = false;
    std::optional<StreamEnd> end;
    auto lines = HttpClient::fetchLines(
        std::move(request),
        [&](const QString &line) {
            if (line.isEmpty())
                return true;
            Json answer;
            try {
                answer = parseJson(line.toUtf8());
            } catch (const DecodingError &) {
                return true;
            }
            if (!answer.is_object())
                return true;
            // Tested before "message", so a line holding both counts as an error and its message
            // is not delivered.
            if (const Json *error = member(answer, "error", Json::value_t::string)) {
                const QString text = QString::fromStdString(error->get<std::string>());
                if (!delivered)
                    throw AIError::ollamaError(text);
                // Must be set before the handler stops the reading, or the reply would end with
                // the general text about a closed connection instead of the server's own words.
                end = StreamEnd::interrupted(text);
                return false;
            }
            const Json *messageObject = member(answer, "message", Json::value_t::object);
            if (!messageObject)
                return true;
            // onMessage stands on the left so that it runs for every message. With the operands
            // swapped, || would skip the call once `delivered` is true and the rest of the reply
            // would be lost.
            delivered = onMessage(*messageObject) || delivered;
            // Looked at after the message was handed on, because the line that says "done" may
            // still carry the last piece of text or a tool call.
            if (const Json *done = member(answer, "done", Json::value_t::boolean); done && done->get<bool>()) {
                end = StreamEnd::complete();
                return false;
            }
            return true;
        },
        token);
    if (co_await std::move(lines) != 200)
        throw AIError::invalidResponse();
    co_return end.value_or(StreamEnd::interrupted(kClosedEarly));
}

// The calls of one "tool_calls" list: elements without a "function" object or a non-empty
// "name" text are dropped; arguments other than an object count as an empty object.
QList<ParsedToolCall> parsedToolCalls(const Json &toolCalls)
{
    QList<ParsedToolCall> calls;
    for (const Json &element : toolCalls) {
        const Json *function = member(element, "function", Json::value_t::object);
        const std::optional<QString> name = function ? nonEmptyText(*function, "name") : std::nullopt;
        if (!name)
            continue;
        // Arguments sent as JSON text, such as "{\"path\":\"a\"}", are a string and not an object,
        // so they count as no arguments here.
        const Json *received = member(*function, "arguments", Json::value_t::object);
        // Kept in a named variable because items() below only refers to the object it walks.
        // Called on a temporary, it would be left pointing at a destroyed value.
        const Json arguments = received ? *received : Json::object();
        ParsedToolCall call{*name, {}};
        // {"path":"a.txt","limit":5} becomes two entries, "path" and "limit", each holding its
        // decoded value.
        for (const auto &[key, value] : arguments.items())
            call.arguments.emplace(QString::fromStdString(key), decodeAnyCodableValue(value));
        aiServiceLogger().info(QStringLiteral("Parsed native tool call: %1 with args: %2")
                                   .arg(*name, QString::fromUtf8(compactJson(arguments))));
        calls.append(std::move(call));
    }
    return calls;
}

} // namespace

const Logger &aiServiceLogger()
{
    // Created on the first call and kept until the program ends, so coroutines may hold the
    // returned reference across a co_await.
    static const Logger instance(QStringLiteral("com.morlenco.vextalk.AIService"));
    return instance;
}

AIService::AIService(QObject *parent) : AIService(AISettings::shared(), parent) {}

AIService::AIService(AISettings &settings, QObject *parent) : QObject(parent), m_settings(settings) {}

// The parameters are taken by value because a coroutine can outlive the statement that called it.
// References to the caller's temporaries would dangle after the first suspension.
QCoro::Task<QString> AIService::generateResponse(QString query, QList<SearchResult> searchResults, QString folderPath,
                                                 QList<ConversationEntry> conversationHistory, CancelToken token)
{
    Q_UNUSED(folderPath);
    const AIProvider provider = m_settings.provider();
    aiServiceLogger().info(QStringLiteral("generateResponse called - provider: %1, searchResults: %2, conversationHistory: %3")
                               .arg(rawValue(provider))
                               .arg(searchResults.size())
                               .arg(conversationHistory.size()));
    // OpenAI and OpenRouter accept the same request form and differ only in address, model and
    // headers, so Ollama alone needs its own branch.
    if (provider == AIProvider::Ollama)
        co_return co_await generateOllamaResponse(std::move(query), std::move(searchResults),
                                                  std::move(conversationHistory), token);
    co_return co_await generateOpenAICompatibleResponse(std::move(query), std::move(searchResults),
                                                        std::move(conversationHistory), token);
}

// Sends one chat request and returns the trimmed answer as a whole. When streaming is switched on,
// the pieces are joined here, so the caller sees no difference.
QCoro::Task<QString> AIService::generateOllamaResponse(QString query, QList<SearchResult> searchResults,
                                                       QList<ConversationEntry> history, CancelToken token)
{
    const Logger &log = aiServiceLogger();
    const QString model = m_settings.effectiveModel();
    // Read once, because the "stream" field of the request and the way the reply is read below
    // must agree. If the setting changed in between, a reply of many lines would be parsed as one
    // JSON document.
    const bool streaming = m_settings.streamingEnabled();
    log.info(QStringLiteral("generateOllamaResponse - model: %1, results: %2").arg(model).arg(searchResults.size()));
    const QUrl url = endpoint(m_settings, QStringLiteral("/api/chat"));
    const ChatPrompts prompts = buildPrompts(query, searchResults, history, false);

    // The order is the conversation as the model reads it: system prompt first, then the history
    // from first to last, then the new question. Two history entries therefore make four messages.
    Json messages = Json::array({message(QStringLiteral("system"), prompts.system)});
    for (const ConversationEntry &entry : history)
        messages.push_back(message(entry.role, entry.content));
    messages.push_back(message(QStringLiteral("user"), prompts.user));
    // num_predict limits the length of the reply, here to 150 tokens, and the low temperature
    // keeps the wording close to the most likely one.
    const Json body{{"model", model.toStdString()},
                    {"messages", messages},
                    {"stream", streaming},
                    {"options", Json{{"temperature", 0.3}, {"num_predict", 150}}}};

    log.info(QStringLiteral("Ollama Non-Streaming Request (using /api/chat):"));
    log.info(QStringLiteral("  URL: ") + displayURL(url));
    log.info(QStringLiteral("  Model: ") + model);
    log.info(QStringLiteral("  Stream: ") + (streaming ? QStringLiteral("true") : QStringLiteral("false")));
    log.info(QStringLiteral("  Messages: %1 (system + history + user)").arg(messages.size()));
    // The prompts appear here by length and not by content, which keeps these entries short.
    log.info(QStringLiteral("  System prompt length: %1 chars").arg(graphemeCount(prompts.system)));
    log.info(QStringLiteral("  User prompt length: %1 chars").arg(graphemeCount(prompts.user)));

    HttpRequest request = chatRequest(url, AIProvider::Ollama, QString(), body, kOllamaChatTimeOut);
    if (streaming) {
        QString answer;
        // The handler always asks for the next line, so reading goes on until the server closes
        // the stream. Lines without "message"."content" add nothing: the pieces "Hel" and "lo"
        // around such a line still give "Hello".
        const int status = co_await HttpClient::fetchLines(
            std::move(request),
            [&answer](const QString &line) {
                if (line.isEmpty())
                    return true;
                try {
                    if (const auto piece = ollamaContent(parseJson(line.toUtf8())))
                        answer += *piece;
                } catch (const DecodingError &) {
                    // a line that is not JSON is skipped
                }
                return true;
            },
            token);
        // Checked before the answer is used, so text gathered from a reply with another status is
        // dropped.
        if (status != 200) {
            log.error(QStringLiteral("Ollama returned invalid response"));
            throw AIError::invalidResponse();
        }
        // Trimmed only after joining. Trimming each piece would remove the spaces between words,
        // turning "Hello" and " world" into "Helloworld".
        co_return answer.trimmed();
    }
    const HttpResponse response = co_await HttpClient::fetch(std::move(request), token);
    if (response.status != 200) {
        log.error(QStringLiteral("Ollama returned invalid response"));
        throw AIError::invalidResponse();
    }
    // Two failures look different to the caller: a body that is not JSON leaves as the
    // DecodingError of parseJson, while JSON without the expected text becomes
    // AIError::parseError.
    const std::optional<QString> content = ollamaContent(parseJson(response.body));
    if (!content) {
        log.error(QStringLiteral("Failed to parse Ollama /api/chat response"));
        throw AIError::parseError();
    }
    co_return content->trimmed();
}

// Sends a system and a user message to a service with the OpenAI request form and returns the
// trimmed text of the first choice. The history goes into buildPrompts and is not added to the
// message list, unlike in the Ollama request.
QCoro::Task<QString> AIService::generateOpenAICompatibleResponse(QString query, QList<SearchResult> searchResults,
                                                                 QList<ConversationEntry> history, CancelToken token)
{
    const AIProvider provider = m_settings.provider();
    const QUrl url = endpoint(m_settings, QStringLiteral("/v1/chat/completions"));
    const ChatPrompts prompts = buildPrompts(query, searchResults, history, false);
    const Json body{{"model", m_settings.effectiveModel().toStdString()},
                    {"messages", Json::array({message(QStringLiteral("system"), prompts.system),
                                              message(QStringLiteral("user"), prompts.user)})},
                    {"temperature", 0.3},
                    {"max_tokens", 300}};
    const HttpResponse response = co_await HttpClient::fetch(
        chatRequest(url, provider, m_settings.apiKey(), body, kRemoteChatTimeOut), token);
    if (response.status != 200) {
        // OpenAI failures are logged with their status, except status 0. The caller gets the same
        // error in every case.
        if (provider == AIProvider::OpenAI && response.status != 0)
            aiServiceLogger().error(QStringLiteral("OpenAI returned status: %1").arg(response.status));
        throw AIError::invalidResponse();
    }
    // Has to stay alive to the end of the function, since the pointers below lead into it.
    const Json answer = parseJson(response.body);
    const Json *choices = member(answer, "choices", Json::value_t::array);
    // The test for an empty list must come before front(), which is undefined on an empty array.
    if (!choices || choices->empty())
        throw AIError::parseError();
    const Json *messageObject = member(choices->front(), "message", Json::value_t::object);
    const Json *content = messageObject ? member(*messageObject, "content", Json::value_t::string) : nullptr;
    if (!content)
        throw AIError::parseError();
    co_return QString::fromStdString(content->get<std::string>()).trimmed();
}

// Picks the stream reader by provider. The attached files and onThinking are handed on to the
// Ollama reader alone; with the other providers the request consists of text and onThinking is not
// called.
QCoro::Task<StreamEnd> AIService::generateStreamingResponse(QString query, QList<SearchResult> searchResults,
                                                            QString folderPath,
                                                            QList<ConversationEntry> conversationHistory,
                                                            QList<AttachedFile> attachedFiles,
                                                            std::function<void(const QString &)> onToken,
                                                            std::function<void(const QString &)> onThinking,
                                                            CancelToken token)
{
    Q_UNUSED(folderPath);
    const AIProvider provider = m_settings.provider();
    aiServiceLogger().info(
        QStringLiteral("generateStreamingResponse called - provider: %1, searchResults: %2, conversationHistory: %3, "
                       "attachedFiles: %4")
            .arg(rawValue(provider))
            .arg(searchResults.size())
            .arg(conversationHistory.size())
            .arg(attachedFiles.size()));
    if (provider == AIProvider::Ollama)
        co_return co_await generateOllamaStreamingResponse(std::move(query), std::move(searchResults),
                                                           std::move(conversationHistory), std::move(attachedFiles),
                                                           std::move(onToken), std::move(onThinking), token);
    co_return co_await generateOpenAICompatibleStreamingResponse(std::move(query), std::move(searchResults),
                                                                 std::move(conversationHistory), std::move(onToken),
                                                                 token);
}

// Streams an Ollama answer, passing text to onToken and reasoning to onThinking as they arrive.
// The handlers below only record what happened, and the outcome is decided after reading: an
// exception if there is nothing to show, otherwise a complete or interrupted end.
QCoro::Task<StreamEnd> AIService::generateOllamaStreamingResponse(QString query, QList<SearchResult> searchResults,
                                                                  QList<ConversationEntry> history,
                                                                  QList<AttachedFile> attachedFiles,
                                                                  std::function<void(const QString &)> onToken,
                                                                  std::function<void(const QString &)> onThinking,
                                                                  CancelToken token)
{
    const Logger &log = aiServiceLogger();
    const QUrl url = endpoint(m_settings, QStringLiteral("/api/chat"));
    const ChatPrompts prompts = buildPrompts(query, searchResults, history, false);
    const QList<QByteArray> images = encodedImages(attachedFiles);
    const bool hasImages = !images.isEmpty();
    // Depends on the images that could be read, not on the files attached. If the only picture
    // cannot be opened, the request goes to the text model without images.
    const QString model = hasImages ? m_settings.effectiveVisionModel() : m_settings.effectiveModel();
    log.info(QStringLiteral("Model selection - hasImages: ") + boolText(hasImages));
    log.info(QStringLiteral("  settings.model: '%1'").arg(m_settings.model()));
    log.info(QStringLiteral("  settings.effectiveModel: '%1'").arg(m_settings.effectiveModel()));
    log.info(QStringLiteral("  settings.visionModel: '%1'").arg(m_settings.visionModel()));
    log.info(QStringLiteral("  settings.effectiveVisionModel: '%1'").arg(m_settings.effectiveVisionModel()));

    // A question about images may be answered with up to 1000 tokens, one without images with up
    // to 500.
    Json options{{"temperature", 0.3}, {"num_predict", hasImages ? 1000 : 500}};
    // The name is matched in lower case and anywhere in the text, so both "qwen3:8b" and
    // "someone/Qwen3-VL" qualify.
    if (model.toLower().contains(QStringLiteral("qwen3"))) {
        options["think"] = true;
        log.info(QStringLiteral("Qwen3 model detected - enabling think mode"));
    }
    Json messages = Json::array({message(QStringLiteral("system"), prompts.system)});
    for (const ConversationEntry &entry : history)
        messages.push_back(message(entry.role, entry.content));
    Json user = message(QStringLiteral("user"), prompts.user);
    // The images belong to the new question, the last message, and not to the history. Ollama
    // expects plain Base64 texts here, without a "data:" prefix.
    if (hasImages) {
        Json encoded = Json::array();
        for (const QByteArray &image : images)
            encoded.push_back(image.toStdString());
        user["images"] = std::move(encoded);
    }
    messages.push_back(std::move(user));
    const Json body{{"model", model.toStdString()}, {"messages", messages}, {"stream", true}, {"options", options}};

    log.info(QStringLiteral("Ollama Streaming Request (using /api/chat):"));
    log.info(QStringLiteral("  URL: ") + displayURL(url));
    log.info(QStringLiteral("  Model: ") + model + (hasImages ? QStringLiteral(" (vision)") : QStringLiteral(" (text)")));
    log.info(QStringLiteral("  Stream: true"));
    log.info(QStringLiteral("  Messages: %1 (system + history + user)").arg(messages.size()));
    log.info(QStringLiteral("  Images attached: %1").arg(images.size()));
    log.info(QStringLiteral("  System prompt length: %1 chars").arg(graphemeCount(prompts.system)));
    log.info(QStringLiteral("  User prompt length: %1 chars").arg(graphemeCount(prompts.user)));

    HttpRequest request = chatRequest(url, AIProvider::Ollama, QString(), body, kOllamaStreamTimeOut);
    // Clears a cancel left over from an earlier stream, which would otherwise stop this one at its
    // first line. A cancelStreaming call made before this point therefore has no effect on this
    // stream.
    m_isCancelled = false;
    // Becomes null if the service is deleted while the coroutine waits for data. The line handler
    // goes through this pointer instead of `this`, and nothing after the wait touches a member.
    const QPointer<AIService> self(this);
    // Counts non-empty content pieces, not characters. Whether it is still zero decides if a
    // failure is thrown or reported as an interruption; thinking text does not count towards it.
    int answerCount = 0;
    int thinkingCount = 0;
    int emptyCount = 0;
    bool done = false;
    // Turns true once the server has answered with status 200. It separates a failed connection
    // from one that broke during the answer.
    bool reading = false;
    bool stopped = false;  // by `isCancelled` or by an error line
    std::optional<QString> interruption;
    // Rejects a bad status from the response head, so the body of an error page is not read as an
    // answer.
    auto onHead = [&](int status) {
        if (status != 200) {
            log.error(QStringLiteral("Ollama returned HTTP %1").arg(status));
            throw AIError::invalidResponse();
        }
        log.info(QStringLiteral("Starting to read streaming response..."));
        reading = true;
    };
    auto onLine = [&](const QString &line) {
        // The order matters: the service must be known to exist before its flag is read. A
        // cancelled token or a deleted service leaves by exception, while the flag ends the
        // reading normally and keeps the text received so far.
        token.throwIfCancelled();
        if (!self)
            throw CancelledError(CancelReason::OwnerGone);
        if (self->m_isCancelled) {
            log.info(QStringLiteral("Streaming cancelled, breaking loop"));
            stopped = true;
            return false;
        }
        if (line.isEmpty())
            return true;
        const std::optional<Json> object = jsonObjectLine(line);
        if (!object)
            return true;
        if (const Json *error = member(*object, "error", Json::value_t::string)) {
            const QString text = textOf(*error);
            log.error(QStringLiteral("Ollama error: ") + text);
            // An error that follows nothing but thinking text is still thrown, because no part of
            // the answer has reached the user.
            if (answerCount == 0)
                throw AIError::ollamaError(text);
            log.warning(QStringLiteral("Error after receiving %1 tokens: %2").arg(answerCount).arg(text));
            interruption = text;
            stopped = true;
            return false;
        }
        // Does not return here, since the same line can hold the last piece, as in
        // {"message":{"content":"."},"done":true}.
        if (const Json *doneValue = member(*object, "done", Json::value_t::boolean); doneValue && doneValue->get<bool>()) {
            done = true;
            log.info(QStringLiteral("Stream marked as done by Ollama"));
        }
        const Json *messageObject = member(*object, "message", Json::value_t::object);
        if (!messageObject)
            return true;
        if (const Json *thinking = member(*messageObject, "thinking", Json::value_t::string)) {
            if (const QString text = textOf(*thinking); !text.isEmpty()) {
                ++thinkingCount;
                // Logs pieces 1, 51, 101 and so on, because a long chain of thought would flood
                // the log.
                if (thinkingCount % 50 == 1)
                    log.info(QStringLiteral("Thinking[%1]: '%2...'").arg(thinkingCount).arg(graphemePrefix(text, 80)));
                if (onThinking)
                    onThinking(text);
            }
        }
        if (const Json *content = member(*messageObject, "content", Json::value_t::string)) {
            const QString text = textOf(*content);
            // Empty pieces are common while a model is still thinking. They are not passed on and
            // do not count as an answer; every hundredth leaves a log entry to show that the
            // stream is alive.
            if (text.isEmpty()) {
                if (++emptyCount % 100 == 0)
                    log.info(QStringLiteral("Waiting for content... (%1 empty tokens)").arg(emptyCount));
            } else {
                if (answerCount < 3)
                    log.info(QStringLiteral("Content[%1]: '%2'").arg(answerCount).arg(text));
                ++answerCount;
                // Called without a test, unlike onThinking, so the caller must supply a function.
                // An empty std::function would throw here.
                onToken(text);
            }
        }
        return true;
    };
    try {
        auto stream = HttpClient::fetchLines(std::move(request), onLine, token, onHead);
        if (co_await std::move(stream) != 200)
            throw AIError::invalidResponse();  // not an HTTP answer
    } catch (const NetworkError &error) {
        // A network error before the answer began passes on unchanged, which lets the caller tell
        // an unreachable server from a broken stream. Once reading has begun, it becomes a stream
        // error if no text arrived, or else the reason for an interruption.
        if (!reading)
            throw;
        log.error(QStringLiteral("Stream read error: ") + error.description());
        if (answerCount == 0)
            throw AIError::streamError(error.description());
        interruption = error.description();
        stopped = true;
    }
    log.info(QStringLiteral("Streaming complete - content: %1 tokens, thinking: %2 tokens, empty: %3, done: %4")
                 .arg(answerCount)
                 .arg(thinkingCount)
                 .arg(emptyCount)
                 .arg(boolText(done)));
    // Also covers a stop through cancelStreaming before the first piece of text. If the server
    // said "done", an empty answer is accepted.
    if (answerCount == 0 && !done)
        throw AIError::noResponse();
    // Applies when the stream simply ran out. A stop through m_isCancelled sets `stopped` without
    // a reason, so an answer cut short by the user ends as complete and not as interrupted.
    if (!stopped && !done)
        interruption = kClosedEarly;
    co_return interruption ? StreamEnd::interrupted(*interruption) : StreamEnd::complete();
}

// Streams from a service with the OpenAI form, which sends server-sent events. Network errors are
// not caught here, so they reach the caller even after text was delivered; a stream that closes
// without "[DONE]" ends as interrupted.
QCoro::Task<StreamEnd> AIService::generateOpenAICompatibleStreamingResponse(QString query,
                                                                            QList<SearchResult> searchResults,
                                                                            QList<ConversationEntry> history,
                                                                            std::function<void(const QString &)> onToken,
                                                                            CancelToken token)
{
    const AIProvider provider = m_settings.provider();
    const QUrl url = endpoint(m_settings, QStringLiteral("/v1/chat/completions"));
    const ChatPrompts prompts = buildPrompts(query, searchResults, history, false);
    const Json body{{"model", m_settings.effectiveModel().toStdString()},
                    {"messages", Json::array({message(QStringLiteral("system"), prompts.system),
                                              message(QStringLiteral("user"), prompts.user)})},
                    {"temperature", 0.3},
                    {"max_tokens", 300},
                    {"stream", true}};
    HttpRequest request = chatRequest(url, provider, m_settings.apiKey(), body, kRemoteStreamTimeOut);
    bool finished = false;
    auto onHead = [](int status) {
        if (status != 200)
            throw AIError::invalidResponse();
    };
    auto onLine = [&](const QString &line) {
        token.throwIfCancelled();
        // Blank separator lines and comment lines starting with ":" are part of the event format
        // and carry no data. The prefix is six characters long, hence mid(6) below.
        if (!line.startsWith(QStringLiteral("data: ")))
            return true;
        const QString payload = line.mid(6);
        // Must be tested before parsing. "[DONE]" is not JSON, so it would be skipped like a
        // malformed line and the finished answer would be reported as interrupted.
        if (payload == u"[DONE]") {
            finished = true;
            return false;
        }
        const std::optional<Json> object = jsonObjectLine(payload);
        // Points into `object`, which therefore has to stay in scope. Events without choices are
        // passed over.
        const Json *choices = object ? member(*object, "choices", Json::value_t::array) : nullptr;
        if (!choices || choices->empty())
            return true;
        const Json *delta = member(choices->front(), "delta", Json::value_t::object);
        // {"choices":[{"delta":{"content":"Hi"}}]} delivers "Hi". A delta without text, such as
        // one that only names the role, delivers nothing.
        if (const Json *content = delta ? member(*delta, "content", Json::value_t::string) : nullptr)
            onToken(textOf(*content));
        return true;
    };
    auto stream = HttpClient::fetchLines(std::move(request), onLine, token, onHead);
    if (co_await std::move(stream) != 200)
        throw AIError::invalidResponse();  // not an HTTP answer
    co_return finished ? StreamEnd::complete() : StreamEnd::interrupted(kClosedEarly);
}

// Asks the server only for Ollama. For the other providers a stored key is enough, so true does
// not mean that the service was reached or accepted the key.
QCoro::Task<bool> AIService::isAvailable(CancelToken token)
{
    if (m_settings.provider() == AIProvider::Ollama)
        co_return co_await checkOllamaAvailable(token);
    co_return !m_settings.apiKey().isEmpty();
}

QCoro::Task<bool> AIService::checkOllamaAvailable(CancelToken token)
{
    // Uses webURL directly instead of `endpoint`, because a bad address here means "not available"
    // and not an exception. The path lists the installed models, so the check does not make Ollama
    // load one.
    const std::optional<QUrl> url = webURL(m_settings.effectiveBaseURL() + QStringLiteral("/api/tags"));
    if (!url)
        co_return false;
    try {
        HttpRequest request{*url, "GET", {}, {}, kAvailabilityTimeOut};
        co_return co_await HttpClient::fetchStatus(std::move(request), token) == 200;
    } catch (const NetworkError &error) {
        aiServiceLogger().debug(QStringLiteral("Ollama not available: ") + error.description());
        co_return false;
    }
}

// Runs one agent turn with tools: text goes to onToken as it arrives and is also collected,
// together with the tool calls, in the returned reply. Running the tools and sending their results
// back is left to the caller.
QCoro::Task<FunctionCallingReply> AIService::generateWithFunctionCalling(QString systemPrompt,
                                                                      QList<FunctionCallingMessage> conversationHistory,
                                                                      Json tools,
                                                                      std::function<void(const QString &)> onToken,
                                                                      CancelToken token)
{
    const QString model = m_settings.effectiveAgentModel();
    aiServiceLogger().info(QStringLiteral("generateWithFunctionCalling - model: ") + model);
    Json messages = Json::array({message(QStringLiteral("system"), systemPrompt)});
    for (const FunctionCallingMessage &entry : conversationHistory)
        messages.push_back(entry.toDict());
    // The very low temperature suits tool calls, where names and arguments have to be exact. The
    // tools are passed on as received.
    const Json body{{"model", model.toStdString()},
                    {"messages", std::move(messages)},
                    {"tools", std::move(tools)},
                    {"stream", true},
                    {"options", Json{{"temperature", 0.1}, {"num_predict", m_settings.maxTokens()}}}};
    HttpRequest request = agentRequest(m_settings, body);

    FunctionCallingReply reply;
    auto reading = readAgentReply(
        std::move(request),
        [&reply, &onToken](const Json &messageObject) {
            // Tells readAgentReply whether this message gave the caller anything, either text or
            // at least one usable call. If all its calls were dropped as malformed, a following
            // server error is still thrown.
            bool delivered = false;
            if (const std::optional<QString> content = nonEmptyText(messageObject, "content")) {
                reply.content += *content;
                if (onToken)
                    onToken(*content);
                delivered = true;
            }
            if (const Json *toolCalls = member(messageObject, "tool_calls", Json::value_t::array)) {
                const QList<ParsedToolCall> calls = parsedToolCalls(*toolCalls);
                // Appended and not assigned, because the calls of one reply can be spread over
                // several lines. They keep the order in which they arrived.
                reply.toolCalls.append(calls);
                delivered = delivered || !calls.isEmpty();
            }
            return delivered;
        },
        token);
    // If reading throws, the collected text and calls are not returned; the caller has only what
    // onToken already received.
    reply.end = co_await std::move(reading);
    co_return reply;
}

// Streams an agent's written answer. It offers the model no tools, and earlier tool results reach
// it as plain messages.
QCoro::Task<StreamEnd> AIService::generateAgentStreamingResponse(QString systemPrompt, QString userPrompt,
                                                                 QList<ConversationEntry> conversationHistory,
                                                                 std::function<void(const QString &)> onToken,
                                                                 std::function<void(const QString &)> onThinking,
                                                                 CancelToken token)
{
    aiServiceLogger().info(QStringLiteral("generateAgentStreamingResponse - provider: ") + rawValue(m_settings.provider()));
    Json messages = Json::array({message(QStringLiteral("system"), systemPrompt), message(QStringLiteral("user"), userPrompt)});
    for (const ConversationEntry &entry : conversationHistory) {
        // Tool results are sent in the user role under a heading that ties the answer to them.
        // Assistant entries are kept unless blank, and entries with other roles are left out: a
        // history of user, assistant, tool adds two messages.
        if (entry.role == u"tool")
            messages.push_back(message(QStringLiteral("user"),
                                       QStringLiteral("[TOOL RESULT - Base your response ONLY on this data]\n") + entry.content));
        else if (entry.role == u"assistant" && !entry.content.trimmed().isEmpty())
            messages.push_back(message(entry.role, entry.content));
    }
    const QString model = m_settings.effectiveModel();
    Json options{{"temperature", m_settings.temperature()}, {"num_predict", m_settings.maxTokens()}};
    if (model.toLower().contains(u"qwen3"))
        options["think"] = true;
    const Json body{{"model", model.toStdString()}, {"messages", std::move(messages)}, {"stream", true}, {"options", options}};
    HttpRequest request = agentRequest(m_settings, body);

    auto reading = readAgentReply(
        std::move(request),
        [&onToken, &onThinking](const Json &messageObject) {
            // Thinking is passed on but does not count as delivered, so a server error that
            // follows only thinking is thrown and not reported as an interruption.
            if (const std::optional<QString> thinking = nonEmptyText(messageObject, "thinking"); thinking && onThinking)
                onThinking(*thinking);
            const std::optional<QString> content = nonEmptyText(messageObject, "content");
            if (content && onToken)
                onToken(*content);
            // True even when no onToken was given, because the result depends on what the model
            // sent and not on who listened.
            return content.has_value();
        },
        token);
    co_return co_await std::move(reading);
}

void AIService::cancelStreaming()
{
    // Only sets a flag, which the Ollama stream reads when its next line arrives. The other calls
    // are stopped through their CancelToken.
    m_isCancelled = true;
    aiServiceLogger().info(QStringLiteral("Streaming cancelled by user"));
}
