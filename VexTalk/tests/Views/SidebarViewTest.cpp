// The sidebar view under the offscreen platform over a real chat view model: rename by double
// click, clicks on the row being edited, the context menu and the delete confirmation, which
// buttons each row shows, plain-text titles, previews, lazy preview reads and a list that keeps
// its position while rows change.
#include "ViewModels/SidebarFixture.h"

#include "Platform/Logger.h"
#include "Views/PreviewRegistry.h"
#include "Views/PreviewRenderer.h"
#include "Views/QmlModule.h"
#include "Views/QuickItems.h"
#include "fakes/FakeServer.h"

#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace {

// Upper bound in milliseconds for the qWaitFor calls below. Each wait returns as soon as its
// condition holds, so only a failing wait takes this long.
constexpr int kWaitMs = 10000;

// A test calls show() first; it fills model, window and view, and the other helpers depend on
// them. The helpers look items up afresh on each call, because the list can build and drop rows
// between two calls.
class SidebarViewTest : public SidebarFixture {
protected:
    // Declared before the engine and the window, so it is already capturing while they are set up
    // and load QML.
    LogCapture capture;
    // Declared before the window, so it outlives the items that it created.
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    // Not owned: it is the first child of the window's content item and dangles once the window is
    // reset.
    QQuickItem *view = nullptr;

    void TearDown() override
    {
        // The window goes first, so warnings raised while the items are torn down are in the log
        // before it is read.
        window.reset();
        // A Qt warning fails the test even if its own checks passed. ADD_FAILURE does not return,
        // so all the captured warnings are listed.
        for (const LogRecord &record : capture.records(kQtLabel, LogLevel::Warning))
            ADD_FAILURE() << record.text.toStdString();
    }

