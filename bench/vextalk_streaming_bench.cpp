// A streamed answer of 20,000 tokens (1 to 4 characters each, with a code block and bullet
// lists, from a transcript file) from the fake Ollama server into the real view model and
// chat window (offscreen), at 500 tokens a second and as fast as the server writes, against
// `curl -sN` reading the same stream from the same server in the same run. Counters: "flushes"
// (changes of the answer's row in the list's model), "row_updates" (texts the row was given),
// "fps" (frames drawn while the answer streamed), "parses_per_frame" (Markdown parses of the
// streaming row over the frames drawn meanwhile; goal: at most one) and "vs_curl": the time
// from the send until the last text is rendered in the row and a frame is drawn after it,
// over curl's time for the stream.
#include "vextalk_window_bench.h"

#include "Platform/Logger.h"
#include "Services/AIServiceTestSupport.h"
#include "ViewModels/ChatServices.h"
#include "ViewModels/MarkdownContentModel.h"

#include <QApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QSignalSpy>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>

namespace {

using namespace WindowBench;
using namespace Qt::StringLiterals;

constexpr int kTokens = 20000;

// The answer: prose, bullet lists and a code block in turn, long enough for kTokens tokens.
QString answerText()
{
    const QString prose = u"The parser reads the tokens that the lexer hands it and builds the syntax tree one "
                          "statement at a time; errors carry the line and column of the token that broke the rule.\n\n"_s;
    const QString bullets = u"- `Lexer::next()` returns the next token\n- `Parser::statement()` reads one statement\n"
                            "- `Diagnostics::report()` collects the errors\n\n"_s;
    const QString code = u"```cpp\nStatement Parser::statement()\n{\n    if (peek().kind == Token::If)\n        "
                         "return ifStatement();\n    return expressionStatement();\n}\n```\n\n"_s;
    QString text;
    while (text.size() < 4 * kTokens)
        text += prose + bullets + code;
    return text;
}

// `text` cut into kTokens tokens of 1 to 4 characters (a fixed generator); the text they make.
QStringList tokensOf(const QString &text)
{
    std::mt19937 random(500);
    std::uniform_int_distribution<int> length(1, 4);
    QStringList tokens;
    qsizetype at = 0;
    while (tokens.size() < kTokens) {
        const int size = length(random);
        tokens.append(text.mid(at, size));
        at += size;
    }
    return tokens;
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "vextalk_streaming_bench: %s\n", what);
    std::abort();
}


// The fake server and the window, the transcript written once.
struct StreamingRun {
    AIServiceFixture fixture;
    QStringList tokens = tokensOf(answerText());
    QString answer = tokens.join(QString());
    std::unique_ptr<FakeServer> server;
    std::unique_ptr<ChatSession> session;

    explicit StreamingRun(double lineDelay)
    {
        {
            std::ofstream transcript(fixture.dir.path() / "answer.ndjson");
            for (const QString &token : tokens)
                transcript << ollamaChatLine(token, false) << '\n';
            transcript << ollamaChatLine(QString(), true) << '\n';
        }
        const nlohmann::json response{{"headers", {{"Content-Type", "application/x-ndjson"}}},
                                      {"transcript", "answer.ndjson"},
                                      {"line_delay", lineDelay}};
        server = fixture.serve({{"POST /api/chat", nlohmann::json::array({response})}});
        fixture.settings.setCustomBaseURL(baseOf(*server));
        fixture.settings.setStreamingEnabled(true);
        session = std::make_unique<ChatSession>(fixture.settings,
                                                ChatServices{.aiService = makeAIServiceClient(fixture.settings)});
        session->model.createNewThread();
        if (!runEventsUntil([&] { return session->model.ollamaAvailable(); }))
            fail("the fake server's provider did not become available");
    }

