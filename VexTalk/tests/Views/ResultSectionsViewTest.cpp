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
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace Qt::StringLiterals;

// Warnings logged under this label fail a test when its fixture goes.
const QString kQmlMessages = u"com.morlenco.vextalk.Qt"_s;

// Loads one QML view at a time into `window` and lets a test click it and read back what it shows.
// `show` replaces the window, so a reference to the earlier one ends with it; `visibleNamed` and
// `snippetText` look in whichever window is current. Reveal clicks end in `revealer`, which
// records paths and keeps them across several showings. Members are destroyed in reverse order, so
// the window goes before the engine its items run in.
class ResultSectionsViewTest : public ::testing::Test {
protected:
    ResultSectionsViewTest()
    {
        // The registered pointer is to a member, so the destructor has to take it back before the
        // member goes.
        setResultRevealer(&revealer);
        addVexTalkImportPath(engine);
    }
    ~ResultSectionsViewTest() override
    {
        // The scene goes first, while the revealer is still registered and the capture still
        // there, so warnings from tearing it down are counted below too.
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
    // Hidden items are passed over, so null means "not shown", whether the item is missing or only
    // invisible.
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

// The chunk has markup, an entity and line breaks, so a copy that took the shortened or formatted
// text would differ from it.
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
    // `shown` refers to the window just replaced, so the lines below go through `window`.
    ASSERT_TRUE(window);
    EXPECT_EQ(snippetText(), QString(150, u'y'));
    EXPECT_FALSE(visibleNamed(u"ellipsisMark"_s));
    EXPECT_FALSE(findButton(*window, u"Show more"_s));
}

TEST_F(ResultSectionsViewTest, RankBadgeAndTopResultTag)
{
    // Ranks 0 and -1 have no badge. White rank text, which `green` stands for, goes with rank 1
    // whether or not the card is the top result, while the wider inset of 16 and the tag go with
    // `isTopResult`: rank 1 without it has white text but an inset of 14.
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

// Every item under `root` named `name`, depth first.
QList<QQuickItem *> allNamed(QQuickItem *root, const QString &name)
{
    // The root itself is not tested, unlike in `findItem`, and hidden items are included. A match
    // is searched further too and comes before what lies below it, so the result keeps the order
    // of the tree.
    QList<QQuickItem *> found;
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == name)
            found.append(child);
        found.append(allNamed(child, name));
    }
    return found;
}