    // Returns void because the ASSERT macros need that; such a failure leaves show() only and not
    // the calling test.
    void show(const ChatRecords &records, QSize size = QSize(260, 700))
    {
        // Has to run before the window is created, since `model` is handed to the view as an
        // initial property.
        start(records);
        // The import path must be on the engine before it loads the QML.
        addVexTalkImportPath(engine);
        QStringList errors;
        window = PreviewRenderer::create(engine, QUrl(QLatin1String(PreviewRegistry::kModuleUrl) + u"Views/Sidebar.qml"_s),
                                         {{u"viewModel"_s, QVariant::fromValue(model.get())}}, size, &errors);
        ASSERT_TRUE(window) << errors.join(u'\n').toStdString();
        // value(0) gives null for an empty list, so a window without a root item fails the next
        // check instead of reading out of range.
        view = window->contentItem()->childItems().value(0);
        ASSERT_TRUE(view);
        // The tests send key clicks and check active focus, and both need the window to be exposed
        // and active first.
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Dereferences the view's `model` property without a check, so it may be called only after
    // show() has succeeded.
    [[nodiscard]] SidebarModel &sidebar() const { return *view->property("model").value<SidebarModel *>(); }
    [[nodiscard]] QQuickItem *list() const { return findNamed(view, u"threadList"_s); }
    // The built row of a thread, or null.
    [[nodiscard]] QQuickItem *row(const QString &threadId) const
    {
        // A list view parents its rows to its inner content item, not to itself. Only rows in or
        // near the visible part exist there, so tests with long lists wait until this returns an
        // item. Children without a `threadId` yield an empty string and match no real id.
        for (QQuickItem *item : list()->property("contentItem").value<QQuickItem *>()->childItems()) {
            if (item->property("threadId").toString() == threadId)
                return item;
        }
        return nullptr;
    }
    [[nodiscard]] QStringList texts() const { return PreviewRenderer::visibleTexts(*window); }
    // The visible items of a row named `name`.
    [[nodiscard]] QQuickItem *visibleIn(QQuickItem *root, const QString &name) const
    {
        // isVisible() also takes the ancestors into account, so an item inside a hidden parent is
        // not found.
        return findItem(root, [&](QQuickItem *item) { return item->isVisible() && item->objectName() == name; });
    }
    [[nodiscard]] QPoint centreOf(QQuickItem *item) const
    {
        // QTest expects window coordinates, which the scene coordinates are. An item 260 by 50
        // whose top left corner lies at (0, 100) gives (130, 125).
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    [[nodiscard]] QQuickItem *menuItem(const QString &text) const
    {
        // Searches from the window's content item, because an open menu is not a child of the row.
        // The class is matched by name since its header is private to Qt, and the visibility test
        // leaves out items of a closed menu.
        return findItem(window->contentItem(), [&](QQuickItem *item) {
            return item->isVisible() && item->inherits("QQuickMenuItem") && item->property("text").toString() == text;
        });
    }
    // Finds the message text inside the dialog, not the dialog itself; null serves as the sign
    // that the dialog is closed.
    [[nodiscard]] QQuickItem *dialog() const { return findNamed(*window, u"deleteDialogMessage"_s); }
    // Three threads; "t-retry" (the newest) is selected at the start.
    static ChatRecords threeThreads()
    {
        // Only "t-budget" has a category and a message. The message contains a line break, so its
        // preview also shows how breaks are flattened.
        return {.threads = {thread(u"t-retry"_s, u"Upload retry policy"_s, at("2025-03-12T10:00:00Z")),
                            thread(u"t-budget"_s, u"Budget review"_s, at("2025-03-12T09:00:00Z"), false, u"Work"_s),
                            thread(u"t-release"_s, u"Release checklist"_s, at("2025-03-11T09:00:00Z"))},
                .messages = {makeMessage(u"t-budget"_s, ChatMessage::MessageRole::user, u"Sum up the\nQ1 budget"_s,
                                         at("2025-03-12T08:00:00Z"))}};
    }
    void type(const QString &text) const
    {
        // toLatin1() turns a character outside Latin-1 into 0, so only Latin-1 text can be typed
        // this way. The keys go to whichever item has the focus.
        for (const QChar character : text)
            QTest::keyClick(window.get(), character.toLatin1());
    }
};

TEST_F(SidebarViewTest, ADoubleClickRenamesInlineAndReturnStoresTheTypedTitle)
{
    show(threeThreads());
    // The stored message has a line feed after "the"; the preview shows a space in its place.
    EXPECT_TRUE(texts().contains(u"Sum up the Q1 budget"_s));
    QQuickItem *budget = row(u"t-budget"_s);
    ASSERT_TRUE(budget);
    QTest::mouseDClick(window.get(), Qt::LeftButton, {}, centreOf(budget));
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleIn(view, u"renameField"_s); }, kWaitMs));
    QQuickItem *field = visibleIn(view, u"renameField"_s);
    EXPECT_EQ(field->property("text").toString(), u"Budget review");
    // Typing has to wait for the focus, otherwise the first keys would miss the field.
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasActiveFocus(); }, kWaitMs));
    // The whole title is selected, so the first typed character replaces it. Without the selection
    // the old title would remain part of the new one.
    EXPECT_EQ(field->property("selectedText").toString(), u"Budget review");

    type(u"Budget 2025"_s);
    QTest::keyClick(window.get(), Qt::Key_Return);
    // Read without a wait: the title must be in the database by the time the key click returns.
    EXPECT_EQ(sqlite(u"select title from chat_threads where id='t-budget'"_s), u"Budget 2025");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !visibleIn(view, u"renameField"_s); }, kWaitMs));
    EXPECT_TRUE(texts().contains(u"Budget 2025"_s));
}

TEST_F(SidebarViewTest, AClickOnTheRowBeingEditedSelectsNothing)
{
    show(threeThreads());
    ASSERT_EQ(model->currentThreadIdText(), u"t-retry");
    // Editing starts through the model, so the click below is the first mouse input that the view
    // gets.
    sidebar().startEditing(u"t-release"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row(u"t-release"_s) && visibleIn(row(u"t-release"_s), u"renameField"_s); }, kWaitMs));
    QQuickItem *edited = row(u"t-release"_s);
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, edited->mapToScene(QPointF(14, edited->height() / 2)).toPoint());
    // That nothing happens cannot be waited for, so pending events are run once before the
    // selection is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(model->currentThreadIdText(), u"t-retry");
    // Another row is selected by its click; the editing stays.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, centreOf(row(u"t-budget"_s)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->currentThreadIdText() == u"t-budget"_s; }, kWaitMs)) << qPrintable(model->currentThreadIdText());
    EXPECT_EQ(sidebar().editingThreadIdText(), u"t-release");
}

