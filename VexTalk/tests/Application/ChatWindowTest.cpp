// The chat window itself (offscreen): its size limits and its keys, sent as key events to the
// window's view the way the desktop delivers them (shortcut check first, then the press).
#include "Application/AppDelegate.h"

#include "Models/ToolCall.h"
#include "Platform/AppEvents.h"
#include "Services/AgentSettings.h"
#include "ViewModels/ChatWindowState.h"
#include "ViewModels/ViewModelFixture.h"
#include "Views/QuickItems.h"

#include <QFile>
#include <QKeyEvent>
#include <QMetaProperty>
#include <QQuickWidget>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <filesystem>

namespace {

// Drives a real ChatWindow over the fixture's view model and checks what arrives at the far end:
// the store, the indexer, the file dialogs and the exporter. The first tests resize the window or
// emit the signals of its ChatWindowState directly. The key test works from a table: each KeyCase
// row builds a fresh model and window, sends its presses to the window's view and compares the
// changes found with the row's list. The model is made before the window, which holds on to it,
// and so is destroyed after it.
class ChatWindowTest : public ViewModelFixture {};

TEST_F(ChatWindowTest, TheWindowStaysAtLeast1000By600)
{
    availability = true;
    const auto model = makeViewModel();
    ChatWindow window(*model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_GE(window.minimumWidth(), 1000);
    EXPECT_GE(window.minimumHeight(), 600);
    // The first size is below both limits, the second one pixel below each, and the third is wide
    // enough but too low, so width and height are held separately.
    for (const QSize asked : {QSize(500, 300), QSize(999, 599), QSize(1400, 450)}) {
        SCOPED_TRACE(asked.width());
        window.resize(asked);
        // Delivers the pending resize and layout events, so that the view is measured at the size
        // it settled on.
        QCoreApplication::processEvents();
        EXPECT_GE(window.view()->width(), 1000);
        EXPECT_GE(window.view()->height(), 600);
    }
    // Above both limits the asked size has to be kept exactly; the minimum must not turn into a
    // fixed size.
    window.resize(1300, 800);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.size(), QSize(1300, 800));
}

// The window's folder and indexing requests reach the view model: a run with the asked force,
// and the folder chooser while its flag is set, the flag cleared when the dialog ends.
TEST_F(ChatWindowTest, TheFolderRequestsReachTheChooserAndTheIndexer)
{
    const QString project = QString::fromStdString((dir.path() / "project").string());
    const QString other = QString::fromStdString((dir.path() / "other").string());
    std::filesystem::create_directories(dir.path() / "project");
    std::filesystem::create_directories(dir.path() / "other");
    const auto model = makeViewModel();
    model->setActiveFolderPath(project);
    ChatWindow window(*model);
    ChatWindowState &state = window.windowState();

    emit state.indexRequested(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isLoading(); }, 10000));
    // Fatal, because front() on an empty list is undefined.
    ASSERT_EQ(indexer->requests.size(), 1u);
    EXPECT_EQ(indexer->requests.front().folder, project);
    EXPECT_TRUE(indexer->requests.front().force);

    // An empty answer is a cancelled dialog, a path is a choice. The cancelled round has to come
    // first: both rounds expect the dialog to open at the project folder, and after the choice the
    // active folder is the other one.
    for (const QStringList &answer : {QStringList(), QStringList{other}}) {
        SCOPED_TRACE(answer.isEmpty() ? "cancelled" : "chosen");
        // Forgets the earlier round's request, so the count of one below is this round's own.
        fileDialogs.requests.clear();
        state.setShowingFolderPicker(true);
        // Checked with no event loop in between: setting the flag has to open the dialog before
        // the setter returns.
        ASSERT_EQ(fileDialogs.requests.size(), 1);
        EXPECT_EQ(fileDialogs.requests.first().folder, project);
        EXPECT_TRUE(state.showingFolderPicker());
        fileDialogs.answer(answer);
        // The flag falls only after the answer has been handled, so the active folder is read
        // after this wait.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !state.showingFolderPicker(); }, 10000));
        EXPECT_EQ(model->activeFolderPath(), answer.isEmpty() ? project : other);
    }
    // The one request is still the forced run from the top of the test.
    EXPECT_EQ(indexer->requests.size(), 1u) << "choosing a folder starts no run";
}

