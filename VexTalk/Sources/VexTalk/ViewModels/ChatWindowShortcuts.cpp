/*
 * Turns Ctrl key presses in one watched window into chat actions. An application-wide event filter
 * sees each key event, checks that it belongs to that window, and looks the key up in a fixed
 * table. A press can show up first as a shortcut override, which is only claimed, and then as the
 * key press itself, which performs the action on the view model or the window state. Both stages
 * ask the same question through consumes, so what is claimed and what is performed agree. Nothing
 * is filtered until watch has been called.
 */
#include "ViewModels/ChatWindowShortcuts.h"

#include "Platform/AppEvents.h"
#include "ViewModels/ChatViewModel.h"
#include "ViewModels/ChatWindowState.h"

#include <QApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickRenderControl>
#include <QQuickWindow>
#include <QWidget>

namespace {

// The character a key produces, by its code: letters lower-cased, other printable ASCII as is.
std::optional<char> characterOf(int key)
{
    // Letters are tested first because their codes also fall in the printable range below.
    // Qt::Key_N is 0x4e, so it gives 'a' + 13, which is 'n'; as is, it would be 'N' and match no
    // row.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return char('a' + (key - Qt::Key_A));
    if (key >= 0x20 && key < 0x7f)
        return char(key);
    return std::nullopt;
}

} // namespace

// A character has either one row that ignores Shift or a required and absent pair, so at most one
// row fits a press and the order of rows is free. A passOn row has the same effect as no row: the
// key is left to whoever has focus.
const std::array<ChatWindowShortcuts::Row, 19> &ChatWindowShortcuts::rows()
{
    static const std::array<Row, 19> table{{
        {'n', Shift::required, Action::newThreadClearingError},
        {'n', Shift::absent, Action::newThread},
        {',', Shift::ignored, Action::showSettings},
        {'o', Shift::ignored, Action::showFolderPicker},
        {'p', Shift::ignored, Action::showPromptsLibrary},
        {'f', Shift::required, Action::showAdvancedSearch},
        {'f', Shift::absent, Action::passOn},
        {'h', Shift::ignored, Action::showSavedQueries},
        {'r', Shift::required, Action::forcedIndex},
        {'r', Shift::absent, Action::index},
        {'1', Shift::ignored, Action::chatMode},
        {'2', Shift::ignored, Action::searchMode},
        {'\\', Shift::ignored, Action::toggleSidebar},
        {'e', Shift::ignored, Action::exportThread},
        {'l', Shift::ignored, Action::focusInput},
        {'s', Shift::required, Action::screenshot},
        {'s', Shift::absent, Action::passOn},
        {'a', Shift::required, Action::filePicker},
        {'a', Shift::absent, Action::passOn},
    }};
    return table;
}

std::optional<ChatWindowShortcuts::Row> ChatWindowShortcuts::match(int key, Qt::KeyboardModifiers modifiers)
{
    const std::optional<char> character = characterOf(key);
    if (!character || !modifiers.testFlag(Qt::ControlModifier))
        return std::nullopt;
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    for (const Row &row : rows()) {
        if (row.character != *character)
            continue;
        // With Ctrl+Shift+R the required row for 'r' fits and gives forcedIndex; without Shift
        // that row is skipped and the next gives index. Ignored rows pass both tests.
        if ((row.shift == Shift::required && !shift) || (row.shift == Shift::absent && shift))
            continue;
        return row;
    }
    return std::nullopt;
}

ChatWindowShortcuts::ChatWindowShortcuts(ChatWindowState &state, ChatViewModel &viewModel, QObject *parent)
    : QObject(parent), m_state(state), m_viewModel(viewModel)
{
}

ChatWindowShortcuts::~ChatWindowShortcuts()
{
    if (m_window)
        qApp->removeEventFilter(this);
}

// Calling this again switches to the new window; Qt keeps a filter object installed once, so
// presses are not handled twice.
void ChatWindowShortcuts::watch(QWidget &window)
{
    m_window = &window;
    // Presses reach the focused widget, and their shortcut checks the focused QML item, before
    // any filter of the window itself: the application's filter sees both first.
    qApp->installEventFilter(this);
}