TEST_F(SidebarViewTest, TheContextMenuDeletesARowThatIsNotSelectedAfterTheConfirmation)
{
    show(threeThreads(), QSize(600, 700));
    QQuickItem *release = row(u"t-release"_s);
    ASSERT_TRUE(release);
    QTest::mouseClick(window.get(), Qt::RightButton, {}, centreOf(release));
    ASSERT_TRUE(QTest::qWaitFor([&] { return menuItem(u"Delete"_s); }, kWaitMs));
    EXPECT_TRUE(menuItem(u"Pin"_s));
    EXPECT_TRUE(menuItem(u"Rename"_s));
    EXPECT_TRUE(menuItem(u"Move to Category"_s));
    clickItem(*window, menuItem(u"Delete"_s));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog(); }, kWaitMs));
    // The question names the row that was clicked, not the selected "Upload retry policy".
    EXPECT_EQ(dialog()->property("text").toString(),
              u"Are you sure you want to delete \"Release checklist\"? This action cannot be undone.");
    EXPECT_TRUE(findNamed(*window, u"deleteDialogTitle"_s));
    QQuickItem *cancel = findButton(*window, u"Cancel"_s);
    ASSERT_TRUE(cancel);
    // Cancel must have the focus before the keys are sent. Otherwise the Return check could pass
    // merely because the dialog never received the key.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancel->hasActiveFocus(); }, kWaitMs));
    // Return does not delete; Escape cancels.
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_EQ(sqlite(u"select count(*) from chat_threads where id='t-release'"_s), u"1");
    QTest::keyClick(window.get(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog(); }, kWaitMs));
    // Checks the model as well as the view: a dialog that vanished while the model still asked
    // would be out of step.
    EXPECT_FALSE(sidebar().showingDeleteConfirmation());
    EXPECT_EQ(sqlite(u"select count(*) from chat_threads where id='t-release'"_s), u"1");

    QTest::mouseClick(window.get(), Qt::RightButton, {}, centreOf(row(u"t-release"_s)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return menuItem(u"Delete"_s); }, kWaitMs));
    clickItem(*window, menuItem(u"Delete"_s));
    // The menu item and the dialog's button share the text "Delete". Waiting for the dialog's
    // message too keeps the click from going out before the confirmation is up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return findButton(*window, u"Delete"_s) && dialog(); }, kWaitMs));
    clickItem(*window, findButton(*window, u"Delete"_s));
    EXPECT_EQ(sqlite(u"select count(*) from chat_threads where id='t-release'"_s), u"0");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog(); }, kWaitMs));
    EXPECT_FALSE(row(u"t-release"_s));
    // Deleting a row that is not selected leaves the selection where it was.
    EXPECT_EQ(model->currentThreadIdText(), u"t-retry");
}

TEST_F(SidebarViewTest, RemoveCategoryIsDisabledWithoutACategory)
{
    show(threeThreads(), QSize(600, 700));
    // "t-release" has no category to remove, while "t-budget" is in "Work".
    const struct {
        QString threadId;
        bool enabled;
    } cases[] = {{u"t-release"_s, false}, {u"t-budget"_s, true}};
    for (const auto &each : cases) {
        SCOPED_TRACE(each.threadId.toStdString());
        QTest::mouseClick(window.get(), Qt::RightButton, {}, centreOf(row(each.threadId)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return menuItem(u"Move to Category"_s); }, kWaitMs));
        clickItem(*window, menuItem(u"Move to Category"_s));
        ASSERT_TRUE(QTest::qWaitFor([&] { return menuItem(u"Remove Category"_s); }, kWaitMs));
        EXPECT_EQ(menuItem(u"Remove Category"_s)->isEnabled(), each.enabled);
        // Offered although none of the three threads is in this category.
        EXPECT_TRUE(menuItem(u"Research"_s));
        // One Escape for the submenu and one for the menu that opened it. The next round must
        // start with no menu open.
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTest::keyClick(window.get(), Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !menuItem(u"Move to Category"_s); }, kWaitMs));
    }
}

