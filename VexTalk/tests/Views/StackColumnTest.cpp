// The stacking column: each visible child as wide as the column and as high as its implicit
// height, `spacing` apart, also after a child changes; an invisible or empty child takes no
// room; the column's implicit size follows.
#include "Views/QmlModule.h"
#include "Views/QuickItems.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <QVariant>

#include <memory>

namespace {

using namespace Qt::StringLiterals;

// The constructor builds one column from inline QML, and each test starts by asserting that it
// exists. Tests change the items directly and then compare their geometry.
class StackColumnTest : public ::testing::Test {
protected:
    StackColumnTest()
    {
        // Must precede setData(), which resolves the `import VexTalk` line.
        addVexTalkImportPath(engine);
        QQmlComponent component(&engine);
        // Each child stands for one rule: "explicit" sets a height of 30 that must give way to its
        // implicit 12, "empty" has no implicit size, and "hidden" would take 50 if it were shown.
        component.setData(R"(
            import QtQuick
            import VexTalk
            StackColumn {
                width: 200
                spacing: 4
                Rectangle { objectName: "box"; implicitHeight: 10 }
                Rectangle { objectName: "explicit"; height: 30; implicitHeight: 12 }
                Item { objectName: "empty" }
                Rectangle { objectName: "hidden"; implicitHeight: 50; visible: false }
                TextEdit { objectName: "text"; wrapMode: TextEdit.Wrap; text: "short" }
                Text { objectName: "label"; wrapMode: Text.Wrap; text: "a label" }
            }
        )", QUrl());
        // The caller owns what create() returns. The cast gives null if creation failed or the
        // root is not an item.
        column.reset(qobject_cast<QQuickItem *>(component.create()));
        // An ASSERT cannot be used in a constructor, so this only reports the QML errors; the
        // tests check the pointer again.
        EXPECT_TRUE(column) << component.errorString().toStdString();
    }

    [[nodiscard]] QQuickItem *child(const QString &name) const { return findNamed(column.get(), name); }

    // Every visible child with room, top to bottom: each at the column's width, as high as its
    // implicit height, right below the one before it; the column as high as the stack.
    void expectStacked(qreal width = 200) const
    {
        // "box" is at 0 with height 10, "explicit" at 10 + 4 = 14 with height 12, and "text" at 14
        // + 12 + 4 = 30. Had "empty" cost a gap, "text" would be at 34.
        qreal y = 0;
        bool first = true;
        for (const QString &name : {u"box"_s, u"explicit"_s, u"text"_s, u"label"_s}) {
            SCOPED_TRACE(name.toStdString());
            QQuickItem *item = child(name);
            ASSERT_TRUE(item);
            // The gap goes between children only, so the sum ends without one after the last
            // child.
            if (!first)
                y += 4;
            first = false;
            EXPECT_DOUBLE_EQ(item->y(), y);
            EXPECT_DOUBLE_EQ(item->width(), width);
            EXPECT_DOUBLE_EQ(item->height(), item->implicitHeight());
            y += item->height();
        }
        EXPECT_DOUBLE_EQ(column->implicitHeight(), y);
    }

    // Declared before the column, so the column is destroyed while its engine still exists.
    QQmlEngine engine;
    std::unique_ptr<QQuickItem> column;
};

TEST_F(StackColumnTest, StacksTheVisibleChildrenWithRoomAtTheirImplicitHeights)
{
    ASSERT_TRUE(column);
    expectStacked();
    EXPECT_DOUBLE_EQ(child(u"explicit"_s)->height(), 12);
}

TEST_F(StackColumnTest, FollowsChildrenThatChange)
{
    ASSERT_TRUE(column);
    const QString longText = u"a text long enough to wrap onto several lines in a column only two hundred wide"_s;
    struct Change {
        const char *what;
        QString child;
        const char *property;
        QVariant value;
    };
    // The changes add up on one column. "hidden" comes last, because expectStacked() does not know
    // of it and would fail in any later step.
    const Change changes[] = {
        {"a text grows and wraps", u"text"_s, "text", longText},
        {"a label grows and wraps", u"label"_s, "text", longText},
        {"a text shrinks again", u"text"_s, "text", u"x"_s},
        {"a box's implicit height changes", u"box"_s, "implicitHeight", 25},
        {"a hidden child shows", u"hidden"_s, "visible", true},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.what);
        QQuickItem *item = child(change.child);
        ASSERT_TRUE(item);
        const qreal before = item->height();
        const qreal stackBefore = column->implicitHeight();
        // No event loop is run between the change and the checks.
        item->setProperty(change.property, change.value);
        // True only for the two growing texts; the other values differ from it.
        if (change.value == longText)
            EXPECT_GT(item->height(), before);
        // The shown child adds its implicit height of 50 and one gap of 4.
        if (change.child == u"hidden")
            EXPECT_DOUBLE_EQ(column->implicitHeight(), stackBefore + 4 + 50);
        else
            expectStacked();
    }
}

TEST_F(StackColumnTest, NarrowingWrapsTheTextsAgain)
{
    ASSERT_TRUE(column);
    QQuickItem *text = child(u"text"_s);
    text->setProperty("text", u"a text long enough to wrap onto several lines"_s);
    // Measured at the width of 200; at 80 the same text needs more lines.
    const qreal wide = text->height();
    column->setWidth(80);
    EXPECT_GT(text->height(), wide);
    expectStacked(80);
}

} // namespace
