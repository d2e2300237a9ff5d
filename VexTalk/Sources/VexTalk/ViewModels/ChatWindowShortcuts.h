// The chat window's keys: one filter that sees each key press meant for the window before the
// focused QML item and before the shortcuts of the menu bar and of QML, and answers the
// nineteen rows of its table in order. A row needs Ctrl (the platform's Command); modifiers are
// tested for presence only, Shift only where a row says; the character is the one the key
// produces, read from the key code so that Ctrl does not hide it ("N" with Shift is "n",
// Ctrl+Shift+1 gives "!"). Key repeats repeat the action. A consumed row eats the press; every
// other press, and every press while a sheet, popover or panel is shown, goes on unchanged.
// Main thread.
//
//   ChatWindowShortcuts shortcuts(window.windowState(), viewModel);
//   shortcuts.watch(window);
#pragma once

#include <QObject>
#include <QPointer>

#include <array>
#include <optional>

class ChatViewModel;
class ChatWindowState;
class QWidget;

class ChatWindowShortcuts : public QObject {
    Q_OBJECT
public:
    enum class Action {
        newThreadClearingError,
        newThread,
        showSettings,
        showFolderPicker,
        showPromptsLibrary,
        showAdvancedSearch,
        showSavedQueries,
        forcedIndex,
        index,
        chatMode,
        searchMode,
        toggleSidebar,
        exportThread,
        focusInput,
        screenshot,
        filePicker,
        passOn,
    };
    enum class Shift { ignored, required, absent };
    struct Row {
        char character;
        Shift shift;
        Action action;
    };

    // The rows in the order they are tried; the first that matches answers.
    static const std::array<Row, 19> &rows();
    // The row a press answers to: Ctrl held, the key's character and the Shift test.
    [[nodiscard]] static std::optional<Row> match(int key, Qt::KeyboardModifiers modifiers);

    ChatWindowShortcuts(ChatWindowState &state, ChatViewModel &viewModel, QObject *parent = nullptr);
    ~ChatWindowShortcuts() override;

    // Takes the presses meant for `window` and its widgets (and the QML items inside them).
    void watch(QWidget &window);
    // Whether a press would be consumed now: a row other than a pass-on one, no sheet shown.
    [[nodiscard]] bool consumes(int key, Qt::KeyboardModifiers modifiers) const;
    // Answers one press; whether it was consumed.
    bool handle(int key, Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Whether a press delivered to `receiver` is meant for the watched window.
    [[nodiscard]] bool isInWindow(QObject *receiver) const;
    void perform(Action action);

    ChatWindowState &m_state;
    ChatViewModel &m_viewModel;
    QPointer<QWidget> m_window;
};