// Each of the 200 results gets a slot, while the card inside a slot need exist only near the
// visible part. The test scrolls to the end one viewport at a time and then back to the top,
// checking at each stop that the cards on screen are made, that distant ones are not, and that no
// slot changes its height when its card comes or goes.
TEST_F(ResultSectionsViewTest, ALongAnswerMakesTheCardsNearTheViewOnlyAndTheOthersAsTheyScrollIn)
{
    // Short chunks and long ones (over 150 characters, some with line breaks and a joined
    // emoji), with and without a line number, in both groups.
    QVariantList forms;
    for (int i = 0; i < 200; ++i) {
        // Chunks are one to nine copies long, so lengths fall on both sides of 150: i = 4 gives 5
        // * 28 = 140, with the emoji counted as five UTF-16 units, and i = 6 gives 7 * 22 = 154,
        // the first over the limit.
        const QString chunk = u"chunk %1 of the answer%2"_s.arg(i).arg(i % 4 == 0 ? u"\n\U0001F469\u200D\U0001F4BB "_s : u" "_s)
                                  .repeated(1 + i % 9);
        const std::optional<qint64> line = i % 3 == 0 ? std::nullopt : std::optional<qint64>(i + 1);
        forms.append(searchResultForm(SearchResult(u"/p/src/file%1.rs"_s.arg(i), line, chunk, 0.95 - i * 0.004)));
    }
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import VexTalk
        Window {
            id: root
            width: 640
            height: 480
            visible: true
            property var results: []
            Flickable {
                objectName: "list"
                anchors.fill: parent
                contentHeight: section.height
                SearchResultsSection {
                    id: section
                    width: parent.width
                    results: root.results
                }
            }
        }
    )", QUrl());
    window.reset(qobject_cast<QQuickWindow *>(component.create()));
    ASSERT_TRUE(window) << component.errorString().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->setProperty("results", forms);
    QQuickItem *list = findNamed(*window, u"list"_s);
    ASSERT_TRUE(list);
    // Positions are taken in the content item, which moves as a whole when the list scrolls, so a
    // slot's top can be compared with `contentY` directly.
    QQuickItem *content = list->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return allNamed(content, u"cardSlot"_s).size() == 200; }, 10000));
    // These pointers are kept to the end, so the slots must survive scrolling; only the cards
    // within them come and go.
    const QList<QQuickItem *> cardSlots = allNamed(content, u"cardSlot"_s);
    const auto cardOf = [](QQuickItem *slot) { return findNamed(slot, u"cardBackground"_s); };
    const auto slotTop = [&](QQuickItem *slot) { return slot->mapToItem(content, QPointF(0, 0)).y(); };
    const auto onScreen = [&](QQuickItem *slot) {
        const qreal top = list->property("contentY").toReal();
        return slotTop(slot) < top + list->height() && slotTop(slot) + slot->height() > top;
    };
    // More than one and a half viewports away from the visible part.
    const auto far = [&](QQuickItem *slot) {
        const qreal top = list->property("contentY").toReal();
        // The visible part ends one viewport below its top, hence 2.5 below against 1.5 above. At
        // `contentY` 0 and a height of 480, slots from 1200 down are far.
        return slotTop(slot) >= top + 2.5 * list->height() || slotTop(slot) + slot->height() <= top - 1.5 * list->height();
    };
    // Every card on screen made, none far away.
    const auto cardsOnScreenMade = [&] {
        // A slot neither on screen nor far may have a card or not; both are accepted.
        return std::ranges::all_of(cardSlots, [&](QQuickItem *slot) {
            return onScreen(slot) ? cardOf(slot) != nullptr : !(far(slot) && cardOf(slot));
        });
    };
    ASSERT_TRUE(QTest::qWaitFor(cardsOnScreenMade, 10000));
    const qsizetype madeAtFirst = std::ranges::count_if(cardSlots, [&](QQuickItem *slot) { return cardOf(slot) != nullptr; });
    EXPECT_GT(madeAtFirst, 0);
    EXPECT_LT(madeAtFirst, 20);

    // The first long card expanded: it stays so when it is dropped and made again.
    const auto chunkOf = [](QQuickItem *slot) {
        return slot->property("modelData").toMap().value(u"result"_s).toMap().value(u"chunk"_s).toString();
    };
    const auto expandedSlot = std::ranges::find_if(cardSlots, [&](QQuickItem *slot) { return chunkOf(slot).size() > 150; });
    ASSERT_NE(expandedSlot, cardSlots.end());
    ASSERT_TRUE(cardOf(*expandedSlot));
    const qsizetype expandedIndex = expandedSlot - cardSlots.begin();
    // The state is read again after its card has been dropped and remade, so the object must not
    // belong to the card.
    QObject *expandedState = cardOf(*expandedSlot)->parentItem()->property("viewState").value<QObject *>();
    ASSERT_TRUE(expandedState);
    expandedState->setProperty("expanded", true);
    ASSERT_TRUE(QTest::qWaitFor(cardsOnScreenMade, 10000));

    // Taken after the expansion, and for slots without a card as well, so these are the heights an
    // empty slot must keep when its card is made.
    QList<qreal> heights;
    for (QQuickItem *slot : cardSlots)
        heights.append(slot->height());
    const qreal end = list->property("contentHeight").toReal() - list->height();
    ASSERT_GT(end, 20 * list->height());
    // Each card as it comes on screen shows its own texts in the place its stand-in held.
    const auto expectCardsOnScreen = [&](qreal contentY) {
        list->setProperty("contentY", contentY);
        ASSERT_TRUE(QTest::qWaitFor(cardsOnScreenMade, 10000)) << contentY;
        for (qsizetype i = 0; i < cardSlots.size(); ++i) {
            QQuickItem *slot = cardSlots[i];
            EXPECT_NEAR(slot->height(), heights[i], 0.01) << "card " << i << " at " << contentY;
            if (!onScreen(slot))
                continue;
            // The expected texts come from a separate card model fed with the slot's own data and
            // expanded only for the one index, so a card showing another's texts or state is
            // caught.
            SearchResultCardModel expected;
            expected.setResult(slot->property("modelData").toMap().value(u"result"_s).toMap());
            expected.setExpanded(i == expandedIndex);
            QQuickItem *snippet = findNamed(slot, u"snippet"_s);
            ASSERT_TRUE(snippet);
            EXPECT_EQ(snippet->property("text").toString(), expected.displayedSnippet()) << "card " << i;
            EXPECT_EQ(findNamed(slot, u"resultName"_s)->property("text").toString(), expected.fileName()) << "card " << i;
        }
    };
    // With `end` at 9700 and a height of 480, step 20 stops at 9600 and step 21 at 9700 rather
    // than 10080; the bound of 1000 is a mere ceiling.
    for (int step = 0; step <= 1000; ++step) {
        const qreal contentY = std::min(end, step * list->height());
        expectCardsOnScreen(contentY);
        // An ASSERT inside the lambda leaves only the lambda, so the loop has to look for failures
        // itself.
        if (::testing::Test::HasFailure() || contentY >= end)
            break;
    }
    EXPECT_FALSE(cardOf(*expandedSlot));
    // Back at the top the card is made anew and must show the whole chunk again.
    expectCardsOnScreen(0);
    EXPECT_TRUE(expandedState->property("expanded").toBool());
}

TEST_F(ResultSectionsViewTest, FileButtonsAndRevealShowTheOriginalDocument)
{
    // The path ends in `.pdf.txt`, yet the button's label and both revealed paths must drop the
    // `.txt`. The score of 0.876 reads 87% on the file button, which cuts 87.6 off, and 88% on the
    // card, which rounds it.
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
        // The property is set on the view already shown, so the lines must follow in place;
        // nothing is loaded again.
        window->contentItem()->childItems().first()->setProperty("toolCalls", forms());
        EXPECT_EQ(statusName(), rawValue(status));
        EXPECT_EQ(spinning(), spins) << rawValue(status).toStdString();
    }
}

} // namespace
