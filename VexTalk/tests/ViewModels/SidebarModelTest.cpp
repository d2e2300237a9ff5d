// The sidebar model over a real chat view model: previews, rename and delete read back from the
// database file, and rows that change in place.
#include "ViewModels/SidebarFixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace {

class SidebarModelTest : public SidebarFixture {
protected:
    // A member of the derived fixture, so it is destroyed before the base's `model`, whose raw
    // pointer it is given in startSidebar().
    SidebarModel sidebar;

    void startSidebar(const ChatRecords &records)
    {
        // The view model exists only after start(), so the sidebar can be connected to it only
        // afterwards.
        start(records);
        sidebar.setViewModel(model.get());
    }

    // The row of a thread in the list, or -1.
    [[nodiscard]] int rowOf(const QString &threadId) const
    {
        // The cast is there because this helper is const and rowModel() is called on a non-const
        // sidebar; the rows are only read.
        const QList<SidebarRow> &rows = const_cast<SidebarModel &>(sidebar).rowModel()->rows();
        for (int i = 0; i < rows.size(); ++i) {
            if (rows[i].thread.id == threadId)
                return i;
        }
        return -1;
    }
    // Looks the row up anew on each call, so it stays right after moves. Use it for listed
    // threads: for others rowOf() gives -1, which is no row, and an empty result would look like
    // an empty preview.
    [[nodiscard]] QVariant value(const QString &threadId, SidebarRowModel::Role role)
    {
        SidebarRowModel &rows = *sidebar.rowModel();
        return rows.data(rows.index(rowOf(threadId)), role);
    }
};

TEST_F(SidebarModelTest, PreviewsAreTheFirstMessageOnOneLineAndNoneWithoutOne)
{
    // "blank" has a message of nothing but white space, "none" has no message at all, and "two"
    // has a second message a minute after the first, which must not show up in its preview.
    startSidebar({.threads = {thread(u"blank"_s, u"Blank"_s), thread(u"two"_s, u"Two lines"_s), thread(u"none"_s, u"None"_s)},
                  .messages = {makeMessage(u"blank"_s, ChatMessage::MessageRole::user, u" \n \n"_s, at("2025-03-12T08:00:00Z")),
                               makeMessage(u"two"_s, ChatMessage::MessageRole::user, u"a\nb"_s, at("2025-03-12T08:00:00Z")),
                               makeMessage(u"two"_s, ChatMessage::MessageRole::assistant, u"later"_s, at("2025-03-12T08:01:00Z"))}});
    EXPECT_EQ(value(u"blank"_s, SidebarRowModel::PreviewRole).toString(), QString());
    EXPECT_EQ(value(u"two"_s, SidebarRowModel::PreviewRole).toString(), u"a b");
    EXPECT_EQ(value(u"none"_s, SidebarRowModel::PreviewRole).toString(), QString());
    // One read for each of the three threads: "blank" and "none" count too, although their reads
    // give no text.
    EXPECT_EQ(sidebar.previewReads(), 3);
}

TEST_F(SidebarModelTest, AFailedReadGivesNoPreview)
{
    start({.threads = {thread(u"t"_s, u"T"_s)},
           .messages = {makeMessage(u"t"_s, ChatMessage::MessageRole::user, u"hello"_s, at("2025-03-12T08:00:00Z"))}});
    // Proves that the read works while the table exists, so the std::nullopt after the drop comes
    // from the failed query and not from a thread without messages.
    EXPECT_EQ(firstMessagePreview(*database, u"t"_s), u"hello"_s);
    ASSERT_EQ(sqlite(u"DROP TABLE chat_messages"_s), QString());
    EXPECT_EQ(firstMessagePreview(*database, u"t"_s), std::nullopt);

    // A plain file stands where the data folder should be, so no database can be created below it.
    // The temporary stream closes the file at the end of its statement, and the variable is set
    // before `unopened` is made.
    const auto closedData = dir.path() / "closed";
    std::ofstream(closedData) << "not a folder";
    const test_support::ScopedEnv closedHome("XDG_DATA_HOME", closedData.string());
    ChatDatabase unopened;
    EXPECT_EQ(firstMessagePreview(unopened, u"t"_s), std::nullopt);
}