// Has no side effects, so it can be asked at the override stage and again at the press. While a
// sheet is presented every key is left alone.
bool ChatWindowShortcuts::consumes(int key, Qt::KeyboardModifiers modifiers) const
{
    if (m_state.presentingSheet())
        return false;
    const std::optional<Row> row = match(key, modifiers);
    return row && row->action != Action::passOn;
}

bool ChatWindowShortcuts::handle(int key, Qt::KeyboardModifiers modifiers)
{
    if (!consumes(key, modifiers))
        return false;
    // The match cannot be empty here, since consumes has just found a row for the same key and
    // modifiers.
    perform(match(key, modifiers)->action);
    return true;
}

bool ChatWindowShortcuts::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !m_window || !isInWindow(watched))
        return false;
    const auto *press = static_cast<QKeyEvent *>(event);
    // Overrides are claimed for widgets and QML receivers alike, so this branch comes before the
    // widget test. It must not call handle, or the action would run here and again on the press.
    if (type == QEvent::ShortcutOverride) {
        // Taking the override keeps the press from the shortcuts; the press itself follows.
        if (!consumes(press->key(), press->modifiers()))
            return false;
        event->accept();
        return true;
    }
    // A press goes to the focused widget first, then on into the QML scene: answer it once, there.
    if (!watched->isWidgetType())
        return false;
    return handle(press->key(), press->modifiers());
}

bool ChatWindowShortcuts::isInWindow(QObject *receiver) const
{
    // A dialog is its own top-level window, so keys typed in it do not count as this window's.
    if (receiver->isWidgetType())
        return static_cast<QWidget *>(receiver)->window() == m_window;
    QQuickWindow *scene = nullptr;
    if (auto *item = qobject_cast<QQuickItem *>(receiver))
        scene = item->window();
    else
        scene = qobject_cast<QQuickWindow *>(receiver);
    // A QML scene embedded in a widget has an offscreen window of its own, so the window it is
    // rendered into is compared instead. The handle is tested first because both sides can be
    // null, and two nulls would count as a match.
    return scene && m_window->windowHandle() && QQuickRenderControl::renderWindowFor(scene) == m_window->windowHandle();
}

void ChatWindowShortcuts::perform(Action action)
{
    switch (action) {
    case Action::newThreadClearingError:
        m_viewModel.createNewThread();
        m_viewModel.setErrorMessage(std::nullopt);
        break;
    case Action::newThread: m_viewModel.createNewThread(); break;
    case Action::showSettings: m_state.setShowSettings(true); break;
    case Action::showFolderPicker: m_state.setShowingFolderPicker(true); break;
    case Action::showPromptsLibrary: m_state.setShowPromptsLibrary(true); break;
    case Action::showAdvancedSearch: m_state.setShowAdvancedSearch(true); break;
    case Action::showSavedQueries: m_state.setShowSavedQueries(true); break;
    case Action::forcedIndex:
    case Action::index:
        // Both actions share the check and differ only in the flag sent: true for forcedIndex,
        // false for index. Without an indexed folder nothing is emitted, yet the key is still
        // consumed.
        if (m_viewModel.folderIndexed())
            emit m_state.indexRequested(action == Action::forcedIndex);
        break;
    case Action::chatMode: m_viewModel.setSearchMode(SearchMode::chat); break;
    case Action::searchMode: m_viewModel.setSearchMode(SearchMode::search); break;
    case Action::toggleSidebar: m_state.setShowSidebar(!m_state.showSidebar()); break;
    case Action::exportThread:
        // Without messages there is nothing to save (the header's export items are off too).
        if (!m_viewModel.messages().isEmpty())
            m_state.setShowingExportPanel(true);
        break;
    case Action::focusInput: AppEvents::shared().post(QStringLiteral("focusInputField")); break;
    case Action::screenshot: emit m_state.screenshotRequested(); break;
    case Action::filePicker: emit m_state.filePickerRequested(); break;
    // Not reached through handle, because consumes turns passOn away first.
    case Action::passOn: break;
    }
}
