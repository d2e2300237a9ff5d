// The composer's file chip and toolbar button on their own, under the offscreen platform.
#include "Utilities/Formatters.h"
#include "Views/PreviewRegistry.h"
#include "Views/PreviewRenderer.h"
#include "Views/QmlModule.h"

#include "Views/QuickItems.h"

#include <QAccessible>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Loads the chip and the button one at a time in a small window and drives them as a user would,
// by clicking, by reading the texts shown and by reading accessible names. A map made here stands
// for one attached file, and its id, name and path all derive from the same file name, so a test
// can foretell them. The fixture opens a view and finds items in it by object name, and a signal
// spy records what a click makes the view emit.
QVariantMap attachment(const QString &name, qint64 size)
{
    return {{QStringLiteral("id"), QStringLiteral("ID-") + name}, {QStringLiteral("name"), name},
            {QStringLiteral("path"), QStringLiteral("/home/maria/") + name}, {QStringLiteral("size"), size},
            {QStringLiteral("mimeType"), QStringLiteral("text/plain")}, {QStringLiteral("iconName"), QStringLiteral("doc.text")}};
}

class ComposerPiecesTest : public testing::Test {
protected:
    // Replaces the window of any earlier call, which destroys its items, so pointers taken before
    // a second call must not be used after it. Returns null when creation fails or the content
    // item has no child.
    QQuickItem *open(const QString &file, const QVariantMap &properties)
    {
        addVexTalkImportPath(m_engine);
        QStringList errors;
        m_window = PreviewRenderer::create(m_engine, QUrl(QLatin1String(PreviewRegistry::kModuleUrl) + file), properties,
                                           QSize(400, 60), &errors);
        EXPECT_TRUE(m_window) << errors.join(u'\n').toStdString();
        if (!m_window)
            return nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        return m_window->contentItem()->childItems().value(0);
    }

    QQuickItem *named(const QString &objectName)
    {
        return findNamed(m_window->contentItem(), objectName);
    }

    void click(QQuickItem *item)
    {
        clickItem(*m_window, item);
    }

    // Declared before the window so that it is destroyed after it: the items in the window still
    // need their engine while they go.
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

TEST_F(ComposerPiecesTest, AChipShowsTheFormattedSizeOfItsFile)
{
    for (const qint64 size : {qint64(0), qint64(1), qint64(999), qint64(2345), qint64(1'500'000), qint64(5'000'000'000)}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(open(QStringLiteral("Views/FileChip.qml"), {{QStringLiteral("file"), attachment(QStringLiteral("notes.txt"), size)}}));
        ASSERT_TRUE(named(QStringLiteral("fileSize")));
        EXPECT_EQ(named(QStringLiteral("fileSize"))->property("text").toString(), formatByteCount(size));
        EXPECT_EQ(named(QStringLiteral("fileName"))->property("text").toString(), QStringLiteral("notes.txt"));
    }
}

TEST_F(ComposerPiecesTest, TheRemoveButtonNamesTheFileAndAsksToRemoveIt)
{
    QQuickItem *chip = open(QStringLiteral("Views/FileChip.qml"), {{QStringLiteral("file"), attachment(QStringLiteral("notes.txt"), 10)}});
    ASSERT_TRUE(chip);
    QSignalSpy removals(chip, SIGNAL(removeRequested(QString)));
    QQuickItem *remove = findItem(chip, [](QQuickItem *item) {
        return item->inherits("QQuickAbstractButton") && accessibleName(item) == QStringLiteral("Remove notes.txt");
    });
    ASSERT_TRUE(remove);
    click(remove);
    ASSERT_EQ(removals.count(), 1);
    // The signal carries the id, not the name shown on the button; the two differ by the "ID-"
    // prefix.
    EXPECT_EQ(removals[0][0].toString(), QStringLiteral("ID-notes.txt"));
}

TEST_F(ComposerPiecesTest, ALongNameStaysOnOneLineCutInTheMiddle)
{
    const QString name = QStringLiteral("quarterly-report-final-revised-for-the-board-meeting.pdf");
    ASSERT_TRUE(open(QStringLiteral("Views/FileChip.qml"), {{QStringLiteral("file"), attachment(name, 10)}}));
    QQuickItem *label = named(QStringLiteral("fileName"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->property("text").toString(), name);
    // The text property keeps the full name even when the label is cut, so only this flag tells
    // that something was left out.
    EXPECT_TRUE(label->property("truncated").toBool());
    EXPECT_EQ(label->property("elide").toInt(), int(Qt::ElideMiddle));
    EXPECT_EQ(label->property("lineCount").toInt(), 1);
    EXPECT_LE(label->width(), 180);
}

TEST_F(ComposerPiecesTest, AToolbarButtonIsNamedByItsHelpAndClicks)
{
    QQuickItem *button = open(QStringLiteral("Views/ToolbarButton.qml"),
                              {{QStringLiteral("symbol"), QStringLiteral("crop")},
                               {QStringLiteral("help"), QStringLiteral("Screenshot (Ctrl+Shift+S)")}});
    ASSERT_TRUE(button);
    QSignalSpy clicks(button, SIGNAL(clicked()));
    EXPECT_EQ(accessibleName(button), QStringLiteral("Screenshot (Ctrl+Shift+S)"));
    // The tooltip is an attached property, so it is read by evaluating a QML expression in the
    // button's own context.
    QQmlExpression toolTip(qmlContext(button), button, QStringLiteral("ToolTip.text"));
    EXPECT_EQ(toolTip.evaluate().toString(), QStringLiteral("Screenshot (Ctrl+Shift+S)"));
    click(button);
    EXPECT_EQ(clicks.count(), 1);
}

} // namespace
