// The message renderer's views loaded headless: the copy button and its resets, the header
// without a tag, a long code line, rich text that loads nothing, links that open on a click
// only and only for the web and mail.
#include "ViewModels/CodeCopyController.h"
#include "ViewModels/MarkdownContentModel.h"
#include "Views/PreviewRegistry.h"
#include "Views/PreviewRenderer.h"
#include "Views/QmlModule.h"
#include "Views/QuickItems.h"
#include "fakes/RecordingUrlOpener.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace Qt::StringLiterals;

// The link opener is set for the whole model class, not for one view, so each test installs its
// own recorder and takes it out again. Each test calls show() once and then looks into the window.
class MarkdownContentViewTest : public ::testing::Test {
protected:
    MarkdownContentViewTest() { MarkdownContentModel::setLinkOpener(&opener); }
    // This body runs before the members are destroyed, so the class stops pointing at the recorder
    // while the recorder still exists.
    ~MarkdownContentViewTest() override { MarkdownContentModel::setLinkOpener(nullptr); }

    // The view over `content`, finished, in a 600 × 500 window.
    QQuickWindow &show(const QString &content)
    {
        addVexTalkImportPath(engine);
        QStringList errors;
        window = PreviewRenderer::create(
            engine, QUrl(QLatin1String(PreviewRegistry::kModuleUrl) + u"Views/Previews/MarkdownContentViewPreview.qml"_s),
            {{u"content"_s, content}}, QSize(600, 500), &errors);
        EXPECT_TRUE(window) << errors.join(u'\n').toStdString();
        return *window;
    }

    // The visible text item whose accessible name is `name`.
    QQuickItem *textNamed(const QString &name)
    {
        // Matches by class name because Qt's text edit class is not in its public headers;
        // inherits also accepts types that QML derives from it. Hidden items are passed over, so
        // null means absent or not visible.
        return findItem(window->contentItem(), [&](QQuickItem *item) {
            return item->isVisible() && item->inherits("QQuickTextEdit") && accessibleName(item) == name;
        });
    }

    // Members are destroyed from the last to the first, so the window goes before the engine that
    // made its items.
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    RecordingUrlOpener opener;
};

TEST_F(MarkdownContentViewTest, CopyButtonCopiesTheCodeAndEveryClickResetsOnItsOwn)
{
    QQuickWindow &shown = show(u"Try:\n```py\n  print(1)\n  print(2)\n```"_s);
    ASSERT_TRUE(window);
    // A known text goes in first, so that the copy cannot pass on something an earlier test left
    // behind.
    QGuiApplication::clipboard()->setText(u"before"_s);
    QQuickItem *button = findButton(shown, u"Copy code"_s);
    ASSERT_TRUE(button);
    auto *controller = button->findChild<CodeCopyController *>();
    ASSERT_TRUE(controller);
    QSignalSpy resets(controller, &CodeCopyController::resetElapsed);

    clickItem(shown, button);
    // The code is trimmed as a whole and not line by line: the first line loses its two leading
    // spaces and the last its line end, while the second line keeps its indent.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"print(1)\n  print(2)"_s);
    EXPECT_TRUE(controller->copied());
    EXPECT_TRUE(PreviewRenderer::visibleTexts(shown).contains(u"Copied"_s));
    clickItem(shown, button);
    EXPECT_TRUE(controller->copied());

    // The first click's reset ends the confirmation; the second one's finds it ended.
    ASSERT_TRUE(resets.wait(10000));
    EXPECT_FALSE(controller->copied());
    EXPECT_FALSE(PreviewRenderer::visibleTexts(shown).contains(u"Copied"_s));
    // The second reset may already have come during the first wait. Waiting for one more would
    // then time out, so the count is looked at first.
    ASSERT_TRUE(resets.count() >= 2 || resets.wait(10000));
    EXPECT_FALSE(controller->copied());
}

TEST_F(MarkdownContentViewTest, BlockWithoutTagHasNoLabelAndNoHeaderFill)
{
    QQuickWindow &shown = show(u"```\nmake test\n```\n```rust\nfn main() {}\n```"_s);
    ASSERT_TRUE(window);
    const QStringList texts = PreviewRenderer::visibleTexts(shown);
    EXPECT_TRUE(texts.contains(u"rust"_s));
    QList<QQuickItem *> blocks;
    // The callback returns false for each item, so the search never stops early and serves as a
    // walk over the whole tree. A code block is known by having both properties, since a property
    // that does not exist reads as invalid.
    findItem(shown.contentItem(), [&](QQuickItem *item) {
        if (item->property("hasLanguage").isValid() && item->property("codeText").isValid())
            blocks.append(item);
        return false;
    });
    ASSERT_EQ(blocks.size(), 2);
    // A header fill is a visible rectangle two levels below the block, at its top edge, whose
    // colour differs from that of the block's first child. A change of nesting in the view
    // therefore needs a change here.
    const auto filledHeader = [](QQuickItem *block) {
        return findItem(block, [&](QQuickItem *item) {
            return item->isVisible() && item->inherits("QQuickRectangle") && item->parentItem() &&
                   item->parentItem()->parentItem() == block && item->y() == 0 &&
                   item->property("color").value<QColor>() != block->childItems().first()->property("color").value<QColor>();
        });
    };
    EXPECT_FALSE(blocks[0]->property("hasLanguage").toBool());
    EXPECT_FALSE(filledHeader(blocks[0]));
    EXPECT_TRUE(filledHeader(blocks[1]));
    const auto labelOf = [](QQuickItem *block) {
        return findItem(block, [](QQuickItem *item) { return item->isVisible() && item->inherits("QQuickText") &&
                                                             item->property("font").value<QFont>().family() == u"DejaVu Sans Mono"_s; });
    };
    EXPECT_FALSE(labelOf(blocks[0]));
    EXPECT_TRUE(labelOf(blocks[1]));
}