TEST_F(SidebarModelTest, RenamesReachTheDatabaseOnlyWithTextAndAlwaysEndTheEditing)
{
    LogCapture capture;
    startSidebar({.threads = {thread(u"t1"_s, u"Budget review"_s), thread(u"t2"_s, QString(), at("2025-03-12T08:00:00Z"))}});
    // Kept to show further down that saving an unchanged title still writes the row.
    const QString storedAt = sqlite(u"select updated_at from chat_threads where id='t1'"_s);

    // An empty text renames nothing.
    sidebar.startEditing(u"t1"_s);
    EXPECT_EQ(sidebar.editingThreadIdText(), u"t1");
    EXPECT_EQ(sidebar.editingTitle(), u"Budget review");
    // An empty field is saved as "no change": the editing ends and its text is cleared, but
    // neither the title nor the log sees a rename.
    sidebar.setEditingTitle(QString());
    sidebar.saveTitle(u"t1"_s);
    EXPECT_EQ(sidebar.editingThreadId(), std::nullopt);
    EXPECT_EQ(sidebar.editingTitle(), QString());
    EXPECT_EQ(sqlite(u"select title from chat_threads where id='t1'"_s), u"Budget review");
    EXPECT_FALSE(capture.contains(kLabel, LogLevel::Info, u"Renamed thread t1"_s));

    // The unchanged title is written once.
    clock.advance(std::chrono::minutes(1));
    sidebar.startEditing(u"t1"_s);
    sidebar.saveTitle(u"t1"_s);
    // The capture has run since the start of the test, so a count of one covers the empty save
    // above as well as this one.
    int renames = 0;
    for (const LogRecord &record : capture.records(kLabel, LogLevel::Info))
        renames += record.text == u"Renamed thread t1 to: Budget review";
    EXPECT_EQ(renames, 1);
    // The title is the same before and after, so the changed time is what shows in the database
    // that the row was written.
    EXPECT_NE(sqlite(u"select updated_at from chat_threads where id='t1'"_s), storedAt);
    EXPECT_EQ(sidebar.editingThreadId(), std::nullopt);

    // A thread without stored title starts an empty field, though it shows its folder's name.
    EXPECT_EQ(model->threads()[1].displayTitle(), u"atlas");
    sidebar.startEditing(u"t2"_s);
    EXPECT_EQ(sidebar.editingTitle(), QString());

    // Another row's rename drops what was typed; clicks on other rows leave the editing alone;
    // a click or a double click on the edited row does nothing.
    sidebar.setEditingTitle(u"typed"_s);
    sidebar.startEditing(u"t1"_s);
    EXPECT_EQ(sidebar.editingThreadIdText(), u"t1");
    EXPECT_EQ(sidebar.editingTitle(), u"Budget review");
    sidebar.setEditingTitle(u"half"_s);
    sidebar.clickRow(u"t2"_s);
    EXPECT_EQ(model->currentThreadIdText(), u"t2");
    EXPECT_EQ(sidebar.editingThreadIdText(), u"t1");
    sidebar.clickRow(u"t1"_s);
    sidebar.doubleClickRow(u"t1"_s);
    // Still "t2" from the click before: clicking the row under edit does not select its thread,
    // and the typed "half" survives as well.
    EXPECT_EQ(model->currentThreadIdText(), u"t2");
    EXPECT_EQ(sidebar.editingTitle(), u"half");
    sidebar.setEditingTitle(u"Budget 2025"_s);
    sidebar.saveTitle(u"t1"_s);
    EXPECT_EQ(sqlite(u"select title from chat_threads where id='t1'"_s), u"Budget 2025");
}

TEST_F(SidebarModelTest, CancelDeletesNothingAndDeleteRemovesTheThreadWithItsMessages)
{
    // "t2" gets two messages, so that the count of zero after the deletion proves that they went
    // with their thread.
    startSidebar({.threads = {thread(u"t1"_s, u"Budget review"_s), thread(u"t2"_s, u"Release"_s, at("2025-03-12T08:00:00Z"))},
                  .messages = {makeMessage(u"t2"_s, ChatMessage::MessageRole::user, u"What is left?"_s, at("2025-03-12T07:00:00Z")),
                               makeMessage(u"t2"_s, ChatMessage::MessageRole::assistant, u"Two items."_s, at("2025-03-12T07:01:00Z"))}});
    sidebar.requestDelete(u"t2"_s);
    EXPECT_TRUE(sidebar.showingDeleteConfirmation());
    EXPECT_EQ(sidebar.deleteMessage(), u"Are you sure you want to delete \"Release\"? This action cannot be undone.");
    sidebar.cancelDelete();
    EXPECT_FALSE(sidebar.showingDeleteConfirmation());
    // Cancelling lowers the flag but keeps the thread, so showingDeleteConfirmation(), not
    // threadToDelete(), tells whether the question is open. Confirming clears both, as the second
    // half of the test checks.
    ASSERT_TRUE(sidebar.threadToDelete());
    EXPECT_EQ(sidebar.threadToDelete()->id, u"t2");  // until the next request
    EXPECT_EQ(sqlite(u"select count(*) from chat_threads"_s), u"2");

    sidebar.requestDelete(u"t2"_s);
    sidebar.confirmDelete();
    EXPECT_FALSE(sidebar.showingDeleteConfirmation());
    EXPECT_FALSE(sidebar.threadToDelete());
    EXPECT_EQ(sidebar.deleteMessage(), QString());
    EXPECT_EQ(sqlite(u"select count(*) from chat_threads where id='t2'"_s), u"0");
    EXPECT_EQ(sqlite(u"select count(*) from chat_messages where thread_id='t2'"_s), u"0");
    EXPECT_EQ(sqlite(u"select count(*) from chat_threads where id='t1'"_s), u"1");
    EXPECT_EQ(rowOf(u"t2"_s), -1);
}

