// The search-result cards of the chat window: a conversation of 100 search answers with five
// cards each and one answer with 200 cards (a fixed generator, stored through ChatDatabase),
// offscreen, against plain Qt Quick in the same run:
// - open: `selectThread` from an empty conversation until the first frame, against a plain
//   ListView of Text delegates over the same names and chunks (one per result) made afresh
//   until its first frame (counter "vs_plain");
// - scroll: to the end, then up one viewport at a time to the top with a frame at each step,
//   per step against the plain list (counters "vs_plain" and "steps");
// - build: the card section of the 200-result answer made until its first frame, against a
//   plain Column of 200 Text items of the same chunks (counter "vs_plain").
#include "vextalk_window_bench.h"

#include "Models/ChatMessage.h"
#include "Models/ChatThread.h"
#include "ViewModels/SearchResultRules.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace WindowBench;
using namespace Qt::StringLiterals;

constexpr int kAnswers = 100;
constexpr int kCardsPerAnswer = 5;
constexpr int kLargeAnswer = 200;
const QSize kWindowSize(1000, 600);

// Results of one answer: paths and chunks of a fixed vocabulary, scores falling from `top`.
QList<SearchResult> answerResults(std::mt19937 &random, int count)
{
    static const QStringList words{u"token"_s, u"lexer"_s, u"parse"_s, u"retry"_s, u"upload"_s, u"chunk"_s,
                                   u"index"_s, u"folder"_s, u"return"_s, u"struct"_s, u"if"_s, u"(x)"_s};
    static const QStringList files{u"src/parse/Lexer.cpp"_s, u"src/parse/Parser.cpp"_s, u"docs/design.pdf.txt"_s,
                                   u"tests/lexer_test.py"_s, u"README.md"_s, u"config/settings.yaml"_s};
    std::uniform_int_distribution<int> length(80, 600);
    std::uniform_int_distribution<int> word(0, int(words.size()) - 1);
    std::uniform_int_distribution<int> file(0, int(files.size()) - 1);
    std::uniform_real_distribution<double> top(0.6, 0.98);
    double score = top(random);
    QList<SearchResult> results;
    for (int i = 0; i < count; ++i) {
        QString chunk;
        const int target = length(random);
        while (chunk.size() < target)
            chunk += words[word(random)] + (i % 7 == 0 ? u"\n"_s : u" "_s);
        results.append(SearchResult(u"/home/maria/Projects/atlas/"_s + files[file(random)], 10 + i, chunk.left(target), score));
        score *= 0.97;
    }
    return results;
}

// The window with one thread of the search answers and an empty one.
struct Conversation {
    Settings settings;
    ChatSession session{settings.settings};
    QString fullThread;
    QString emptyThread;
    QList<SearchResult> all;          // every result, in message order
    QList<SearchResult> largeAnswer;  // the 200 results

    Conversation()
    {
        emptyThread = session.database.createThread(u"Empty"_s, projectFolder()).id;
        fullThread = session.database.createThread(u"Search answers"_s, projectFolder()).id;
        std::mt19937 random(20250312);
        const QDateTime start = QDateTime::fromString(u"2025-03-01T09:00:00Z"_s, Qt::ISODate);
        ChatRecords records;
        const auto add = [&](ChatMessage::MessageRole role, const QString &text, std::optional<QList<SearchResult>> results) {
            const int n = int(records.messages.size());
            records.messages.append(ChatMessage(u"m%1"_s.arg(n), fullThread, role, text, std::nullopt, std::nullopt,
                                                std::move(results), true, start.addSecs(n), std::nullopt, std::nullopt));
        };
        for (int i = 0; i <= kAnswers; ++i) {
            const int count = i == kAnswers / 2 ? kLargeAnswer : kCardsPerAnswer;
            const QList<SearchResult> results = answerResults(random, count);
            if (count == kLargeAnswer)
                largeAnswer = results;
            all += results;
            add(ChatMessage::MessageRole::user, u"lexer next token %1"_s.arg(i), std::nullopt);
            add(ChatMessage::MessageRole::assistant, u"Found %1 results:"_s.arg(count), results);
        }
        session.database.insertRecords(records);
        session.model.loadThreads();
        session.window.resize(kWindowSize);
    }

    double open()
    {
        session.model.selectThread(emptyThread);
        processPendingEvents();
        renderFrame(*session.window.view());
        const auto start = SteadyClock::now();
        session.model.selectThread(fullThread);
        if (!runEventsUntil([&] { return session.createdRows() > 0; }))
            std::abort();
        renderFrame(*session.window.view());
        return secondsSince(start);
    }
};

// The name and chunk of each result, as the plain references show them.
QStringList shownTexts(const QList<SearchResult> &results)
{
    QStringList texts;
    for (const SearchResult &result : results)
        texts.append(result.originalFilePath().section(u'/', -1) + u'\n' + result.chunk);
    return texts;
}

