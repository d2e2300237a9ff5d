// The conversation sidebar, in the same run as its references:
// - filter and group: one search keystroke over 10,000 threads in memory (`filterThreads` with
//   full case folding, then `groupThreads` in Europe/Berlin), against a plain loop of
//   `QString::contains(…, Qt::CaseInsensitive)` over the same titles (counter "vs_contains");
// - keystroke: the search text changed in the sidebar (offscreen, software renderer, 260×700)
//   over a chat view model of 10,000 stored threads until the list is laid out and drawn,
//   against the same over 100 threads (counter "vs_100"; "rows_built" counts the rows the list
//   made, which stays what fits on screen plus the cache buffer).
#include "vextalk_window_bench.h"

#include "Models/ChatThread.h"
#include "Utilities/Clock.h"
#include "ViewModels/SidebarModel.h"
#include "ViewModels/SidebarRules.h"
#include "Views/QmlModule.h"

#include <QQmlComponent>
#include <QQuickWidget>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace WindowBench;
using namespace Qt::StringLiterals;

const QDateTime kNow = QDateTime::fromString(u"2025-03-12T10:30:00Z"_s, Qt::ISODate);

// `count` threads of a fixed generator: titles of two to six words, updated over the last 90
// days, one in 50 pinned, one in three with a category.
QList<ChatThread> generatedThreads(int count)
{
    static const QStringList words{u"Budget"_s,  u"review"_s, u"Release"_s, u"checklist"_s, u"Upload"_s,  u"retry"_s,
                                   u"policy"_s,  u"Sprint"_s, u"planning"_s, u"parser"_s,   u"rewrite"_s, u"Tax"_s,
                                   u"documents"_s, u"Café"_s, u"notes"_s,   u"for"_s,       u"the"_s,     u"team"_s};
    static const QStringList categories{u"Work"_s, u"Personal"_s, u"Research"_s};
    std::mt19937 random(20250312);
    std::uniform_int_distribution<int> length(2, 6);
    std::uniform_int_distribution<int> word(0, int(words.size()) - 1);
    std::uniform_int_distribution<int> age(0, 90 * 24 * 60);
    QList<ChatThread> threads;
    for (int i = 0; i < count; ++i) {
        QStringList title;
        for (int n = length(random); n > 0; --n)
            title.append(words[word(random)]);
        const QDateTime updated = kNow.addSecs(-60 * qint64(age(random)));
        threads.append({.id = u"t%1"_s.arg(i), .title = title.join(u' '),
                        .category = i % 3 == 0 ? std::optional(categories[(i / 3) % 3]) : std::nullopt,
                        .isPinned = i % 50 == 0, .createdAt = updated, .updatedAt = updated});
    }
    return threads;
}

void BM_FilterAndGroupOneKeystroke(benchmark::State &state)
{
    const QList<ChatThread> threads = generatedThreads(10000);
    const QTimeZone zone("Europe/Berlin");
    const QString typed = u"re"_s;
    double sidebarSeconds = 0;
    double plainSeconds = 0;
    qsizetype shown = 0;
    for (auto _ : state) {
        auto start = SteadyClock::now();
        const QList<ThreadSection> sections = groupThreads(filterThreads(threads, typed, std::nullopt), kNow, zone);
        sidebarSeconds += secondsSince(start);
        shown = 0;
        for (const ThreadSection &section : sections)
            shown += section.threads.size();

        start = SteadyClock::now();
        qsizetype found = 0;
        for (const ChatThread &thread : threads)
            found += thread.title.contains(typed, Qt::CaseInsensitive) ? 1 : 0;
        plainSeconds += secondsSince(start);
        benchmark::DoNotOptimize(found);
    }
    state.counters["vs_contains"] = sidebarSeconds / plainSeconds;
    state.counters["sidebar_ms"] = 1000 * sidebarSeconds / double(state.iterations());
    state.counters["contains_ms"] = 1000 * plainSeconds / double(state.iterations());
    state.counters["shown"] = double(shown);
}
BENCHMARK(BM_FilterAndGroupOneKeystroke)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sidebar offscreen over its own chat database of `count` threads.
struct SidebarWindow {
    explicit SidebarWindow(int count)
        : dataHome(prepareEnvironment().path() + u"/data-%1"_s.arg(count)), database(openedDatabase(dataHome)),
          defaults(prepareEnvironment().path() + u"/config/bench-defaults-%1.json"_s.arg(count)),
          model({}, *database, defaults, settings.settings, QtFileDialogs::shared(), ChatViewModel::Timings{})
    {
        ChatRecords records;
        records.threads = generatedThreads(count);
        database->insertRecords(records);
        model.loadThreads();
        addVexTalkImportPath(*view.engine());
        view.setResizeMode(QQuickWidget::SizeRootObjectToView);
        auto *component = new QQmlComponent(view.engine(), QUrl(u"qrc:/qt/qml/VexTalk/Views/Sidebar.qml"_s), &view);
        QObject *root = component->createWithInitialProperties({{u"viewModel"_s, QVariant::fromValue(&model)}});
        if (!root)
            std::abort();
        view.setContent(component->url(), component, root);
        view.resize(260, 700);
        view.show();
        if (!runEventsUntil([&] { return view.isVisible() && builtRows() > 0; }))
            std::abort();
        renderFrame(view);
    }