TEST_F(SidebarModelTest, TheSearchAndTheChipOutliveSelectingCreatingRenamingMovingAndDeleting)
{
    startSidebar({.threads = {thread(u"t1"_s, u"Budget review"_s, at("2025-03-12T09:00:00Z"), false, u"Work"_s),
                              thread(u"t2"_s, u"Budget plan"_s, at("2025-03-12T08:00:00Z"), false, u"Work"_s),
                              thread(u"t3"_s, u"Release"_s, at("2025-03-12T07:00:00Z"))}});
    sidebar.setSearchText(u"budget"_s);
    sidebar.selectCategory(u"Work"_s);
    // "t1" and "t2" match both "budget" and "Work"; "Release" fails both. The steps below then
    // change each of these threads while the search and the chip are set.
    ASSERT_EQ(sidebar.rowModel()->count(), 2);
    sidebar.clickRow(u"t2"_s);
    sidebar.createNewThread();
    sidebar.startEditing(u"t1"_s);
    sidebar.setEditingTitle(u"Budget 2025"_s);
    // The new title still contains the search text when case is ignored, so "t1" stays listed.
    sidebar.saveTitle(u"t1"_s);
    // Moving "t3" into "Work" satisfies the chip but not the search, so it must not appear.
    sidebar.setCategory(u"t3"_s, u"Work"_s);
    sidebar.requestDelete(u"t2"_s);
    sidebar.confirmDelete();
    EXPECT_EQ(sidebar.searchText(), u"budget");
    EXPECT_EQ(sidebar.selectedCategoryFilterText(), u"Work");
    // Only "Budget 2025" is left under the search and the chip; the new thread, "Release" in
    // "Work" and the deleted one are not listed.
    ASSERT_EQ(sidebar.rowModel()->count(), 1);
    EXPECT_EQ(sidebar.rowModel()->rows()[0].thread.title, u"Budget 2025");
}

TEST_F(SidebarModelTest, TheListAreaFollowsTheChipAndTheSearch)
{
    startSidebar({.threads = {thread(u"t1"_s, u"Budget  review"_s), thread(u"t2"_s, u"Release"_s)}});
    EXPECT_EQ(sidebar.listAreaText(), u"threadList");
    // No thread has this category, so the list is empty while nothing is typed: that gives the
    // empty state and not the text for a search without matches.
    sidebar.selectCategory(u"Work"_s);
    EXPECT_EQ(sidebar.listAreaText(), u"emptyState");
    // An empty category takes the chip off again; otherwise the searches below would run over no
    // threads at all.
    sidebar.selectCategory(QString());
    sidebar.setSearchText(u"zz"_s);
    EXPECT_EQ(sidebar.listAreaText(), u"noSearchResults");
    EXPECT_EQ(sidebar.noResultsMessage(), u"No matches for \"zz\"");
    // Two blanks are searched as they are typed, not trimmed to nothing. Only "Budget  review",
    // stored with two blanks in a row, contains them, hence one row.
    sidebar.setSearchText(u"  "_s);
    EXPECT_EQ(sidebar.listAreaText(), u"threadList");
    EXPECT_EQ(sidebar.rowModel()->count(), 1);
}