TEST_F(MarkdownContentViewTest, LongCodeLineScrollsSidewaysWithoutWrapping)
{
    // The line has 9 + 100 × 3 + 2 = 311 characters, far more than fit into a window 600 wide.
    const QString line = u"let x = ["_s + QString(u"1, "_s).repeated(100) + u"];"_s;
    QQuickWindow &shown = show(u"```js\n"_s + line + u"\nlet y = 2;\n```"_s);
    ASSERT_TRUE(window);
    QQuickItem *area = findNamed(shown, u"codeArea"_s);
    QQuickItem *code = findNamed(shown, u"codeText"_s);
    ASSERT_TRUE(area && code);
    // The scrolling area itself must end within the window; only its content may be wider.
    EXPECT_LE(area->mapToScene(QPointF(area->width(), 0)).x(), shown.width());
    EXPECT_GT(area->property("contentWidth").toReal(), area->width() * 2);
    EXPECT_TRUE(area->property("interactive").toBool());
    // lineCount counts wrapped lines too, so 2 for two source lines shows that the long one was
    // not broken.
    EXPECT_EQ(code->property("lineCount").toInt(), 2);
    area->setProperty("contentX", 400.0);
    EXPECT_EQ(area->property("contentX").toReal(), 400.0);
}

TEST_F(MarkdownContentViewTest, MarkupInTheMessageLoadsNothing)
{
    QQuickWindow &shown = show(u"Look: <img src=file:///x> and <b>bold?</b>\n\n![pic](file:///y.png)"_s);
    ASSERT_TRUE(window);
    QQuickItem *line = textNamed(u"Look: <img src=file:///x> and <b>bold?</b>"_s);
    ASSERT_TRUE(line);
    for (QQuickItem *item : {line, textNamed(u"pic"_s)}) {
        ASSERT_TRUE(item);
        QTextDocument *document = item->property("textDocument").value<QQuickTextDocument *>()->textDocument();
        // An image in a text document is a fragment with an image format and stands in the plain
        // text as the object replacement character, so both traces are looked for. The Markdown
        // image is expected to leave just its alternative text.
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
                EXPECT_FALSE(fragment.fragment().charFormat().isImageFormat());
        EXPECT_FALSE(document->toPlainText().contains(QChar::ObjectReplacementCharacter));
    }
    // Had the tags been read as markup they would be missing from the plain text, so equality with
    // the source shows that they are displayed as typed.
    EXPECT_EQ(line->property("textDocument").value<QQuickTextDocument *>()->textDocument()->toPlainText(),
              u"Look: <img src=file:///x> and <b>bold?</b>"_s);
}

TEST_F(MarkdownContentViewTest, LinksOpenOnAClickOnlyForTheWebAndMail)
{
    QQuickWindow &shown = show(u"- [docs](https://example.org/docs)\n- [notes](file:///home/u/notes.txt)\n"
                               "- [x](javascript:alert(1))\n- [mail](mailto:me@example.org)"_s);
    ASSERT_TRUE(window);
    EXPECT_TRUE(opener.opened.isEmpty());
    // The two refused links are clicked first. The list below must then hold exactly the web and
    // the mail address in click order, so a refused link that opened would show up as an extra
    // entry.
    for (const QString &name : {u"notes"_s, u"x"_s, u"docs"_s, u"mail"_s}) {
        QQuickItem *text = textNamed(name);
        ASSERT_TRUE(text) << name.toStdString();
        const qreal start = text->property("leftPadding").toReal();
        // The click goes 4 units past the left padding, onto the start of the link, because the
        // item can be wider than its text and its middle may be empty.
        QTest::mouseClick(&shown, Qt::LeftButton, {}, text->mapToScene(QPointF(start + 4, text->height() / 2)).toPoint());
    }
    EXPECT_EQ(opener.opened, (QList<QUrl>{QUrl(u"https://example.org/docs"_s), QUrl(u"mailto:me@example.org"_s)}));
}

TEST_F(MarkdownContentViewTest, SpacesStayAndNumbersAlign)
{
    QQuickWindow &shown = show(u"a  b   c\n9. nine\n10. ten"_s);
    ASSERT_TRUE(window);
    QQuickItem *spaced = textNamed(u"a  b   c"_s);
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->property("textDocument").value<QQuickTextDocument *>()->textDocument()->toPlainText(), u"a  b   c"_s);
    QQuickItem *nine = textNamed(u"nine"_s);
    QQuickItem *ten = textNamed(u"ten"_s);
    ASSERT_TRUE(nine && ten);
    // 9. and 10. differ in width, so equal left edges show that the text does not start right
    // behind its own number.
    EXPECT_EQ(nine->mapToScene(QPointF()).x(), ten->mapToScene(QPointF()).x());
}

} // namespace
