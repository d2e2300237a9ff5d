// The confirmation sheet under the offscreen platform: clicks, keys, closing, the settings
// change of "Don't ask again", and its layout at any size and text length.
#include "Models/JsonCoding.h"
#include "Platform/DefaultsStore.h"
#include "Platform/Logger.h"
#include "Services/AgentSettings.h"
#include "Utilities/TextUtilities.h"
#include "ViewModels/ToolConfirmationPresenter.h"
#include "Views/PreviewRegistry.h"
#include "Views/PreviewRenderer.h"
#include "Views/QmlModule.h"
#include "QuickItems.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The log label that Qt's own messages are captured under.
const QString kQtLabel = QStringLiteral("com.morlenco.vextalk.Qt");

// Builds the shape the sheet takes as `toolCall`: the tool's name and a nested map of arguments,
// which may be empty.
QVariantMap callMap(const QString &tool, const QVariantMap &arguments)
{
    return {{QStringLiteral("toolName"), tool}, {QStringLiteral("arguments"), arguments}};
}

QVariantMap fileRead()
{
    return callMap(QStringLiteral("filesystem"), {{QStringLiteral("action"), QStringLiteral("read")},
                                                  {QStringLiteral("path"), QStringLiteral("/tmp/notes.md")}});
}

// The stored confirmation map, as JSON, read from the defaults file itself.
Json storedConfirmations()
{
    // A second store opened on the same file sees what has been written, not what the shared store
    // holds in memory.
    const DefaultsStore reread(DefaultsStore::shared().filePath());
    const auto data = reread.dataValue(QStringLiteral("agent_tool_confirmations"));
    // Without a stored entry the result is a default Json, so two results can be compared in any
    // case.
    return data ? parseJson(*data) : Json();
}

// Each test opens a sheet with open(), acts on it through clicks or keys, and reads the outcome
// from the two signal spies and the stored settings.
class ToolConfirmationSheetTest : public ::testing::Test {
protected:
    // May be called repeatedly in one test. Assigning the new window destroys the old one with its
    // sheet while the old spies are still in place, so a late denial from the old sheet is not
    // counted for the new one.
    void open(const QVariantMap &toolCall, QSize size = QSize(640, 620))
    {
        addVexTalkImportPath(m_engine);
        QStringList errors;
        m_window = PreviewRenderer::create(m_engine, QUrl(QLatin1String(PreviewRegistry::kModuleUrl) +
                                                          QStringLiteral("Views/ToolConfirmationSheet.qml")),
                                           {{QStringLiteral("toolCall"), toolCall}}, size, &errors);
        ASSERT_TRUE(m_window) << errors.join(u'\n').toStdString();
        m_sheet = m_window->contentItem()->childItems().value(0);
        ASSERT_TRUE(m_sheet);
        // The string form of SIGNAL is needed because a QQuickItem pointer offers no C++ member
        // for these signals. The spies are attached before any input is sent, and each starts at
        // zero.
        m_confirm = std::make_unique<QSignalSpy>(m_sheet, SIGNAL(confirm()));
        m_deny = std::make_unique<QSignalSpy>(m_sheet, SIGNAL(deny()));
        m_window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    }