// Makes `shown` true on the root of `view` and renders the first frame; the seconds it took.
double showOnce(QQuickWidget &view)
{
    view.rootObject()->setProperty("shown", false);
    processPendingEvents();
    renderFrame(view);
    const auto start = SteadyClock::now();
    view.rootObject()->setProperty("shown", true);
    renderFrame(view);
    return secondsSince(start);
}

std::unique_ptr<Conversation> sharedConversation;
std::unique_ptr<PlainTextList> sharedPlainTextList;

Conversation &conversation()
{
    if (!sharedConversation)
        sharedConversation = std::make_unique<Conversation>();
    return *sharedConversation;
}

PlainTextList &plainList()
{
    if (!sharedPlainTextList)
        sharedPlainTextList = std::make_unique<PlainTextList>(shownTexts(conversation().all), kWindowSize);
    return *sharedPlainTextList;
}

void BM_OpenSearchAnswers(benchmark::State &state)
{
    Conversation &window = conversation();
    PlainTextList &plain = plainList();
    double windowSeconds = 0;
    double plainSeconds = 0;
    for (auto _ : state) {
        windowSeconds += window.open();
        plainSeconds += plain.open();
    }
    state.counters["vs_plain"] = windowSeconds / plainSeconds;
    state.counters["window_ms"] = 1000 * windowSeconds / double(state.iterations());
    state.counters["plain_ms"] = 1000 * plainSeconds / double(state.iterations());
}
BENCHMARK(BM_OpenSearchAnswers)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScrollThroughSearchAnswers(benchmark::State &state)
{
    Conversation &window = conversation();
    PlainTextList &plain = plainList();
    window.open();
    plain.open();
    double windowSeconds = 0;
    double plainSeconds = 0;
    int windowSteps = 0;
    int plainSteps = 0;
    for (auto _ : state) {
        const auto [seconds, steps] = scrollThrough(*window.session.window.view(), window.session.messageList());
        windowSeconds += seconds;
        windowSteps = steps;
        const auto [plainTime, plainCount] = scrollThrough(*plain.view, plain.list());
        plainSeconds += plainTime;
        plainSteps = plainCount;
    }
    // Per step, as the two lists differ in height.
    state.counters["vs_plain"] = (windowSeconds / windowSteps) / (plainSeconds / plainSteps);
    state.counters["steps"] = windowSteps;
    state.counters["plain_steps"] = plainSteps;
    state.counters["window_ms_per_step"] = 1000 * windowSeconds / windowSteps / double(state.iterations());
    state.counters["plain_ms_per_step"] = 1000 * plainSeconds / plainSteps / double(state.iterations());
}
BENCHMARK(BM_ScrollThroughSearchAnswers)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildTwoHundredCards(benchmark::State &state)
{
    QVariantList forms;
    for (const SearchResult &result : conversation().largeAnswer)
        forms.append(searchResultForm(result));
    QStringList chunks;
    for (const SearchResult &result : conversation().largeAnswer)
        chunks.append(result.chunk);
    const std::unique_ptr<QQuickWidget> cards = plainView(R"(
        import QtQuick
        import VexTalk
        Rectangle {
            id: root
            color: "white"
            property var results: []
            property alias shown: loader.active
            Loader {
                id: loader
                width: parent.width
                active: false
                sourceComponent: SearchResultsSection { results: root.results }
            }
        }
    )", kWindowSize);
    cards->rootObject()->setProperty("results", forms);
    const std::unique_ptr<QQuickWidget> column = plainView(R"(
        import QtQuick
        Rectangle {
            id: root
            color: "white"
            property var texts: []
            property alias shown: loader.active
            Loader {
                id: loader
                width: parent.width
                active: false
                sourceComponent: Column {
                    spacing: 10
                    Repeater {
                        model: root.texts
                        Text {
                            required property string modelData
                            width: root.width - 48
                            text: modelData
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
        }
    )", kWindowSize);
    column->rootObject()->setProperty("texts", chunks);
    double cardSeconds = 0;
    double plainSeconds = 0;
    for (auto _ : state) {
        cardSeconds += showOnce(*cards);
        plainSeconds += showOnce(*column);
    }
    state.counters["vs_plain"] = cardSeconds / plainSeconds;
    state.counters["cards_ms"] = 1000 * cardSeconds / double(state.iterations());
    state.counters["plain_ms"] = 1000 * plainSeconds / double(state.iterations());
}
BENCHMARK(BM_BuildTwoHundredCards)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return WindowBench::runWindowBenchmarks(argc, argv, [] {
        sharedPlainTextList.reset();
        sharedConversation.reset();
    });
}