    // `curl -sN` reading the stream of the chat route to its end; its seconds.
    [[nodiscard]] double curlSeconds() const
    {
        QProcess curl;
        const auto start = SteadyClock::now();
        curl.start(u"curl"_s, {u"-sN"_s, u"-o"_s, u"/dev/null"_s, u"-H"_s, u"Content-Type: application/json"_s,
                               u"--data"_s, u"{\"model\":\"llama3\",\"stream\":true,\"messages\":[]}"_s,
                               baseOf(*server) + u"/api/chat"_s});
        if (!curl.waitForFinished(300000) || curl.exitCode() != 0)
            fail("curl did not read the stream");
        return secondsSince(start);
    }

    struct Result {
        double seconds = 0;
        int flushes = 0;
        int rowUpdates = 0;
        int frames = 0;
        int parses = 0;
    };

    // One question answered in the window: until the whole answer is in its row and a frame
    // has been drawn after it.
    Result ask()
    {
        Result result;
        MessageListModel *messages = session->model.messageModel();
        const QMetaObject::Connection flushes = QObject::connect(
            messages, &QAbstractItemModel::dataChanged, [&] { ++result.flushes; });
        std::atomic<int> frames = 0;
        const QMetaObject::Connection drawn = QObject::connect(
            session->window.view()->quickWindow(), &QQuickWindow::afterRendering, session->window.view()->quickWindow(),
            [&] { ++frames; }, Qt::DirectConnection);
        QPointer<QQuickItem> row;
        QPointer<MarkdownContentModel> markdown;
        std::unique_ptr<QSignalSpy> updates;
        const auto rowHoldsAnswer = [&] {
            if (!row) {
                const std::optional<QString> id = session->model.generatingMessageId();
                QQuickItem *list = session->messageList();
                if (id && list) {
                    row = findItem(list, [&](QQuickItem *item) { return item->property("messageId").toString() == *id; });
                    if (row)
                        updates = std::make_unique<QSignalSpy>(row.data(), SIGNAL(contentChanged()));
                }
            }
            if (row && !markdown)
                markdown = row->findChild<MarkdownContentModel *>();
            // The text the row renders, not only the one it was given: the finished answer is
            // parsed at once.
            return markdown && markdown->content() == answer && !markdown->isStreaming();
        };

        session->model.setInputText(u"How does the parser work?"_s);
        const auto start = SteadyClock::now();
        session->model.send();
        if (!runEventsUntil(rowHoldsAnswer, std::chrono::minutes(5)))
            fail("the whole answer did not reach its row");
        const int framesAtEnd = frames;
        if (!runEventsUntil([&] { return frames > framesAtEnd; }))
            fail("no frame was drawn after the answer");
        result.seconds = secondsSince(start);
        result.frames = frames;
        result.rowUpdates = updates ? int(updates->count()) : 0;
        result.parses = markdown ? markdown->parseCount() : 0;
        QObject::disconnect(flushes);
        QObject::disconnect(drawn);
        runEventsUntil([&] { return !session->model.isLoading(); });
        return result;
    }
};

void runStreaming(benchmark::State &state, double lineDelay)
{
    StreamingRun run(lineDelay);
    double windowSeconds = 0;
    double curlSeconds = 0;
    StreamingRun::Result last;
    for (auto _ : state) {
        last = run.ask();
        windowSeconds += last.seconds;
        curlSeconds += run.curlSeconds();
    }
    state.counters["vs_curl"] = windowSeconds / curlSeconds;
    state.counters["flushes"] = last.flushes;
    state.counters["row_updates"] = last.rowUpdates;
    state.counters["fps"] = last.frames / last.seconds;
    state.counters["parses_per_frame"] = double(last.parses) / std::max(1, last.frames);
    state.counters["window_s"] = windowSeconds / double(state.iterations());
    state.counters["curl_s"] = curlSeconds / double(state.iterations());
}

void BM_Streaming500TokensPerSecond(benchmark::State &state) { runStreaming(state, 1.0 / 500); }
BENCHMARK(BM_Streaming500TokensPerSecond)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamingAsFastAsWritten(benchmark::State &state) { runStreaming(state, 0); }
BENCHMARK(BM_StreamingAsFastAsWritten)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) { return WindowBench::runWindowBenchmarks(argc, argv); }
