// The search result card, the file buttons and the tool-call section loaded headless: copying
// the whole chunk of a collapsed card, expanding and collapsing, the rank badge and the top
// result's tag, revealing the original document, and a tool line per call as its status changes.
#include "ViewModels/SearchResultCardModel.h"
#include "ViewModels/SearchResultRules.h"
#include "Models/ToolCall.h"
#include "Views/PreviewRegistry.h"
#include "Views/PreviewRenderer.h"
#include "Views/QmlModule.h"
#include "Views/QuickItems.h"
#include "fakes/RecordingFileRevealer.h"

#include "Platform/Logger.h"

#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace Qt::StringLiterals;

const QString kQmlMessages = u"com.morlenco.vextalk.Qt"_s;

class ResultSectionsViewTest : public ::testing::Test {
protected:
    ResultSectionsViewTest()
    {
        setResultRevealer(&revealer);
        addVexTalkImportPath(engine);
    }
    ~ResultSectionsViewTest() override
    {
        window.reset();
        setResultRevealer(nullptr);
        for (const LogRecord &record : capture.records(kQmlMessages, LogLevel::Warning))
            ADD_FAILURE() << record.text.toStdString();
    }

    QQuickWindow &show(const QString &file, const QVariantMap &properties, QSize size = QSize(640, 480))
    {
        QStringList errors;
        window = PreviewRenderer::create(engine, QUrl(QLatin1String(PreviewRegistry::kModuleUrl) + file), properties,
                                         size, &errors);
        EXPECT_TRUE(window) << errors.join(u'\n').toStdString();
        return *window;
    }
    QQuickWindow &showCard(const SearchResult &result, int rank, bool isTopResult)
    {
        return show(u"Views/SearchResultCard.qml"_s,
                    {{u"result"_s, searchResultForm(result)}, {u"rank"_s, rank}, {u"isTopResult"_s, isTopResult}});
    }
    [[nodiscard]] QQuickItem *visibleNamed(const QString &name) const { return findNamed(*window, name); }
    [[nodiscard]] QString snippetText() const
    {
        // Plain text until the pointer comes over the card, then the selectable editor.
        QQuickItem *snippet = visibleNamed(u"snippet"_s);
        if (!snippet)
            snippet = visibleNamed(u"selectableSnippet"_s);
        return snippet ? snippet->property("text").toString() : QString();
    }

    LogCapture capture;
    RecordingFileRevealer revealer;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(ResultSectionsViewTest, CopyPutsTheWholeChunkOfACollapsedCardOnTheClipboard)
{
    QString chunk;
    for (int i = 0; chunk.size() < 400; ++i)
        chunk += u"line %1 <b>&amp;</b>\n"_s.arg(i);
    chunk.truncate(400);
    QQuickWindow &shown = showCard(SearchResult(u"/p/src/a.rs"_s, 3, chunk, 0.8), 2, false);
    ASSERT_TRUE(window);
    ASSERT_TRUE(snippetText().endsWith(u"..."_s));
    QGuiApplication::clipboard()->setText(u"before"_s);

    QQuickItem *copy = findButton(shown, u"Copy"_s);
    ASSERT_TRUE(copy);
    clickItem(shown, copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), chunk);
}

TEST_F(ResultSectionsViewTest, ShowMoreAndShowLessSwitchTheTextAndTheMark)
{
    const QString chunk = QString(151, u'x');
    QQuickWindow &shown = showCard(SearchResult(u"/p/a.rs"_s, 1, chunk, 0.95), 1, true);
    ASSERT_TRUE(window);
    EXPECT_EQ(snippetText(), QString(150, u'x') + u"..."_s);
    EXPECT_TRUE(visibleNamed(u"ellipsisMark"_s));

    QQuickItem *more = findButton(shown, u"Show more"_s);
    ASSERT_TRUE(more);
    clickItem(shown, more);
    EXPECT_EQ(snippetText(), chunk);
    EXPECT_FALSE(visibleNamed(u"ellipsisMark"_s));
    QQuickItem *less = findButton(shown, u"Show less"_s);
    ASSERT_TRUE(less);
    clickItem(shown, less);
    EXPECT_EQ(snippetText(), QString(150, u'x') + u"..."_s);
    EXPECT_TRUE(visibleNamed(u"ellipsisMark"_s));
    EXPECT_TRUE(findButton(shown, u"Show more"_s));

    // A chunk of exactly 150 has neither the mark nor the button.
    showCard(SearchResult(u"/p/a.rs"_s, 1, QString(150, u'y'), 0.95), 1, true);
    ASSERT_TRUE(window);
    EXPECT_EQ(snippetText(), QString(150, u'y'));
    EXPECT_FALSE(visibleNamed(u"ellipsisMark"_s));
    EXPECT_FALSE(findButton(*window, u"Show more"_s));
}