TEST_F(SidebarViewTest, TheDeleteAndAddButtonsShowOnlyOnTheSelectedRowAndNeverWhileItIsEdited)
{
    show(threeThreads());
    // Adds 0 or 1 for each of the three rows. A count of 1, together with the check that "t-retry"
    // has the button, proves that the other two rows have none.
    const auto count = [&](const QString &name) {
        int found = 0;
        for (const QString &id : {u"t-retry"_s, u"t-budget"_s, u"t-release"_s})
            found += visibleIn(row(id), name) != nullptr;
        return found;
    };
    // "t-retry" is selected and has no category: the add button and the trash button.
    EXPECT_TRUE(visibleIn(row(u"t-retry"_s), u"deleteButton"_s));
    EXPECT_TRUE(visibleIn(row(u"t-retry"_s), u"addCategoryButton"_s));
    EXPECT_EQ(count(u"deleteButton"_s), 1);
    EXPECT_EQ(count(u"addCategoryButton"_s), 1);
    EXPECT_EQ(accessibleName(visibleIn(row(u"t-retry"_s), u"deleteButton"_s)), u"Delete chat");
    EXPECT_EQ(accessibleName(visibleIn(row(u"t-retry"_s), u"addCategoryButton"_s)), u"Add to category");
    // The category capsule shows on rows with a category, selected or not.
    EXPECT_TRUE(visibleIn(row(u"t-budget"_s), u"categoryCapsule"_s));
    EXPECT_EQ(count(u"categoryCapsule"_s), 1);

    sidebar().startEditing(u"t-retry"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleIn(row(u"t-retry"_s), u"renameField"_s); }, kWaitMs));
    EXPECT_EQ(count(u"deleteButton"_s), 0);
    EXPECT_EQ(count(u"addCategoryButton"_s), 0);

    // The trash button asks for the selected row.
    sidebar().saveTitle(u"t-retry"_s);
    // Saving ends the editing, and the button has to be back before it can be clicked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleIn(row(u"t-retry"_s), u"deleteButton"_s); }, kWaitMs));
    clickItem(*window, visibleIn(row(u"t-retry"_s), u"deleteButton"_s));
    EXPECT_TRUE(sidebar().showingDeleteConfirmation());
    // Checked before it is dereferenced on the next line.
    ASSERT_TRUE(sidebar().threadToDelete());
    EXPECT_EQ(sidebar().threadToDelete()->id, u"t-retry");
}

TEST_F(SidebarViewTest, AMarkupTitleShowsLiterallyAndLoadsNothing)
{
    // Records each request it receives. Title and message point to different paths, /x and /y, so
    // a recorded request would tell which of the two was treated as markup.
    const FakeServer server;
    const QString title = u"<b>x</b><img src=\"%1\">"_s.arg(server.url(u"/x"_s).toString());
    show({.threads = {thread(u"t"_s, title)},
          .messages = {makeMessage(u"t"_s, ChatMessage::MessageRole::user, u"<i>y</i><img src=\"%1\">"_s.arg(server.url(u"/y"_s).toString()),
                                   at("2025-03-12T08:00:00Z"))}});
    const QStringList shown = texts();
    EXPECT_TRUE(shown.contains(title)) << shown.join(u" | "_s).toStdString();
    // Grabbing renders the window at once, and the event pass after it gives an image load the
    // chance to start.
    window->grabWindow();  // drawn once at least
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SidebarViewTest, OfTwoThousandThreadsOnlyTheBuiltRowsReadTheirPreviews)
{
    ChatRecords records;
    // Each thread is ten minutes older than the one before it: t0 is at 09:00, t1 at 08:50 and t6
    // at 08:00. The newest comes first, so t0 heads the list and is certain to be built.
    for (int i = 0; i < 2000; ++i) {
        records.threads.append(thread(u"t%1"_s.arg(i), u"Thread %1"_s.arg(i), at("2025-03-12T09:00:00Z").addSecs(-600 * i)));
        records.messages.append(makeMessage(u"t%1"_s.arg(i), ChatMessage::MessageRole::user, u"Question %1"_s.arg(i),
                                            at("2025-03-12T08:00:00Z").addSecs(-600 * i)));
    }
    show(records);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row(u"t0"_s); }, kWaitMs));
    EXPECT_TRUE(texts().contains(u"Question 0"_s));
    int built = 0;
    // Starts at the list's own height, so the minimum is defined before the first row is seen.
    double shortest = list()->height();
    for (QQuickItem *item : list()->property("contentItem").value<QQuickItem *>()->childItems()) {
        // Other children of the content item have no `threadId` property and are not counted as
        // rows.
        if (item->property("threadId").isValid()) {
            ++built;
            shortest = std::min(shortest, item->height());
        }
    }
    // A screenful plus the cache buffer above and below, in rows of the shortest height.
    const double reach = list()->height() + 2 * list()->property("cacheBuffer").toDouble();
    EXPECT_LE(sidebar().previewReads(), built);
    EXPECT_LE(built, int(reach / shortest) + 1);
    // A fixed limit besides the measured one: if a huge cache buffer made the list build all the
    // rows, the checks above could still pass.
    EXPECT_LT(sidebar().previewReads(), 200);
}

