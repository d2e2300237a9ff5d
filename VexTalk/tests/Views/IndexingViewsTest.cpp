// The progress card's rules and the empty state's greeting, then both views rendered
// headless: what they draw for each state and what their buttons start in the view model.
#include "ViewModels/ViewModelFixture.h"

#include "EventLoop.h"
#include "ViewModels/ChatWindowState.h"
#include "ViewModels/EmptyStatePresenter.h"
#include "ViewModels/IndexingProgressPresenter.h"
#include "Views/PreviewRegistry.h"
#include "Views/PreviewRenderer.h"
#include "Views/QmlModule.h"
#include "Views/QuickItems.h"
#include "Views/SymbolCatalog.h"

#include <QDir>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>
#include <utility>

namespace {

using Phase = IndexingProgress::Phase;

// Builds a report in the map form the presenter and the card take. The extra entries are a
// by-value copy, so a caller's shared counts stay unchanged, and a phase or message among them
// would be replaced by the arguments.
QVariantMap reportMap(Phase phase, const QString &message, QVariantMap extra = {})
{
    extra.insert(u"phase"_s, phaseName(phase));
    extra.insert(u"message"_s, message);
    return extra;
}

TEST(IndexingProgressRules, EachPhaseHasItsTitleSymbolsAndCompletedPredecessors)
{
    struct Row {
        Phase phase;
        const char *title;
        const char *badge;
        const char *timeline;  // empty: not in the timeline
        int completed;         // working phases completed while this one is current
    };
    // Rows follow the working order, so the completed number is also the count of rows above:
    // semanticChunking is fourth and has 3 behind it. The last row has no timeline symbol because
    // complete is an end state, not a step.
    const Row rows[] = {
        {Phase::fileDiscovery, "Discovering Files", "doc.text.magnifyingglass", "doc", 0},
        {Phase::imageOCR, "Processing Images", "photo.on.rectangle.angled", "photo", 1},
        {Phase::documentExtraction, "Extracting Documents", "doc.richtext", "doc.richtext", 2},
        {Phase::semanticChunking, "Creating Chunks", "scissors", "scissors", 3},
        {Phase::embeddingGeneration, "Generating Embeddings", "brain.head.profile", "brain", 4},
        {Phase::vectorStorage, "Storing Vectors", "cylinder.fill", "cylinder", 5},
        {Phase::complete, "Complete", "checkmark.circle.fill", "", 6},
    };
    // A phase added to kIndexingPhases without a row here stops the test instead of going
    // unchecked.
    ASSERT_EQ(std::size(rows), kIndexingPhases.size());
    for (const Row &row : rows) {
        SCOPED_TRACE(phaseName(row.phase).toStdString());
        // Reports carry the phase as text, so each name must lead back to the same phase.
        EXPECT_EQ(phaseFromName(phaseName(row.phase)), row.phase);
        EXPECT_EQ(phaseTitle(row.phase), QString::fromUtf8(row.title));
        EXPECT_EQ(phaseBadgeSymbol(row.phase), QString::fromUtf8(row.badge));
        EXPECT_EQ(phaseTimelineSymbol(row.phase), QString::fromUtf8(row.timeline));
        for (const QString &symbol : {phaseBadgeSymbol(row.phase), phaseTimelineSymbol(row.phase)})
            EXPECT_TRUE(symbol.isEmpty() || SymbolCatalog::shared().contains(symbol)) << symbol.toStdString();
        int completed = 0;
        for (const Phase phase : kWorkingPhases) {
            const bool done = phaseCompleted(phase, row.phase);
            // Comparing the enumerator's number ties the enum to the working order: it must count
            // up from 0. With semanticChunking current, completed is 3, so phases 0, 1 and 2 are
            // done while 3, 4 and 5 are not. Reordering the enumerators breaks this.
            EXPECT_EQ(done, static_cast<int>(phase) < row.completed) << phaseName(phase).toStdString();
            completed += done ? 1 : 0;
        }
        EXPECT_EQ(completed, row.completed);
        // The current phase does not count as completed, and that holds for complete itself too.
        EXPECT_FALSE(phaseCompleted(row.phase, row.phase));
    }
    // Name lookup is case sensitive, and an unknown or null name gives no phase rather than a
    // default one.
    EXPECT_EQ(phaseFromName(u"FileDiscovery"_s), std::nullopt);
    EXPECT_EQ(phaseFromName(QString()), std::nullopt);
}

TEST(IndexingProgressRules, PercentageIsTheTruncatedDoubleProduct)
{
    // 0.29 is the telling case: as a double, 0.29 * 100 is slightly below 29, so truncation gives
    // 28 where rounding would give 29. Likewise 0.999 stays at 99%, so 100% is not shown early.
    // NaN and infinity have no integer value and must come out as 0%.
    const std::pair<double, const char *> cases[] = {
        {0.0, "0%"}, {0.02, "2%"}, {0.29, "28%"}, {0.999, "99%"}, {1.0, "100%"},
        {std::numeric_limits<double>::quiet_NaN(), "0%"}, {std::numeric_limits<double>::infinity(), "0%"},
    };
    for (const auto &[share, text] : cases)
        EXPECT_EQ(percentageText(share), QString::fromLatin1(text)) << share;
}

TEST(IndexingProgressRules, TheTimelineAndCountersFollowTheCurrentReportAlone)
{
    IndexingProgressPresenter presenter;
    // Flattens the timeline to one word per entry, so a single string comparison checks both the
    // order and the state of all entries.
    const auto looks = [&] {
        QStringList all;
        for (const QVariant &entry : presenter.timeline())
            all.append(entry.toMap().value(u"look"_s).toString());
        return all.join(u' ');
    };
    presenter.setProgress(reportMap(Phase::imageOCR, u"🖼️  OCR 1/2: a.png"_s));
    presenter.setProgress(reportMap(Phase::documentExtraction, u"📄 Extracting 1/1: r.pdf"_s));
    EXPECT_EQ(looks(), u"completed completed current pending pending pending"_s);
    // Going back from extraction to discovery must clear the completed marks. The presenter is
    // reused on purpose: a state built up from earlier reports would show here as a leftover
    // "completed".
    presenter.setProgress(reportMap(Phase::fileDiscovery, u"📂 Discovering files..."_s));
    EXPECT_EQ(looks(), u"current pending pending pending pending pending"_s);
    presenter.setProgress(reportMap(Phase::complete, u"✅ Indexing complete!"_s));
    EXPECT_EQ(looks(), u"completed completed completed completed completed completed"_s);
    EXPECT_TRUE(presenter.isComplete());

    struct Case {
        const char *name;
        QVariantMap extra;
        QStringList counters;  // "symbol value label"
    };
    // A counter depends on its value being present, not on its size: a null filesFound is left out
    // like a missing one, while a chunksCreated of 0 still gives "0 chunks". Files come before
    // chunks.
    const Case cases[] = {
        {"both", {{u"filesFound"_s, 148}, {u"chunksCreated"_s, 1203}}, {u"doc.text 148 files"_s, u"square.grid.3x3 1203 chunks"_s}},
        {"chunks only", {{u"chunksCreated"_s, 512}}, {u"square.grid.3x3 512 chunks"_s}},
        {"files null", {{u"filesFound"_s, QVariant::fromValue(nullptr)}, {u"chunksCreated"_s, 0}}, {u"square.grid.3x3 0 chunks"_s}},
        {"none", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same presenter takes the cases in turn, so the last one, with no counts, also shows
        // that earlier counters are dropped.
        presenter.setProgress(reportMap(Phase::embeddingGeneration, u"🧠 Generating embeddings..."_s, c.extra));
        QStringList counters;
        for (const QVariant &entry : presenter.counters()) {
            const QVariantMap map = entry.toMap();
            counters.append(QStringList{map[u"symbol"_s].toString(), map[u"value"_s].toString(), map[u"label"_s].toString()}.join(u' '));
        }
        EXPECT_EQ(counters, c.counters);
    }

    // Three forms count as no report: an invalid variant, a null one, and a map whose phase name
    // is unknown. The presenter still holds a valid report before the first of them, so that one
    // also checks the clearing.
    for (const QVariant &nothing : {QVariant(), QVariant::fromValue(nullptr), QVariant(QVariantMap{{u"phase"_s, u"done"_s}})}) {
        presenter.setProgress(nothing);
        EXPECT_FALSE(presenter.hasReport());
        EXPECT_TRUE(presenter.timeline().isEmpty());
        EXPECT_EQ(presenter.title(), QString());
    }
}

TEST(IndexingProgressRules, AReportAnnouncesOnlyWhatItChanges)
{
    IndexingProgressPresenter presenter;
    QSignalSpy phase(&presenter, &IndexingProgressPresenter::phaseChanged);
    QSignalSpy message(&presenter, &IndexingProgressPresenter::messageChanged);
    QSignalSpy counters(&presenter, &IndexingProgressPresenter::countersChanged);
    // Names the signals fired since the last call, in a fixed order, and clears the spies so that
    // the next step sees only its own. A signal fired twice within one step is still named once.
    const auto announced = [&] {
        QStringList names;
        // Spelling out std::pair in the first entry fixes the element type, which the bare braces
        // after it rely on.
        for (auto [spy, name] : {std::pair{&phase, "phase"}, {&message, "message"}, {&counters, "counters"}}) {
            if (!spy->isEmpty())
                names.append(QString::fromLatin1(name));
            spy->clear();
        }
        return names.join(u' ');
    };
    struct Step {
        const char *name;
        QVariant report;
        const char *announced;
    };
    const QVariantMap counts{{u"filesFound"_s, 300}};
    // Each step is compared with the one before it, so the order matters. "The next phase" keeps
    // the message and the count of 300 and may announce only the phase; going from 300 to 301 then
    // announces only the counters. Dropping the report changes all three, and a second empty
    // report changes nothing.
    const Step steps[] = {
        {"the first report", reportMap(Phase::fileDiscovery, u"📂 Discovering files..."_s), "phase message"},
        {"the same again", reportMap(Phase::fileDiscovery, u"📂 Discovering files..."_s), ""},
        {"a new message", reportMap(Phase::fileDiscovery, u"✅ Found 300 documents"_s), "message"},
        {"a count", reportMap(Phase::fileDiscovery, u"✅ Found 300 documents"_s, counts), "counters"},
        {"the next phase", reportMap(Phase::semanticChunking, u"✅ Found 300 documents"_s, counts), "phase"},
        {"a changed count", reportMap(Phase::semanticChunking, u"✅ Found 300 documents"_s, {{u"filesFound"_s, 301}}), "counters"},
        {"no report", QVariant(), "phase message counters"},
        {"still none", QVariant::fromValue(nullptr), ""},
    };
    for (const Step &step : steps) {
        presenter.setProgress(step.report);
        EXPECT_EQ(announced(), QString::fromLatin1(step.announced)) << step.name;
    }
}

TEST(EmptyStateRules, TheGreetingFollowsTheIndexAndTheAgentMode)
{
    struct Row {
        bool indexed;
        bool agent;
        const char *title;
        const char *subtitle;
    };
    // Agent mode alters the greeting only once the folder is indexed; both rows without an index
    // expect the same text.
    const Row rows[] = {
        {true, true, "Agent Ready", "Ask questions, run commands, and interact with your files"},
        {true, false, "Ready to search", "Ask questions about your documents using natural language"},
        {false, true, "Get started", "Index this folder to enable semantic search"},
        {false, false, "Get started", "Index this folder to enable semantic search"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(emptyStateGreeting(row.indexed, row.agent),
                  (EmptyStateGreeting{QString::fromUtf8(row.title), QString::fromUtf8(row.subtitle)}));
    }
    QStringList groups;
    // Each group becomes one line of symbol, colour and labels, so the final comparison fixes the
    // order of the groups as well as that of the labels inside them.
    for (const FileTypeGroup &group : supportedFileTypeGroups()) {
        EXPECT_TRUE(SymbolCatalog::shared().contains(group.symbol)) << group.symbol.toStdString();
        groups.append(group.symbol + u' ' + group.colorName + u": "_s + group.labels.join(u' '));
    }
    EXPECT_EQ(groups, (QStringList{u"doc.text.fill blue: PDF DOCX TXT MD"_s,
                                   u"chevron.left.forwardslash.chevron.right green: Swift Python JS TS"_s,
                                   u"photo.fill orange: PNG JPG HEIC"_s}));
}

// Both views on their own in an offscreen window, with a view model over scripted services
// for what their buttons start.
class IndexingViews : public ViewModelFixture {
protected:
    void SetUp() override
    {
        addVexTalkImportPath(engine);
        model = makeViewModel();
    }

    // Loads one view into a new window and returns its root item, or null after recording the load
    // errors, so callers must assert the result. The new window replaces the one held by the
    // fixture, which destroys the old one: items from an earlier open() must not be used
    // afterwards. Waiting for exposure matters to checks that depend on the window being on
    // screen.
    QQuickItem *open(const QString &file, const QVariantMap &properties, QSize size)
    {
        QStringList errors;
        window = PreviewRenderer::create(engine, QUrl(QLatin1String(PreviewRegistry::kModuleUrl) + file), properties,
                                         size, &errors);
        EXPECT_TRUE(window) << errors.join(u'\n').toStdString();
        if (!window)
            return nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window->contentItem()->childItems().value(0);
    }
    QQuickItem *openCard(const QVariant &progress, double share, bool cancellable)
    {
        return open(u"Views/IndexingProgressView.qml"_s,
                    {{u"progress"_s, progress}, {u"percentComplete"_s, share}, {u"cancellable"_s, cancellable}},
                    QSize(700, 160));
    }
    // An empty icon path is passed on as an empty URL, which stands for having no icon at all; any
    // other path becomes a local file URL.
    QQuickItem *openEmptyState(bool indexed, bool agent, bool loading, const QString &iconSource = {})
    {
        return open(u"Views/EmptyStateView.qml"_s,
                    {{u"folderIndexed"_s, indexed},
                     {u"agentModeEnabled"_s, agent},
                     {u"isLoading"_s, loading},
                     {u"iconSource"_s, iconSource.isEmpty() ? QUrl() : QUrl::fromLocalFile(iconSource)}},
                    QSize(760, 460));
    }
    QStringList texts() { return PreviewRenderer::visibleTexts(*window); }
    // A missing item counts as not shown, so this suits views that leave an item out as well as
    // those that hide it. Visibility in Qt Quick includes the parents: an item inside a hidden one
    // is not shown.
    static bool shown(QQuickItem *item) { return item && item->isVisible(); }

    // Members are destroyed in reverse order, so declaring the engine before the window keeps it
    // alive until the window and its items are gone.
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<ChatViewModel> model;
};

TEST_F(IndexingViews, WithoutAReportTheCardDrawsNothing)
{
    // Both an invalid and a null variant must count as no report. The share of 0.5 and the cancel
    // action are set to show that they draw nothing by themselves; the implicit size of 0 lets a
    // surrounding layout close the gap.
    for (const QVariant &nothing : {QVariant(), QVariant::fromValue(nullptr)}) {
        QQuickItem *card = openCard(nothing, 0.5, true);
        ASSERT_TRUE(card);
        EXPECT_FALSE(card->isVisible());
        EXPECT_EQ(card->implicitWidth(), 0);
        EXPECT_EQ(card->implicitHeight(), 0);
        EXPECT_EQ(texts(), QStringList());
    }
}

TEST_F(IndexingViews, TheCancelButtonNeedsAnActionAndAWorkingPhase)
{
    struct Case {
        Phase phase;
        bool cancellable;
        bool button;
    };
    // The first and last working phases stand for the ones between. The other two rows each remove
    // one condition: no action to call, or nothing left to cancel.
    const Case cases[] = {
        {Phase::fileDiscovery, true, true},
        {Phase::vectorStorage, true, true},
        {Phase::fileDiscovery, false, false},
        {Phase::complete, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(phaseName(c.phase).toStdString() + (c.cancellable ? " with an action" : " without"));
        QQuickItem *card = openCard(reportMap(c.phase, u"working"_s), 0.5, c.cancellable);
        ASSERT_TRUE(card);
        EXPECT_TRUE(texts().contains(phaseTitle(c.phase)));
        // The share comes from its own property and not from the phase, so even the complete card
        // shows the 50% it was given.
        EXPECT_TRUE(texts().contains(u"50%"_s));
        EXPECT_EQ(shown(findButton(card, u"Cancel indexing"_s)), c.button);
        if (c.phase == Phase::complete) {
            for (const Phase phase : kWorkingPhases)
                EXPECT_TRUE(shown(findNamed(card, u"phase-"_s + phaseName(phase) + u"-completed"_s)));
        }
    }
}

TEST_F(IndexingViews, TheMessageIsOnePlainLine)
{
    // The message can hold file names, so markup in it must appear as typed. The visible text
    // alone would not prove that, hence the width comparison that follows.
    QQuickItem *card = openCard(reportMap(Phase::fileDiscovery, u"<b>x</b>"_s), 0.02, true);
    ASSERT_TRUE(card);
    QQuickItem *message = findNamed(card, u"progressMessage"_s);
    ASSERT_TRUE(message);
    EXPECT_TRUE(texts().contains(u"<b>x</b>"_s));
    const double markupWidth = message->property("contentWidth").toDouble();
    card->setProperty("progress", reportMap(Phase::fileDiscovery, u"x"_s));
    const double letterWidth = message->property("contentWidth").toDouble();
    // Drawn literally, the message is eight characters against one. Had the tags been applied, it
    // would be a single bold letter, far less than four times the width of the plain one.
    EXPECT_GT(markupWidth, 4 * letterWidth) << "the tags are drawn, not applied";

    // 200 wide letters cannot fit in the 700 pixel window, so the text has to be elided on one
    // line instead of wrapping and making the card taller.
    card->setProperty("progress", reportMap(Phase::imageOCR, u"🖼️  OCR 7/31: "_s + QString(200, u'w') + u".png"_s));
    EXPECT_TRUE(message->property("truncated").toBool());
    EXPECT_EQ(message->property("lineCount").toInt(), 1);
}

TEST_F(IndexingViews, LaterReportsUpdateTheCountersAndTheTimelineInPlace)
{
    QQuickItem *card = openCard(reportMap(Phase::fileDiscovery, u"📂 Discovering files..."_s, {{u"filesFound"_s, 148}}), 0.1, true);
    ASSERT_TRUE(card);
    // A QPointer turns null when its item is deleted, which is how the loop below notices that the
    // timeline was rebuilt instead of updated.
    QPointer<QQuickItem> first = findNamed(card, u"phase-fileDiscovery-current"_s);
    ASSERT_TRUE(first);
    struct Step {
        const char *name;
        Phase phase;
        QVariantMap counts;
        QStringList shown, absent;
        const char *firstEntry;  // the object name the first timeline entry has then
    };
    // The steps build on each other, and the absent texts are values left from the step before:
    // 148 must give way to 150, and the files counter must go when only chunks are reported. The
    // last step returns to the first phase without any counts.
    const Step steps[] = {
        {"both counters", Phase::semanticChunking, {{u"filesFound"_s, 148}, {u"chunksCreated"_s, 1203}},
         {u"148"_s, u"files"_s, u"1203"_s, u"chunks"_s}, {}, "phase-fileDiscovery-completed"},
        {"new values", Phase::embeddingGeneration, {{u"filesFound"_s, 150}, {u"chunksCreated"_s, 1300}},
         {u"150"_s, u"1300"_s}, {u"148"_s, u"1203"_s}, "phase-fileDiscovery-completed"},
        {"chunks only", Phase::embeddingGeneration, {{u"chunksCreated"_s, 1301}}, {u"1301"_s, u"chunks"_s},
         {u"150"_s, u"files"_s}, "phase-fileDiscovery-completed"},
        {"back to the start", Phase::fileDiscovery, {}, {}, {u"1301"_s, u"chunks"_s}, "phase-fileDiscovery-current"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        card->setProperty("progress", reportMap(step.phase, u"working"_s, step.counts));
        // Without this, an entry removed through deleteLater would still exist here, and the
        // pointer check below would pass although the entry had been replaced.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // entries a repeater dropped
        const QStringList now = texts();
        for (const QString &text : step.shown)
            EXPECT_TRUE(now.contains(text)) << text.toStdString();
        for (const QString &text : step.absent)
            EXPECT_FALSE(now.contains(text)) << text.toStdString();
        ASSERT_TRUE(first) << "the timeline entry was made anew";
        // The object name carries the entry's look, so it changes from current to completed and
        // back while the object itself stays the same.
        EXPECT_EQ(first->objectName(), QString::fromLatin1(step.firstEntry));
    }
}

TEST_F(IndexingViews, TheBadgeRipplesOnlyWhileTheCardIsOnScreen)
{
    QQuickItem *card = openCard(reportMap(Phase::semanticChunking, u"🔄 Chunking documents..."_s), 0.2, true);
    ASSERT_TRUE(card);
    auto *clock = card->findChild<QObject *>(u"rippleClock"_s);
    QQuickItem *ripple = findNamed(card, u"ripple"_s);
    ASSERT_TRUE(clock && ripple);
    EXPECT_TRUE(clock->property("running").toBool());
    // The ripple is animated, so the test waits for a moment when it is both enlarged and partly
    // faded instead of expecting fixed values.
    EXPECT_TRUE(waitUntil([&] { return ripple->scale() > 1 && ripple->opacity() < 1; }));

    // The clock must follow the window's visibility at once, as no wait stands between the change
    // and the check; an animation left running would keep using time for a card nobody sees.
    window->hide();
    EXPECT_FALSE(clock->property("running").toBool());
    window->show();
    EXPECT_TRUE(clock->property("running").toBool());

    // The window is still visible here, so this covers the other reason to stop: no report. The
    // ripple must also return to full size and opacity, not freeze halfway.
    card->setProperty("progress", QVariant());
    EXPECT_FALSE(clock->property("running").toBool());
    EXPECT_EQ(ripple->scale(), 1);
    EXPECT_EQ(ripple->opacity(), 1);
}

TEST_F(IndexingViews, ACancelClickCancelsTheRunOnce)
{
    // The click needs a run that is still going, hence the held script, which is queued before
    // indexFolder starts the run.
    indexer->scripts.push_back({.held = true});
    model->indexFolder(false);
    // The card gets its report by hand and is not bound to the model. Only the connection made
    // below links the two, so the click is what reaches the run.
    QQuickItem *card = openCard(reportMap(Phase::semanticChunking, u"🔄 Chunking documents..."_s), 0.2, true);
    ASSERT_TRUE(card);
    int cancels = 0;
    // The signal is declared in QML and has no C++ member to point at, so the connection is made
    // by signature text.
    ASSERT_TRUE(connectToInvokable(card, "cancelRequested()", model.get(), "cancelIndexing()"));
    // Progress changes for other reasons as well, so only those that leave the cancelled message
    // are counted. The progress can be empty, which is why it is tested before its message is
    // read.
    QObject::connect(model.get(), &ChatViewModel::indexingProgressChanged, model.get(), [&] {
        if (model->indexingProgress() && model->indexingProgress()->message == u"⊘ Indexing cancelled")
            ++cancels;
    });
    QQuickItem *button = findButton(card, u"Cancel indexing"_s);
    ASSERT_TRUE(shown(button));
    clickItem(*window, button);
    // Checked before the wait below, so the cancelled message has to be there by the time the
    // click returns; the run itself may take longer to wind down.
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(waitUntil([&] { return !model->isLoading(); }));
    EXPECT_EQ(indexer->running(), 0);
}

TEST_F(IndexingViews, TheEmptyStateOffersIndexingOnlyWithoutAnIndex)
{
    struct Case {
        bool indexed;
        bool agent;
        bool loading;
        const char *title;
        bool offer;
        bool enabled;
    };
    // Loading disables the button but does not take the offer away. The enabled value matters only
    // where there is an offer; in the two indexed rows it is not compared.
    const Case cases[] = {
        {false, false, false, "Get started", true, true},
        {false, true, true, "Get started", true, false},
        {true, false, false, "Ready to search", false, false},
        {true, true, false, "Agent Ready", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title + std::string(c.loading ? " while loading" : ""));
        QQuickItem *view = openEmptyState(c.indexed, c.agent, c.loading);
        ASSERT_TRUE(view);
        const QStringList all = texts();
        EXPECT_TRUE(all.contains(QString::fromUtf8(c.title)));
        // The subtitle is taken from the greeting rule itself, so the view is held to the same
        // text as the presenter.
        EXPECT_TRUE(all.contains(emptyStateGreeting(c.indexed, c.agent).subtitle));
        EXPECT_EQ(all.contains(u"Supported file types"_s), c.offer);
        EXPECT_EQ(all.contains(u"Images are processed with OCR to extract text"_s), c.offer);
        EXPECT_EQ(all.contains(u"HEIC"_s), c.offer);
        QQuickItem *button = findButton(view, u"Index Folder"_s);
        // The button has to exist even with an index, where it is only hidden; that is why
        // visibility is compared instead of looking for a missing item.
        ASSERT_TRUE(button);
        EXPECT_EQ(button->isVisible(), c.offer);
        if (c.offer) {
            EXPECT_EQ(button->isEnabled(), c.enabled);
        }
    }
}

TEST_F(IndexingViews, TheUnindexedEmptyStateFitsWithoutScrolling)
{
    // 240 high is what the smallest window leaves with a first run's progress card below.
    struct Case {
        int height;
        bool fileTypes;
    };
    // At 240 the content fits only because the view gives up its file types card; the button must
    // remain in both cases.
    const Case cases[] = {{460, true}, {240, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.height);
        QQuickItem *view = open(u"Views/EmptyStateView.qml"_s,
                                {{u"folderIndexed"_s, false}, {u"agentModeEnabled"_s, false}, {u"isLoading"_s, true}},
                                QSize(760, c.height));
        ASSERT_TRUE(view);
        // The flickable's C++ class is not public in Qt, so it is recognised by its class name.
        // The prefix match is needed because QML can add a suffix to the name of a type it
        // extends.
        auto *scroller = qobject_cast<QQuickItem *>(findItem(view, [](QQuickItem *item) {
            return QByteArray(item->metaObject()->className()).startsWith("QQuickFlickable");
        }));
        ASSERT_TRUE(scroller);
        // Content no taller than the flickable leaves nothing to scroll.
        EXPECT_LE(scroller->property("contentHeight").toDouble(), scroller->height());
        QQuickItem *button = findButton(view, u"Index Folder"_s);
        ASSERT_TRUE(shown(button));
        // The button's rectangle is taken into the view's coordinates and must lie wholly inside,
        // since a visible item can still be cut off at the edge.
        const QRectF buttonRect = button->mapRectToItem(view, QRectF(0, 0, button->width(), button->height()));
        EXPECT_TRUE(QRectF(0, 0, view->width(), view->height()).contains(buttonRect));
        EXPECT_EQ(shown(findNamed(view, u"fileTypesCard"_s)), c.fileTypes);
    }
}

TEST_F(IndexingViews, TheIconIsTheImageWhenItLoadsElseTheSymbol)
{
    const QString picture = QString::fromStdString((dir.path() / "icon_128x128.png").string());
    QImage image(128, 128, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(picture));
    const QString broken = QString::fromStdString((dir.path() / "broken.png").string());
    // The file exists and has an image's extension but not its content, so the load fails on
    // decoding and not on a missing path.
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();

    // No path, a good image and a broken one. Exactly one of icon and symbol must show in each
    // case, so a failed load may leave neither a gap nor both.
    const std::pair<QString, bool> cases[] = {{QString(), false}, {picture, true}, {broken, false}};
    for (const auto &[source, image] : cases) {
        SCOPED_TRACE(source.toStdString());
        QQuickItem *view = openEmptyState(false, false, false, source);
        ASSERT_TRUE(view);
        EXPECT_EQ(shown(findNamed(view, u"appIcon"_s)), image);
        EXPECT_EQ(shown(findNamed(view, u"fallbackSymbol"_s)), !image);
    }
}

TEST_F(IndexingViews, IndexFolderStartsOneRunUnlessLoading)
{
    for (const bool loading : {false, true}) {
        SCOPED_TRACE(loading);
        // The fixture's indexer lasts through both rounds, so its recorded requests are cleared to
        // make the count below belong to this round alone.
        indexer->requests.clear();
        QQuickItem *view = openEmptyState(false, false, loading);
        ASSERT_TRUE(view);
        // The signal's bool goes straight into indexFolder as its argument, which is how the view
        // decides that the run is not forced.
        ASSERT_TRUE(connectToInvokable(view, "indexRequested(bool)", model.get(), "indexFolder(bool)"));
        QQuickItem *button = findButton(view, u"Index Folder"_s);
        ASSERT_TRUE(shown(button));
        clickItem(*window, button);
        // In the loading round only the view has been told that something is loading; the model is
        // idle, so the wait ends at once and no request may have been recorded.
        ASSERT_TRUE(waitUntil([&] { return !model->isLoading(); }));
        ASSERT_EQ(indexer->requests.size(), loading ? 0u : 1u);
        if (!loading) {
            EXPECT_FALSE(indexer->requests.front().force);
        }
    }
}

// The window's folder target takes drops outside the chat column, on the sidebar.
TEST_F(IndexingViews, AFolderDroppedOnTheSidebarBecomesTheActiveFolderAndIsIndexed)
{
    const QString dropped = QString::fromStdString((dir.path() / "dropped").string());
    ASSERT_TRUE(QDir().mkpath(dropped));
    // This local ends with the test body, while the window is a fixture member and would outlive
    // it; hence the explicit reset at the end.
    ChatWindowState state;
    QQuickItem *root = open(u"Views/ChatWindowView.qml"_s,
                            {{u"viewModel"_s, QVariant::fromValue(model.get())},
                             {u"windowState"_s, QVariant::fromValue(&state)}},
                            QSize(1000, 600));
    ASSERT_TRUE(root);
    QQuickItem *sidebar = findNamed(root, u"sidebarPane"_s);
    ASSERT_TRUE(sidebar);
    // The drop point is worked out from the sidebar's size, so the layout must have given it its
    // width first.
    ASSERT_TRUE(waitUntil([&] { return sidebar->width() >= 200; }));
    // Drag events are sent to the window itself, so the point has to be in scene coordinates.
    const QPoint point = sidebar->mapToScene(QPointF(sidebar->width() / 2, sidebar->height() / 2)).toPoint();

    // Drags a payload onto the sidebar and drops it; whether the drop was taken.
    const auto drop = [&](const QMimeData &data) {
        // The order matters: Qt Quick finds the items that take part in a drag while handling the
        // enter and move events, so a drop sent alone would reach no target. sendEvent returns
        // after delivery, so the events may live on the stack and the accepted flag is final when
        // read.
        QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &enter);
        QDragMoveEvent move(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &move);
        QDropEvent dropping(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &dropping);
        return dropping.isAccepted();
    };

    QMimeData text;
    // The text is the very path used for the folder below, so the two payloads differ only in
    // kind: a URL is taken, text is not.
    text.setText(dropped);
    EXPECT_FALSE(drop(text)) << "plain text is not a folder";
    EXPECT_TRUE(indexer->requests.empty());

    QMimeData folder;
    folder.setUrls({QUrl::fromLocalFile(dropped)});
    EXPECT_TRUE(drop(folder));
    // The folder must be active as soon as the drop returns, while the indexing it starts is
    // waited for afterwards.
    EXPECT_EQ(model->activeFolderPath(), dropped);
    ASSERT_TRUE(waitUntil([&] { return !model->isLoading(); }));
    ASSERT_EQ(indexer->requests.size(), 1u);
    EXPECT_EQ(indexer->requests.front().folder, dropped);
    EXPECT_FALSE(indexer->requests.front().force);
    window.reset();  // the view goes before the window state it reads
}

} // namespace