    void click(const QString &text)
    {
        // The base class covers the push buttons as well as the check box, so one helper clicks
        // all of them by their exact text.
        QQuickItem *control = findItem(m_window->contentItem(), [&](QQuickItem *item) {
            return item->inherits("QQuickAbstractButton") && item->property("text").toString() == text;
        });
        ASSERT_TRUE(control) << text.toStdString();
        const QPointF centre = control->mapToScene(QPointF(control->width() / 2, control->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centre.toPoint());
    }

    // Runs pending events once, for work that the sheet puts off until after its signal.
    void settle() { QCoreApplication::processEvents(); }

    LogCapture m_capture;
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    // Belongs to the window's item tree and is not owned here; it dangles once the window is
    // replaced or reset.
    QQuickItem *m_sheet = nullptr;
    std::unique_ptr<QSignalSpy> m_confirm;
    std::unique_ptr<QSignalSpy> m_deny;
};

TEST_F(ToolConfirmationSheetTest, AllowWithTheBoxTickedConfirmsFirstThenStopsAsking)
{
    // Going through another level first makes the second call a real change, whatever level was
    // set before.
    AgentSettings::shared().setConfirmationLevel(ToolConfirmationLevel::always, QStringLiteral("filesystem"));
    AgentSettings::shared().setConfirmationLevel(ToolConfirmationLevel::onWrite, QStringLiteral("filesystem"));
    open(fileRead());
    auto *presenter = m_sheet->findChild<ToolConfirmationPresenter *>();
    ASSERT_TRUE(presenter);
    // Empty until the signal arrives, which tells "never confirmed" apart from "confirmed with
    // nothing stored".
    std::optional<Json> storedAtConfirm;
    // Reads the file while the signal is being delivered, so it captures what was stored at
    // exactly that moment.
    QObject::connect(presenter, &ToolConfirmationPresenter::confirmed, presenter,
                     [&] { storedAtConfirm = storedConfirmations(); });
    click(QStringLiteral("Don't ask again for this tool"));
    EXPECT_TRUE(presenter->dontAskAgain());
    click(QStringLiteral("Allow"));
    EXPECT_EQ(m_confirm->count(), 1);
    ASSERT_TRUE(storedAtConfirm);
    // At the confirmation the old level is still stored; "Never" follows only afterwards. This
    // pins the order that the test is named for.
    EXPECT_EQ((*storedAtConfirm)["filesystem"], "On Write/Delete");
    settle();
    EXPECT_EQ(storedConfirmations()["filesystem"], "Never");
    // A delete would ask under the former level, so a false here shows that the live settings
    // changed too, not just the file.
    EXPECT_FALSE(AgentSettings::shared().requiresConfirmation(QStringLiteral("filesystem"), QStringLiteral("delete")));
    EXPECT_EQ(m_deny->count(), 0);
    EXPECT_TRUE(m_capture.records(kQtLabel, LogLevel::Warning).isEmpty());
}

TEST_F(ToolConfirmationSheetTest, DenyIgnoresTheBox)
{
    AgentSettings::shared().setConfirmationLevel(ToolConfirmationLevel::always, QStringLiteral("shell"));
    // The whole map is kept, so the comparison at the end also notices a change to another tool's
    // entry.
    const Json before = storedConfirmations();
    open(callMap(QStringLiteral("shell"), {{QStringLiteral("command"), QStringLiteral("ls")}}));
    click(QStringLiteral("Don't ask again for this tool"));
    click(QStringLiteral("Deny"));
    settle();
    EXPECT_EQ(m_deny->count(), 1);
    EXPECT_EQ(m_confirm->count(), 0);
    EXPECT_EQ(storedConfirmations(), before);
}

TEST_F(ToolConfirmationSheetTest, KeysAllowOrDenyAndReturnAloneDoesNothing)
{
    struct Case {
        const char *name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int confirms;
        int denies;
    };
    // Return and Enter alone give no answer, although Deny has the focus. Allowing takes
    // Ctrl+Return, while Escape denies with or without Ctrl.
    const Case cases[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier, 0, 0},
        {"Enter", Qt::Key_Enter, Qt::NoModifier, 0, 0},
        {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, 1, 0},
        {"Ctrl+Escape", Qt::Key_Escape, Qt::ControlModifier, 0, 1},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new sheet for each key, so that an answer to one case cannot affect the counts of the
        // next.
        open(fileRead());
        QTest::keyClick(m_window.get(), c.key, c.modifiers);
        settle();
        EXPECT_EQ(m_confirm->count(), c.confirms);
        EXPECT_EQ(m_deny->count(), c.denies);
    }
}

TEST_F(ToolConfirmationSheetTest, TheSheetOpensWithFocusOnDeny)
{
    open(fileRead());
    QQuickItem *focused = m_window->activeFocusItem();
    ASSERT_TRUE(focused);
    // With the focus here, a stray press of the space bar denies rather than allows.
    EXPECT_EQ(focused->property("text").toString(), QStringLiteral("Deny"));
}

TEST_F(ToolConfirmationSheetTest, ClosingTheWindowOrDestroyingTheSheetDenies)
{
    open(fileRead());
    // Closing hides the window but does not destroy it, so the sheet and its spies are still there
    // to be read.
    m_window->close();
    settle();
    EXPECT_EQ(m_deny->count(), 1);

    open(fileRead());
    // The spy is an object of its own and stays readable after its sender is gone.
    QSignalSpy *deny = m_deny.get();
    // No settle() follows: the denial must go out during the deletion itself. The item leaves its
    // parent as it is destroyed, so the window does not delete it again.
    delete m_sheet;
    EXPECT_EQ(deny->count(), 1);
    EXPECT_EQ(m_confirm->count(), 0);

    // After an answer, going away adds nothing.
    open(fileRead());
    click(QStringLiteral("Allow"));
    m_window.reset();
    EXPECT_EQ(m_confirm->count(), 1);
    EXPECT_EQ(m_deny->count(), 0);
}