// Counts what the row model signals.
struct RowSignals {
    // The spies count from their construction on, so a new RowSignals is made right before each
    // step that is measured; an older one goes on counting the later steps too.
    explicit RowSignals(SidebarRowModel &rows)
        : reset(&rows, &QAbstractItemModel::modelReset), moved(&rows, &QAbstractItemModel::rowsMoved),
          inserted(&rows, &QAbstractItemModel::rowsInserted), removed(&rows, &QAbstractItemModel::rowsRemoved),
          changed(&rows, &QAbstractItemModel::dataChanged)
    {
    }
    // The rows whose whole data changed (the date lines that follow the clock left out).
    [[nodiscard]] QSet<int> changedRows() const
    {
        QSet<int> rows;
        for (const QList<QVariant> &arguments : changed) {
            // The third argument of dataChanged lists the changed roles. An empty list means all
            // roles by Qt's convention, so it differs from the list with the date role alone and
            // its rows are counted.
            const auto roles = arguments.value(2).value<QList<int>>();
            if (roles == QList<int>{SidebarRowModel::FormattedDateRole})
                continue;
            // Both corners belong to the changed range, hence `<=`: a signal from row 3 to row 5
            // adds 3, 4 and 5.
            for (int row = arguments[0].toModelIndex().row(); row <= arguments[1].toModelIndex().row(); ++row)
                rows.insert(row);
        }
        return rows;
    }
    // The constructor's initialisers follow this order, which is the order in which members are
    // initialised.
    QSignalSpy reset, moved, inserted, removed, changed;
};

TEST_F(SidebarModelTest, RenamingAndPinningOneOfAThousandThreadsChangeOrMoveOnlyItsRow)
{
    ChatRecords records;
    // Each thread is one minute older than the one before, so with the newest first the number in
    // the id is also the row: "t499" stands in row 499.
    for (int i = 0; i < 1000; ++i)
        records.threads.append(thread(u"t%1"_s.arg(i), u"Thread %1"_s.arg(i), at("2025-03-12T09:00:00Z").addSecs(-60 * i)));
    startSidebar(records);
    // The tester checks the model's consistency on its signals and reports a breach as a logged
    // warning instead of ending the program. The capture below collects these warnings, and the
    // loop at the end turns each into a failure.
    QAbstractItemModelTester tester(sidebar.rowModel(), QAbstractItemModelTester::FailureReportingMode::Warning);
    LogCapture capture;
    ASSERT_EQ(rowOf(u"t499"_s), 499);

    RowSignals pinning(*sidebar.rowModel());
    sidebar.togglePin(u"t499"_s);
    EXPECT_EQ(pinning.reset.count() + pinning.inserted.count() + pinning.removed.count(), 0);
    EXPECT_EQ(pinning.moved.count(), 1);
    EXPECT_EQ(rowOf(u"t499"_s), 0);
    EXPECT_EQ(value(u"t499"_s, SidebarRowModel::SectionRole).toString(), u"Pinned");
    // Taking row 499 to the top pushes rows 0 to 498 down by one, so "t498" lands in 499, while
    // "t500" and all rows after it keep their places.
    EXPECT_EQ(rowOf(u"t498"_s), 499);
    EXPECT_EQ(rowOf(u"t500"_s), 500);

    RowSignals unpinning(*sidebar.rowModel());
    sidebar.togglePin(u"t499"_s);
    EXPECT_EQ(unpinning.reset.count() + unpinning.inserted.count() + unpinning.removed.count(), 0);
    EXPECT_EQ(unpinning.moved.count(), 1);
    // Back in its old row, which shows that pinning left the date that orders the list alone: a
    // thread dated by the fixed clock, 10:30, would come before "t0" of 09:00.
    EXPECT_EQ(rowOf(u"t499"_s), 499);

    // A new title changes the row in place: the list is not loaded again.
    RowSignals renaming(*sidebar.rowModel());
    sidebar.startEditing(u"t499"_s);
    sidebar.setEditingTitle(u"Renamed"_s);
    sidebar.saveTitle(u"t499"_s);
    // A rename also writes a new time to the database, as the rename test checks, yet the row must
    // not jump to the top, so a move counts as an error here too.
    EXPECT_EQ(renaming.reset.count() + renaming.moved.count() + renaming.inserted.count() + renaming.removed.count(), 0);
    EXPECT_EQ(renaming.changedRows(), QSet<int>{499});
    EXPECT_EQ(value(u"t499"_s, SidebarRowModel::DisplayTitleRole).toString(), u"Renamed");

    RowSignals deleting(*sidebar.rowModel());
    sidebar.requestDelete(u"t10"_s);
    sidebar.confirmDelete();
    // Exactly one removal, and none of the other signals, means that the view can keep its scroll
    // position and its other rows.
    EXPECT_EQ(deleting.removed.count(), 1);
    EXPECT_EQ(deleting.reset.count() + deleting.moved.count() + deleting.inserted.count(), 0);
    for (const LogRecord &record : capture.records(kQtLabel, LogLevel::Warning))
        ADD_FAILURE() << record.text.toStdString();
}

} // namespace