// The signals are emitted on the window's state, as its view would, and followed to the dialogs,
// the exporter and the written file.
TEST_F(ChatWindowTest, TheWindowsAttachAndExportRequestsReachTheViewModel)
{
    availability = true;
    const auto model = makeViewModel();
    model->createNewThread();
    const ChatMessage hello = makeMessage(*model->currentThreadId(), ChatMessage::MessageRole::user, u"Hello"_s);
    database->insertRecords(ChatRecords{.messages = {hello}});
    // The message went straight into the store, so the model has to load it before there is a
    // conversation to export.
    model->loadMessages(*model->currentThreadId());
    ChatWindow window(*model);
    ChatWindowState &state = window.windowState();

    emit state.filePickerRequested();
    EXPECT_EQ(fileDialogs.kinds, QList<ScriptedFileDialogs::Kind>{ScriptedFileDialogs::Kind::openFiles});
    // An empty answer cancels the attach dialog. It is waited for here so that the export dialog
    // below opens with no other one pending.
    fileDialogs.answer({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileDialogs.open() == 0; }, 5000));

    emit state.exportThreadRequested();
    ASSERT_EQ(exporter->saves.size(), 1);
    // The exporter of the fixture renders a thread as its id and the ids of its messages, which
    // shows that both the right thread and its loaded message were handed over.
    EXPECT_EQ(exporter->saves[0].text, u"thread %1: %2"_s.arg(*model->currentThreadId(), hello.id));
    emit state.copyThreadRequested();
    EXPECT_EQ(exporter->copies, QStringList{exporter->saves[0].text});

    // The export panel: open while the flag is set, the flag cleared once its dialog ends.
    state.setShowingExportPanel(true);
    // The kinds and requests pile up over the test: index 0 is the attach dialog from above, index
    // 1 the export panel.
    ASSERT_EQ(fileDialogs.kinds.size(), 2);
    EXPECT_EQ(fileDialogs.kinds[1], ScriptedFileDialogs::Kind::saveFile);
    EXPECT_EQ(fileDialogs.requests[1].suggestedName, u"chat-export.md");
    EXPECT_TRUE(state.showingExportPanel());
    const QString target = QString::fromStdString((dir.path() / "transcript.md").string());
    fileDialogs.answer({target});
    // Waits for the dialog's handling to end before the file is opened, since the transcript is
    // written after the answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.showingExportPanel(); }, 5000));
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Here the file holds the model's own Markdown, not the short text of the exporter used above.
    EXPECT_EQ(QString::fromUtf8(written.readAll()), model->exportChatAsMarkdown().value_or(QString()));
}

// Records the presses that reach one item.
class PressRecorder : public QObject {
public:
    QStringList presses;

protected:
    // Returning false lets the event go on to the item, so recording does not change what the key
    // does. The shortcut check arrives as a different event type and is not counted.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto *press = static_cast<QKeyEvent *>(event);
            // Key and modifiers become one portable name: Key_F with Control gives "Ctrl+F", and
            // Key_Exclam with Control and Shift gives "Ctrl+Shift+!".
            presses.append(QKeySequence(press->keyCombination()).toString());
        }
        return false;
    }
};

// A QCoro task starts running when it is called, so the request is made at once and the coroutine
// then waits for the user. The call is taken by value and lives in the coroutine's frame, but the
// model and the answer are references and must outlive the task. The answer stays empty until the
// sheet is answered.
QCoro::Task<> awaitConfirmation(ChatViewModel &model, ToolCall call, std::optional<bool> &answer)
{
    answer = co_await model.requestToolConfirmation(std::move(call));
}

// Bits that can be combined and are tested with &. With none set, a row starts in chat mode with
// an indexed folder, an empty thread, no error and no sheet.
enum Setup : unsigned {
    none = 0,
    unindexed = 1,     // the active folder holds no index (the input field is disabled then)
    withMessages = 2,  // the current thread has messages
    withError = 4,     // the banner shows an error
    searching = 8,     // search mode
    toolSheet = 16,    // the tool confirmation sheet is open
};