TEST_F(ResultSectionsViewTest, RankBadgeAndTopResultTag)
{
    const struct {
        int rank;
        bool isTopResult;
        bool badge;
        bool green;
        qreal inset;
    } cases[] = {
        {0, false, false, false, 14}, {-1, false, false, false, 14}, {1, true, true, true, 16},
        {2, false, true, false, 14},  {1, false, true, true, 14},
    };
    for (const auto &c : cases) {
        showCard(SearchResult(u"/p/a.rs"_s, std::nullopt, u"short"_s, 0.8), c.rank, c.isTopResult);
        ASSERT_TRUE(window);
        QQuickItem *badge = visibleNamed(u"rankBadge"_s);
        EXPECT_EQ(bool(badge), c.badge) << c.rank;
        if (badge) {
            EXPECT_EQ(accessibleName(badge), u"#%1"_s.arg(c.rank));
            QQuickItem *text = findNamed(badge, u"rankText"_s);
            ASSERT_TRUE(text);
            EXPECT_EQ(text->property("color").value<QColor>() == QColor(Qt::white), c.green) << c.rank;
            EXPECT_EQ(badge->x(), c.inset);
        }
        QQuickItem *tag = visibleNamed(u"bestMatchTag"_s);
        EXPECT_EQ(bool(tag), c.isTopResult) << c.rank;
        if (tag) {
            EXPECT_EQ(accessibleName(tag), u"Best Match"_s);
            // Over the card's top edge.
            EXPECT_LT(tag->mapToScene(QPointF(0, 0)).y(), visibleNamed(u"cardBackground"_s)->mapToScene(QPointF(0, 0)).y());
        }
        // The line row only with a line number.
        EXPECT_FALSE(PreviewRenderer::visibleTexts(*window).join(u'|').contains(u"Line"_s));
    }
}

TEST_F(ResultSectionsViewTest, FileButtonsAndRevealShowTheOriginalDocument)
{
    const SearchResult sidecar(u"/docs/report.pdf.txt"_s, 2, u"quarterly figures"_s, 0.876);
    const SearchResult code(u"/docs/src/main.rs"_s, 10, u"fn main"_s, 0.4);
    QQuickWindow &buttons = show(u"Views/FileButtonsView.qml"_s,
                                 {{u"results"_s, QVariantList{searchResultForm(code), searchResultForm(sidecar)}}});
    ASSERT_TRUE(window);
    const QStringList texts = PreviewRenderer::visibleTexts(buttons);
    EXPECT_TRUE(texts.contains(u"report.pdf"_s)) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(u"87%"_s)) << texts.join(u'|').toStdString();
    QQuickItem *first = findButton(buttons, u"report.pdf"_s);
    ASSERT_TRUE(first);
    clickItem(buttons, first);
    EXPECT_EQ(revealer.revealed, QStringList{u"/docs/report.pdf"_s});

    QQuickWindow &card = showCard(sidecar, 1, true);
    ASSERT_TRUE(window);
    EXPECT_TRUE(PreviewRenderer::visibleTexts(card).contains(u"88%"_s));
    EXPECT_TRUE(PreviewRenderer::visibleTexts(card).contains(u"Line 2"_s));
    QQuickItem *reveal = findButton(card, u"Reveal"_s);
    ASSERT_TRUE(reveal);
    clickItem(card, reveal);
    EXPECT_EQ(revealer.revealed, (QStringList{u"/docs/report.pdf"_s, u"/docs/report.pdf"_s}));
}

TEST_F(ResultSectionsViewTest, ToolLinesFollowTheirCallsStatus)
{
    ToolCall call{.toolName = u"filesystem"_s,
                  .arguments = {{u"action"_s, AnyCodableValue{u"read"_s}}, {u"path"_s, AnyCodableValue{u"/srv/notes.txt"_s}}}};
    const auto forms = [&] { return QVariantList{variantFromJson(encodeToolCall(call))}; };
    QQuickWindow &shown = show(u"Views/ToolCallsSection.qml"_s, {{u"toolCalls"_s, forms()}});
    ASSERT_TRUE(window);
    const auto statusName = [&] {
        QQuickItem *status = visibleNamed(u"toolStatus"_s);
        return status ? accessibleName(status) : QString();
    };
    const auto spinning = [&] {
        QQuickItem *busy = findItem(window->contentItem(),
                                    [](QQuickItem *item) { return item->isVisible() && item->inherits("QQuickBusyIndicator"); });
        return busy != nullptr;
    };
    QStringList texts = PreviewRenderer::visibleTexts(shown);
    EXPECT_TRUE(texts.contains(u"1 tool used"_s)) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(u"filesystem"_s));
    EXPECT_TRUE(texts.contains(u"read notes.txt"_s));
    EXPECT_EQ(statusName(), u"pending"_s);
    EXPECT_TRUE(spinning());

    const std::pair<ToolCallStatus, bool> steps[] = {
        {ToolCallStatus::executing, true}, {ToolCallStatus::completed, false}, {ToolCallStatus::failed, false}};
    for (const auto &[status, spins] : steps) {
        call.status = status;
        window->contentItem()->childItems().first()->setProperty("toolCalls", forms());
        EXPECT_EQ(statusName(), rawValue(status));
        EXPECT_EQ(spinning(), spins) << rawValue(status).toStdString();
    }
}

} // namespace