    static std::unique_ptr<ChatDatabase> openedDatabase(const QString &home)
    {
        QDir().mkpath(home);
        ::setenv("XDG_DATA_HOME", QFile::encodeName(home).constData(), 1);
        return std::make_unique<ChatDatabase>();
    }
    [[nodiscard]] SidebarModel &sidebar() const { return *view.rootObject()->property("model").value<SidebarModel *>(); }
    [[nodiscard]] QQuickItem *list() const
    {
        return findItem(view.rootObject(), [](QQuickItem *item) { return item->objectName() == u"threadList"; });
    }
    [[nodiscard]] int builtRows() const
    {
        QQuickItem *shown = list();
        if (!shown)
            return 0;
        int rows = 0;
        for (QQuickItem *item : shown->property("contentItem").value<QQuickItem *>()->childItems())
            rows += item->property("threadId").isValid() ? 1 : 0;
        return rows;
    }
    // One keystroke: the search text as typed, until the list is laid out and drawn.
    double type(const QString &text)
    {
        const auto start = SteadyClock::now();
        sidebar().setSearchText(text);
        QMetaObject::invokeMethod(list(), "forceLayout");
        renderFrame(view);
        return secondsSince(start);
    }

    QString dataHome;
    std::unique_ptr<ChatDatabase> database;
    DefaultsStore defaults;
    Settings settings;
    ChatViewModel model;
    QQuickWidget view;
};

std::unique_ptr<SidebarWindow> sharedLarge;
std::unique_ptr<SidebarWindow> sharedSmall;

void BM_KeystrokeToLaidOutList(benchmark::State &state)
{
    if (!sharedLarge) {
        sharedLarge = std::make_unique<SidebarWindow>(10000);
        sharedSmall = std::make_unique<SidebarWindow>(100);
    }
    double largeSeconds = 0;
    double smallSeconds = 0;
    int keystroke = 0;
    for (auto _ : state) {
        // "r", "re", "r", …: every keystroke leaves many rows.
        const QString text = keystroke++ % 2 ? u"re"_s : u"r"_s;
        largeSeconds += sharedLarge->type(text);
        smallSeconds += sharedSmall->type(text);
    }
    state.counters["vs_100"] = largeSeconds / smallSeconds;
    state.counters["ms_10000"] = 1000 * largeSeconds / double(state.iterations());
    state.counters["ms_100"] = 1000 * smallSeconds / double(state.iterations());
    state.counters["rows_built"] = sharedLarge->builtRows();
    state.counters["previews_read"] = double(sharedLarge->sidebar().previewReads());
}
BENCHMARK(BM_KeystrokeToLaidOutList)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return WindowBench::runWindowBenchmarks(argc, argv, [] {
        sharedLarge.reset();
        sharedSmall.reset();
    });
}