TEST_F(ToolConfirmationSheetTest, ALongCommandIsShownWhole)
{
    QString command;
    // Whole lines are added until there are at least 3000 characters, then the text is cut to
    // exactly 3000 and may end in the middle of a line.
    for (int line = 0; command.size() < 3000; ++line)
        command += QStringLiteral("find ./service-%1 -name '*.log' -mtime +7 -delete\n").arg(line);
    command.truncate(3000);
    open(callMap(QStringLiteral("shell"), {{QStringLiteral("command"), command}}), QSize(640, 400));
    const QStringList texts = PreviewRenderer::visibleTexts(*m_window);
    // An exact match with the full string, so a shortened or split command would fail.
    EXPECT_TRUE(texts.contains(command));
    EXPECT_TRUE(texts.contains(QStringLiteral("Shell commands can modify your system. Only allow if you trust this action.")));
    EXPECT_TRUE(texts.contains(QStringLiteral("command:")));
}

TEST_F(ToolConfirmationSheetTest, ACallWithoutArgumentsShowsOnlyTheToolRow)
{
    open(callMap(QStringLiteral("custom"), {}));
    const QStringList texts = PreviewRenderer::visibleTexts(*m_window);
    EXPECT_TRUE(texts.contains(QStringLiteral("custom")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Tool Requires Confirmation")));
    EXPECT_TRUE(texts.contains(QStringLiteral("The AI wants to execute the following action:")));
    EXPECT_FALSE(texts.contains(QStringLiteral("This tool may modify your system.")));
    // An argument's name is shown with a colon, as "command:" is in the test above. Apart from the
    // introduction, a text that ends in one would therefore be an argument row.
    for (const QString &text : texts)
        EXPECT_FALSE(text.endsWith(u':') && text != QStringLiteral("The AI wants to execute the following action:")) << text.toStdString();
}

// A script of `lines` lines of short tokens with hyphens, as an agent writes one.
QString findScript(int lines)
{
    // Two lines come before the loop, so findScript(12) has 14 lines. The script ends without a
    // line feed.
    QString script = QStringLiteral("set -e\ncd ~/Projects/atlas");
    for (int line = 1; line <= lines; ++line)
        script += QStringLiteral("\nfind ./services/service-%1 -name '*.log' -mtime +7 -print -delete").arg(line);
    return script;
}

// Where the lines of a wrapped text item break: the character positions that start a new line
// other than after a line feed.
QList<int> wrapPositions(QQuickItem &textItem)
{
    QList<int> breaks;
    const QString text = textItem.property("text").toString();
    // Negative means that no character has been measured yet, which also keeps at(at - 1) from
    // being read for the first one.
    qreal lastY = -1;
    for (int at = 0; at < text.size(); ++at) {
        QRectF rect;
        QMetaObject::invokeMethod(&textItem, "positionToRectangle", Q_RETURN_ARG(QRectF, rect), Q_ARG(int, at));
        // The vertical position grows only where a new line starts. If "ab cd\nef" wraps after "ab
        // ", it grows at 3 and at 6; the one at 6 follows a line feed and is left out, so the
        // result is 3 alone.
        if (lastY >= 0 && rect.y() > lastY && text.at(at - 1) != u'\n')
            breaks.append(at);
        lastY = rect.y();
    }
    return breaks;
}

TEST_F(ToolConfirmationSheetTest, TheDecisionStaysInViewAndOnlyTheArgumentsScroll)
{
    // `scrolls` depends on the size, so it is checked at 640 by 620 only; the other checks hold
    // for every combination.
    const struct {
        const char *name;
        QString command;
        bool scrolls;  // at the preview's size
    } commands[] = {
        {"one word", QStringLiteral("ls"), false},
        {"a 14-line script", findScript(12), true},
        {"3000 characters", findScript(40).left(3000), true},
        {"one token of 2000 characters", QString(2000, u'x'), true},
    };
    const QSize sizes[] = {QSize(1000, 600), QSize(640, 620), QSize(640, 400), QSize(500, 300)};
    for (const auto &command : commands) {
        for (const QSize size : sizes) {
            SCOPED_TRACE(std::string(command.name) + " at " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
            open(callMap(QStringLiteral("shell"), {{QStringLiteral("command"), command.command}}), size);
            settle();
            QQuickItem *scroller = findItem(m_window->contentItem(), [](QQuickItem *item) { return item->objectName() == u"argumentsScroller"; });
            ASSERT_TRUE(scroller);
            const QRectF window(QPointF(0, 0), QSizeF(size));
            // Mapped to the scene, so that it can be compared with the buttons and the window in
            // the same coordinates.
            const QRectF arguments = scroller->mapRectToScene(QRectF(0, 0, scroller->width(), scroller->height()));
            for (const QString &text : {QStringLiteral("Deny"), QStringLiteral("Allow"), QStringLiteral("Don't ask again for this tool")}) {
                QQuickItem *control = findItem(m_window->contentItem(), [&](QQuickItem *item) {
                    return item->inherits("QQuickAbstractButton") && item->property("text").toString() == text;
                });
                ASSERT_TRUE(control) << text.toStdString();
                const QRectF rect = control->mapRectToScene(QRectF(0, 0, control->width(), control->height()));
                EXPECT_TRUE(window.contains(rect)) << text.toStdString();
                EXPECT_FALSE(rect.intersects(arguments)) << text.toStdString();
                // A control squeezed to no height never intersects anything, so it would slip past
                // the overlap check.
                EXPECT_GT(rect.height(), 0);
            }
            EXPECT_GT(arguments.height(), 0);
            if (size == QSize(640, 620)) {
                // One pixel of tolerance, so that rounding does not count as scrolling.
                EXPECT_EQ(scroller->property("contentHeight").toReal() > scroller->height() + 1, command.scrolls);
            }
        }
    }
}

TEST_F(ToolConfirmationSheetTest, ValuesWrapAtWhiteSpaceOrInsideALongTokenNeverAtAHyphen)
{
    // The last value has no white space in its 540 characters, so it can only break inside the
    // token; the other two must never do that.
    const struct {
        const char *name;
        QString value;
        bool onlyAtWhiteSpace;
    } cases[] = {
        {"a script of short tokens", findScript(12), true},
        {"hyphenated words", QStringLiteral("--exclude-standard --ignore-missing --no-verify-signatures ").repeated(6), true},
        {"one long token", QStringLiteral("a-b/c.d_e").repeated(60), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        open(callMap(QStringLiteral("shell"), {{QStringLiteral("command"), c.value}}), QSize(640, 620));
        settle();
        QQuickItem *value = findItem(m_window->contentItem(), [](QQuickItem *item) { return item->objectName() == u"argumentValue"; });
        ASSERT_TRUE(value);
        const QString shown = value->property("text").toString();
        const QList<int> breaks = wrapPositions(*value);
        // Without a single wrap the loop below would check nothing.
        EXPECT_FALSE(breaks.isEmpty());
        for (const int at : breaks) {
            // The shown text can contain invisible word joiners. They are removed so that the last
            // character is the real one before the break.
            const QString before = withoutWordJoiners(shown.left(at));
            if (c.onlyAtWhiteSpace) {
                EXPECT_TRUE(before.back().isSpace()) << before.right(20).toStdString();
            }
        }
        // Half a pixel is allowed for rounding; beyond that, a line would stick out at the side.
        EXPECT_LE(value->property("contentWidth").toReal(), value->width() + 0.5);
    }
}

TEST_F(ToolConfirmationSheetTest, CopiedTextIsTheValueItself)
{
    // Contains many hyphens and several lines, so anything added for display would show up in the
    // comparison.
    const QString command = findScript(3);
    open(callMap(QStringLiteral("shell"), {{QStringLiteral("command"), command}}));
    QQuickItem *value = findItem(m_window->contentItem(), [](QQuickItem *item) { return item->objectName() == u"argumentValue"; });
    ASSERT_TRUE(value);
    QMetaObject::invokeMethod(value, "selectAll");
    QMetaObject::invokeMethod(value, "copy");
    settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), command);
    // Copied from somewhere else, a joiner stays.
    const QString other = QStringLiteral("a\u2060b");
    // The sheet is still open here, so this shows that it leaves clipboard text alone that did not
    // come from it.
    QGuiApplication::clipboard()->setText(other);
    settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), other);
}

} // namespace