// One row of the key table: the starting state, the key sent and the full list of effects. An
// empty list of changes means that the key was swallowed without any effect.
struct KeyCase {
    const char *label;
    unsigned setup;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // Extra presses sent after the first one and before the single release: 2 gives three presses
    // in all.
    int autoRepeats;
    // What changed: "threads +N" (rows added to the store), the changed words of
    // `ChatWindowKeysTest::snapshot`, the signals and posts, then the presses the field got.
    QStringList changes;
};

class ChatWindowKeysTest : public ViewModelFixture {
protected:
    void SetUp() override
    {
        availability = true;
        // The tool sheet row asks about a shell call, which has to wait for the user's answer here
        // instead of being decided at once.
        AgentSettings::shared().setConfirmationLevel(ToolConfirmationLevel::always, u"shell"_s);
        // The rows write their index file into this folder, and opening a file for writing does
        // not create its directory.
        std::filesystem::create_directories(dir.path() / "project");
    }

    // Everything else the keys can change, as words: "error boom", "mode Chat", "flag showSidebar".
    static QStringList snapshot(ChatViewModel &model, ChatWindowState &state, QQuickItem &field)
    {
        // Without an error the word is "error " with its trailing space, so clearing the banner
        // shows up as two changes: "-error boom", then "+error ".
        QStringList words{u"error "_s + model.errorMessageText(), u"mode "_s + model.searchModeText()};
        const QMetaObject &meta = ChatWindowState::staticMetaObject;
        // Starts behind the inherited properties and walks those the state class declares itself.
        // A new bool property there is watched without any change here, and then shows up in the
        // rows whose keys set it.
        for (int index = meta.propertyOffset(); index < meta.propertyCount(); ++index) {
            const QMetaProperty property = meta.property(index);
            // Only flags that are true become words, so a flag switched off is a word that
            // vanished: hiding the sidebar gives "-flag showSidebar".
            if (property.typeId() == QMetaType::Bool && property.read(&state).toBool())
                words.append(u"flag "_s + QString::fromLatin1(property.name()));
        }
        const QString text = field.property("text").toString();
        // An empty field would otherwise count as fully selected, since its empty selection equals
        // its empty text.
        if (!text.isEmpty() && field.property("selectedText").toString() == text)
            words.append(u"all selected"_s);
        return words;
    }

    // The words gone from `before`, marked -, then those new in `after`, marked +.
    static QStringList difference(const QStringList &before, const QStringList &after)
    {
        // Going from "mode Chat" to "mode Search" gives "-mode Chat", "+mode Search". Removals
        // come first and each group keeps the snapshot's order; the rows are compared as text and
        // rely on that.
        QStringList changes;
        for (const QString &word : before) {
            if (!after.contains(word))
                changes.append(u'-' + word);
        }
        for (const QString &word : after) {
            if (!before.contains(word))
                changes.append(u'+' + word);
        }
        return changes;
    }
};