TEST_F(SidebarViewTest, TheListKeepsItsPositionAndAnOpenRenameFieldWhileARowChanges)
{
    ChatRecords records;
    // One minute apart with the newest first, so thread "t<i>" sits at index i.
    for (int i = 0; i < 1000; ++i)
        records.threads.append(thread(u"t%1"_s.arg(i), u"Thread %1"_s.arg(i), at("2025-03-12T09:00:00Z").addSecs(-60 * i)));
    show(records);
    // Mode 0 is ListView.Beginning, which puts row 495 at the top; rows 499 and 502 are then a few
    // rows below it, with neighbours on both sides.
    QMetaObject::invokeMethod(list(), "positionViewAtIndex", Q_ARG(int, 495), Q_ARG(int, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return row(u"t499"_s) && row(u"t502"_s); }, kWaitMs));
    sidebar().startEditing(u"t502"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleIn(row(u"t502"_s), u"renameField"_s); }, kWaitMs));
    // A QPointer becomes null when its item is deleted, so the checks below can tell a row or
    // field that was kept from one that was rebuilt.
    const QPointer<QQuickItem> field = visibleIn(row(u"t502"_s), u"renameField"_s);
    const QPointer<QQuickItem> renamed = row(u"t499"_s);
    // Taken with the list scrolled and one field open; both halves of the test compare with it.
    const double contentY = list()->property("contentY").toDouble();

    // Only one row is edited at a time, so this takes the editing away from "t502".
    sidebar().startEditing(u"t499"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleIn(row(u"t499"_s), u"renameField"_s); }, kWaitMs));
    sidebar().setEditingTitle(u"Renamed"_s);
    sidebar().saveTitle(u"t499"_s);
    // A category change of another row keeps the rows as well.
    sidebar().setCategory(u"t500"_s, u"Work"_s);
    QCoreApplication::processEvents();
    EXPECT_EQ(list()->property("contentY").toDouble(), contentY);
    // The same item, not merely a row with the same id: the rename must update the row in place.
    EXPECT_EQ(row(u"t499"_s), renamed.data());
    EXPECT_TRUE(findItem(renamed, [](QQuickItem *item) { return item->isVisible() && item->property("text") == u"Renamed"_s; }));
    EXPECT_TRUE(visibleIn(row(u"t500"_s), u"categoryCapsule"_s));
    EXPECT_FALSE(field && field->isVisible());  // the first field went with the rename of another row

    // The second half keeps a field open while a different row changes.
    sidebar().startEditing(u"t502"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleIn(row(u"t502"_s), u"renameField"_s); }, kWaitMs));
    const QPointer<QQuickItem> open = visibleIn(row(u"t502"_s), u"renameField"_s);
    sidebar().setCategory(u"t499"_s, u"Research"_s);
    QCoreApplication::processEvents();
    // Still set only if the very same field survived; a rebuilt one would have lost the cursor and
    // the typed text.
    EXPECT_TRUE(open);
    EXPECT_EQ(list()->property("contentY").toDouble(), contentY);
}

} // namespace
