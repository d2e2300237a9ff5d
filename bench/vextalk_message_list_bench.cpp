// The chat window's message list over a conversation of 1,000 messages (a fixed generator, 20 to
// 3,000 characters each, stored through ChatDatabase; in the list every tenth answer also has
// reasoning and every twentieth two attached images of its own, which the store does not keep),
// offscreen, against a plain ListView of Text delegates over the same texts in a view of the
// window's size, in the same run:
// - open: `selectThread` from an empty conversation until the first frame (the rows as the store
//   gives them, as every opening in the app does), against making the plain list afresh
//   until its first frame (counter "vs_plain"; "store_ms" is the part of the open that reads the
//   conversation from the store, "select_ms" the part until `selectThread` returns, with the
//   new list and its rows; "rows_at_open", the rows the list made, must stay near what fits on
//   screen plus the cache buffer);
// - scroll: the listed messages replaced by those with reasoning and images, then to the end and
//   up one viewport at a time to the top with a frame at each step, the thumbnails loading in
//   the background as their rows come (counters "vs_plain" and "steps").
#include "vextalk_window_bench.h"

#include "Models/ChatMessage.h"
#include "Models/ChatThread.h"
#include "Platform/Logger.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QQmlProperty>

#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace WindowBench;
using namespace Qt::StringLiterals;

constexpr int kMessages = 1000;
const QSize kWindowSize(1000, 600);

// The conversation's texts: words of a fixed vocabulary, a paragraph break now and then.
QStringList conversationTexts()
{
    static const QStringList words{u"the"_s,       u"parser"_s, u"reads"_s,   u"tokens"_s,  u"from"_s,     u"src/parse/Lexer.cpp"_s,
                                   u"and"_s,       u"builds"_s, u"a"_s,       u"syntax"_s,  u"tree;"_s,    u"each"_s,
                                   u"statement"_s, u"ends"_s,   u"at"_s,      u"its"_s,     u"semicolon."_s, u"retry"_s,
                                   u"policy"_s,    u"upload"_s, u"chunk"_s,   u"time-out"_s, u"index"_s,   u"folder"_s};
    std::mt19937 random(20250301);
    std::uniform_int_distribution<int> length(20, 3000);
    std::uniform_int_distribution<int> word(0, int(words.size()) - 1);
    std::uniform_int_distribution<int> breakAfter(20, 80);
    QStringList texts;
    for (int i = 0; i < kMessages; ++i) {
        const int target = length(random);
        QString text;
        int untilBreak = breakAfter(random);
        while (text.size() < target) {
            if (!text.isEmpty())
                text += --untilBreak == 0 ? u"\n\n"_s : u" "_s;
            if (untilBreak == 0)
                untilBreak = breakAfter(random);
            text += words[word(random)];
        }
        texts.append(text.left(target));
    }
    return texts;
}

// A 640 × 480 picture of its own for attachment `index`, written below the private home.
QString attachedImage(int index)
{
    const QString path = prepareEnvironment().path() + u"/images/attached-%1.jpg"_s.arg(index);
    QDir().mkpath(prepareEnvironment().path() + u"/images"_s);
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((index * 37) % 360, 120, 220));
    QPainter painter(&image);
    painter.setPen(QPen(Qt::black, 6));
    for (int line = 0; line < 12; ++line)
        painter.drawLine(0, line * 40 + index % 40, 640, 480 - line * 40);
    painter.end();
    if (!image.save(path, "JPG", 85))
        std::abort();
    return path;
}

// The window with one thread of the 1,000 messages and an empty one.
struct Conversation {
    Settings settings;
    ChatSession session{settings.settings};
    QStringList texts = conversationTexts();
    QList<ChatMessage> listed;  // with reasoning and images
    QString longThread;
    QString emptyThread;