// The changes are joined into one string and compared whole, so an effect that a row does not list
// fails it just as a missing one does.
TEST_F(ChatWindowKeysTest, EachKeyDoesWhatItsRowSaysAndNothingElse)
{
    // The words of a row must stand in the order in which they are gathered below: new threads,
    // snapshot changes, signals, then presses that reached the field. Ctrl+Shift+N with an error
    // showing, for example, lists the thread, the two error words and last the focus request. A
    // sheet opened by a key brings two flags, its own and presentingSheet.
    const QList<KeyCase> cases{
        {"Ctrl+N makes a thread (which asks for the input field)", none, Qt::Key_N, Qt::ControlModifier, 0,
         {u"threads +1"_s, u"focusInputField"_s}},
        {"each auto-repeat of Ctrl+N makes one more", none, Qt::Key_N, Qt::ControlModifier, 2,
         {u"threads +3"_s, u"focusInputField"_s, u"focusInputField"_s, u"focusInputField"_s}},
        {"Ctrl+N leaves the banner", withError, Qt::Key_N, Qt::ControlModifier, 0,
         {u"threads +1"_s, u"focusInputField"_s}},
        {"Ctrl+Shift+N also clears the banner", withError, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier, 0,
         {u"threads +1"_s, u"-error boom"_s, u"+error "_s, u"focusInputField"_s}},
        {"Ctrl+Alt+1 gives chat", searching, Qt::Key_1, Qt::ControlModifier | Qt::AltModifier, 0,
         {u"-mode Search"_s, u"+mode Chat"_s}},
        {"Ctrl+2 gives search", none, Qt::Key_2, Qt::ControlModifier, 0, {u"-mode Chat"_s, u"+mode Search"_s}},
        {"Ctrl+Shift+1 is not Ctrl+1", searching, Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier, 0,
         {u"field Ctrl+Shift+!"_s}},
        {"Ctrl+\\ hides the sidebar", none, Qt::Key_Backslash, Qt::ControlModifier, 0, {u"-flag showSidebar"_s}},
        {"Ctrl+R without an index is eaten", unindexed, Qt::Key_R, Qt::ControlModifier, 0, {}},
        {"Ctrl+Shift+R without an index is eaten", unindexed, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier, 0, {}},
        {"Ctrl+R re-indexes", none, Qt::Key_R, Qt::ControlModifier, 0, {u"indexRequested false"_s}},
        {"Ctrl+Shift+R forces it", none, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier, 0,
         {u"indexRequested true"_s}},
        {"Ctrl+F reaches the field", none, Qt::Key_F, Qt::ControlModifier, 0, {u"field Ctrl+F"_s}},
        {"Ctrl+S reaches the field", none, Qt::Key_S, Qt::ControlModifier, 0, {u"field Ctrl+S"_s}},
        {"Ctrl+A reaches the field and selects all", none, Qt::Key_A, Qt::ControlModifier, 0,
         {u"+all selected"_s, u"field Ctrl+A"_s}},
        {"Ctrl+L asks for the input field", none, Qt::Key_L, Qt::ControlModifier, 0, {u"focusInputField"_s}},
        {"Ctrl+Shift+S asks for a screenshot", none, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, 0,
         {u"screenshotRequested"_s}},
        {"Ctrl+Shift+A asks for files", none, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, 0,
         {u"filePickerRequested"_s}},
        {"Ctrl+O", none, Qt::Key_O, Qt::ControlModifier, 0, {u"+flag showingFolderPicker"_s}},
        {"Ctrl+P", none, Qt::Key_P, Qt::ControlModifier, 0, {u"+flag showPromptsLibrary"_s, u"+flag presentingSheet"_s}},
        {"Ctrl+H", none, Qt::Key_H, Qt::ControlModifier, 0, {u"+flag showSavedQueries"_s, u"+flag presentingSheet"_s}},
        {"Ctrl+,", none, Qt::Key_Comma, Qt::ControlModifier, 0, {u"+flag showSettings"_s, u"+flag presentingSheet"_s}},
        {"Ctrl+Shift+F", none, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier, 0,
         {u"+flag showAdvancedSearch"_s, u"+flag presentingSheet"_s}},
        {"Ctrl+E saves the transcript", withMessages, Qt::Key_E, Qt::ControlModifier, 0,
         {u"+flag showingExportPanel"_s}},
        {"Ctrl+E without messages is eaten", none, Qt::Key_E, Qt::ControlModifier, 0, {}},
        {"the confirmation sheet takes Ctrl+N", toolSheet, Qt::Key_N, Qt::ControlModifier, 0, {}},
    };
    for (const KeyCase &keyCase : cases) {
        SCOPED_TRACE(keyCase.label);
        // The rows share one directory, so an index file left by the row before has to go first.
        // Removing a file that is not there is no error.
        std::filesystem::remove(dir.path() / "project" / ".vexdig.db");
        if (!(keyCase.setup & unindexed))
            std::ofstream(dir.path() / "project" / ".vexdig.db") << "index";
        const auto model = makeViewModel();
        model->setActiveFolderPath(QString::fromStdString((dir.path() / "project").string()));
        // Made before the threads are counted and the signals are watched, so neither this thread
        // nor its focus request appears among the changes.
        model->createNewThread();
        if (keyCase.setup & withMessages) {
            database->insertRecords(ChatRecords{
                .messages = {makeMessage(*model->currentThreadId(), ChatMessage::MessageRole::user, u"Hello"_s)}});
            model->loadMessages(*model->currentThreadId());
        }
        // Mode and error are set for every row, also to their plain values, so the words a row
        // starts from are fixed.
        model->setSearchMode((keyCase.setup & searching) ? SearchMode::search : SearchMode::chat);
        model->setErrorMessage((keyCase.setup & withError) ? std::optional<QString>(u"boom"_s) : std::nullopt);
        // Gives Ctrl+A something to select.
        model->setInputText(u"some words"_s);

        // Declared before the task because the coroutine writes its result through a reference to
        // it.
        std::optional<bool> answer;
        std::optional<QCoro::Task<>> request;  // outlives the window, whose sheet answers it
        ChatWindow window(*model);
        window.show();
        window.activateWindow();
        // Focus and shortcuts work only in the active window, so no key is sent before this.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QQuickWidget &view = *window.view();
        QQuickItem *field = findNamed(*view.quickWindow(), u"textInput"_s);
        ASSERT_TRUE(field);
        // A disabled item cannot take the focus, so the unindexed rows send their keys to the view
        // without it.
        if (!(keyCase.setup & unindexed)) {
            field->forceActiveFocus();
            ASSERT_TRUE(field->hasActiveFocus());
        }

        if (keyCase.setup & toolSheet) {
            request.emplace(awaitConfirmation(
                *model, ToolCall{.toolName = u"shell"_s, .arguments = {{u"command"_s, AnyCodableValue{u"ls"_s}}}},
                answer));
            // Lets the sheet open before the first snapshot, so its flag is part of the starting
            // state and not a change.
            QCoreApplication::processEvents();
            ASSERT_TRUE(window.windowState().presentingSheet());
        }

        QStringList events;
        ChatWindowState &state = window.windowState();
        // Context object of the connections below. It is destroyed before the event list that the
        // lambdas write to, which ends the connections. AppEvents is shared and outlives the row,
        // so without this it would call into a dead list.
        QObject watcher;
        QObject::connect(&state, &ChatWindowState::indexRequested, &watcher,
                         [&](bool force) { events.append(u"indexRequested "_s + (force ? u"true"_s : u"false"_s)); });
        QObject::connect(&state, &ChatWindowState::screenshotRequested, &watcher,
                         [&] { events.append(u"screenshotRequested"_s); });
        QObject::connect(&state, &ChatWindowState::filePickerRequested, &watcher,
                         [&] { events.append(u"filePickerRequested"_s); });
        QObject::connect(&AppEvents::shared(), &AppEvents::focusInputField, &watcher,
                         [&] { events.append(u"focusInputField"_s); });
        PressRecorder recorder;
        field->installEventFilter(&recorder);

        const qsizetype threadsBefore = database->getAllThreads().size();
        const QStringList before = snapshot(*model, state, *field);
        // keyClick cannot mark a press as an auto-repeat, so the events are built one by one. They
        // carry no text, so no character is typed into the field.
        QTest::simulateEvent(&view, true, keyCase.key, keyCase.modifiers, QString(), false);
        for (int repeat = 0; repeat < keyCase.autoRepeats; ++repeat)
            QTest::simulateEvent(&view, true, keyCase.key, keyCase.modifiers, QString(), true);
        QTest::simulateEvent(&view, false, keyCase.key, keyCase.modifiers, QString(), false);
        QCoreApplication::processEvents();
        QStringList changes;
        // A difference of zero is false and adds no word. With 5 threads before and 8 after, the
        // word is "threads +3".
        if (const qsizetype made = database->getAllThreads().size() - threadsBefore)
            changes.append(u"threads +%1"_s.arg(made));
        changes += difference(before, snapshot(*model, state, *field));
        changes += events;
        for (const QString &press : std::as_const(recorder.presses))
            changes.append(u"field "_s + press);
        EXPECT_EQ(changes.join(u" | "_s).toStdString(), keyCase.changes.join(u" | "_s).toStdString());

        if (keyCase.setup & toolSheet) {
            // The sheet's own keys still work inside the window: Escape denies.
            QTest::keyClick(&view, Qt::Key_Escape);
            QCoreApplication::processEvents();
            // An empty optional does not equal false, so this also fails when Escape left the
            // request unanswered.
            EXPECT_EQ(answer, false);
        }
        field->removeEventFilter(&recorder);
        // A dialog a key opened ends before its window and view model go.
        fileDialogs.answer({});
        ASSERT_TRUE(QTest::qWaitFor([&] { return fileDialogs.open() == 0; }, 10000));
    }
}

} // namespace