    Conversation()
    {
        const ChatThread empty = session.database.createThread(u"Empty"_s, projectFolder());
        const ChatThread full = session.database.createThread(u"Long conversation"_s, projectFolder());
        emptyThread = empty.id;
        longThread = full.id;
        const QDateTime start = QDateTime::fromString(u"2025-03-01T09:00:00Z"_s, Qt::ISODate);
        ChatRecords records;
        for (int i = 0; i < kMessages; ++i)
            records.messages.append(ChatMessage(u"m%1"_s.arg(i), full.id,
                                                i % 2 ? ChatMessage::MessageRole::assistant : ChatMessage::MessageRole::user,
                                                texts[i], std::nullopt, std::nullopt, std::nullopt, false,
                                                start.addSecs(i), std::nullopt, std::nullopt));
        session.database.insertRecords(records);
        listed = records.messages;
        for (int i = 1; i < kMessages; i += 10) {
            listed[i].thinkingContent = texts[i - 1];
            listed[i].thinkingDuration = 2.5;
        }
        for (int i = 3; i < kMessages; i += 20)
            listed[i].attachedImagePaths = QStringList{attachedImage(2 * i), attachedImage(2 * i + 1)};
        session.model.loadThreads();
        session.window.resize(kWindowSize);
    }

    // selectThread until the first frame of the list: the seconds it took, and those until
    // selectThread returned (the store read, the model and the new list with its rows).
    std::pair<double, double> open()
    {
        session.model.selectThread(emptyThread);
        processPendingEvents();
        renderFrame(*session.window.view());
        const auto start = SteadyClock::now();
        session.model.selectThread(longThread);
        const double selected = secondsSince(start);
        if (!runEventsUntil([&] { return session.createdRows() > 0; }))
            std::abort();
        renderFrame(*session.window.view());
        return {secondsSince(start), selected};
    }

    // The opened conversation with the messages as the list has them in a session (reasoning
    // and images, which the store does not keep), for scrolling.
    void listRicherMessages()
    {
        session.model.messageModel()->reset(listed);
        processPendingEvents();
    }
};

// Made on first use, gone before the application.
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
        sharedPlainTextList = std::make_unique<PlainTextList>(conversation().texts, kWindowSize);
    return *sharedPlainTextList;
}

void BM_OpenConversation(benchmark::State &state)
{
    Conversation &window = conversation();
    PlainTextList &plain = plainList();
    double windowSeconds = 0;
    double plainSeconds = 0;
    double storeSeconds = 0;
    double selectSeconds = 0;
    for (auto _ : state) {
        const auto [opened, selected] = window.open();
        windowSeconds += opened;
        selectSeconds += selected;
        plainSeconds += plain.open();
        // The part of the open that reads the conversation from the store.
        const auto start = SteadyClock::now();
        benchmark::DoNotOptimize(window.session.database.getMessages(window.longThread));
        storeSeconds += secondsSince(start);
    }
    state.counters["store_ms"] = 1000 * storeSeconds / double(state.iterations());
    state.counters["select_ms"] = 1000 * selectSeconds / double(state.iterations());
    state.counters["vs_plain"] = windowSeconds / plainSeconds;
    state.counters["rows_at_open"] = window.session.createdRows();
    state.counters["window_ms"] = 1000 * windowSeconds / double(state.iterations());
    state.counters["plain_ms"] = 1000 * plainSeconds / double(state.iterations());
}
BENCHMARK(BM_OpenConversation)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScrollThroughConversation(benchmark::State &state)
{
    Conversation &window = conversation();
    PlainTextList &plain = plainList();
    window.open();
    window.listRicherMessages();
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
    // Per step, as the two lists' rows differ in height.
    state.counters["vs_plain"] = (windowSeconds / windowSteps) / (plainSeconds / plainSteps);
    state.counters["steps"] = windowSteps;
    state.counters["plain_steps"] = plainSteps;
    state.counters["window_ms_per_step"] = 1000 * windowSeconds / windowSteps / double(state.iterations());
    state.counters["plain_ms_per_step"] = 1000 * plainSeconds / plainSteps / double(state.iterations());
}
BENCHMARK(BM_ScrollThroughConversation)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return WindowBench::runWindowBenchmarks(argc, argv, [] {
        sharedPlainTextList.reset();
        sharedConversation.reset();
    });
}
