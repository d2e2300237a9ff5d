// The conversation sidebar's view state over the chat window's `ChatViewModel`: the search text,
// the chosen category chip, the inline rename and the pending deletion, and the rows they leave
// of the view model's threads (`rows`, grouped into sections). It follows the view model's
// `threadsChanged` and `currentThreadIdChanged` and its own state, changing the rows in place;
// a new search text or chip rebuilds them. Every change of stored data goes through the view
// model; its one own database use is each row's preview, read when a delegate asks for it.
// Made by `Sidebar.qml`, so its state starts over with every new sidebar. QML type
// `SidebarModel`; main thread.
//
//   SidebarModel sidebar;
//   sidebar.setViewModel(&viewModel);
//   sidebar.setSearchText(u"budget"_s);
//   sidebar.startEditing(threadId);
#pragma once

#include "Models/ChatThread.h"
#include "ViewModels/SidebarRowModel.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

class ChatDatabase;
class ChatViewModel;

// The preview line of a thread's first message in `database`; nothing without one and when the
// read fails (an unopened database too).
[[nodiscard]] std::optional<QString> firstMessagePreview(ChatDatabase &database, const QString &threadId);

class SidebarModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChatViewModel *viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(SidebarRowModel *rows READ rowModel CONSTANT)
    // Empty while nothing is edited.
    Q_PROPERTY(QString editingThreadId READ editingThreadIdText NOTIFY editingChanged)
    Q_PROPERTY(QString editingTitle READ editingTitle WRITE setEditingTitle NOTIFY editingTitleChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool showingDeleteConfirmation READ showingDeleteConfirmation NOTIFY showingDeleteConfirmationChanged)
    Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY threadToDeleteChanged)
    // Empty for the "All" chip.
    Q_PROPERTY(QString selectedCategoryFilter READ selectedCategoryFilterText NOTIFY selectedCategoryFilterChanged)
    Q_PROPERTY(QStringList categories READ categories CONSTANT)
    // "threadList", "emptyState" or "noSearchResults".
    Q_PROPERTY(QString listArea READ listAreaText NOTIFY listAreaChanged)
    Q_PROPERTY(QString noResultsText READ noResultsMessage NOTIFY searchTextChanged)

public:
    explicit SidebarModel(QObject *parent = nullptr);

    [[nodiscard]] ChatViewModel *viewModel() const { return m_viewModel; }
    void setViewModel(ChatViewModel *viewModel);
    [[nodiscard]] SidebarRowModel *rowModel() { return &m_rows; }

    [[nodiscard]] const std::optional<QString> &editingThreadId() const { return m_editingThreadId; }
    [[nodiscard]] QString editingThreadIdText() const { return m_editingThreadId.value_or(QString()); }
    [[nodiscard]] const QString &editingTitle() const { return m_editingTitle; }
    void setEditingTitle(const QString &title);
    [[nodiscard]] const QString &searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    [[nodiscard]] bool showingDeleteConfirmation() const { return m_showingDeleteConfirmation; }
    [[nodiscard]] const std::optional<ChatThread> &threadToDelete() const { return m_threadToDelete; }
    // Empty while no thread is to be deleted.
    [[nodiscard]] QString deleteMessage() const;
    [[nodiscard]] const std::optional<QString> &selectedCategoryFilter() const { return m_selectedCategoryFilter; }
    [[nodiscard]] QString selectedCategoryFilterText() const { return m_selectedCategoryFilter.value_or(QString()); }
    [[nodiscard]] QStringList categories() const;
    [[nodiscard]] SidebarListArea listArea() const;
    [[nodiscard]] QString listAreaText() const;
    [[nodiscard]] QString noResultsMessage() const;
    // How many previews were read so far.
    [[nodiscard]] qsizetype previewReads() const { return m_previewReads; }

    // The header's button.
    Q_INVOKABLE void createNewThread();
    Q_INVOKABLE void clearSearch();
    // A chip: its category, or an empty text for "All".
    Q_INVOKABLE void selectCategory(const QString &category);
    // A single click selects the thread (again, when it is selected); a double click starts its
    // rename. Neither does anything on the row being edited.
    Q_INVOKABLE void clickRow(const QString &threadId);
    Q_INVOKABLE void doubleClickRow(const QString &threadId);
    // The field starts with the stored title; a rename of another row drops what was typed.
    Q_INVOKABLE void startEditing(const QString &threadId);
    // Renames with a non-empty text as typed (an unchanged one too); ends the editing always.
    Q_INVOKABLE void saveTitle(const QString &threadId);
    Q_INVOKABLE void togglePin(const QString &threadId);
    Q_INVOKABLE void setCategory(const QString &threadId, const QString &category);
    Q_INVOKABLE void removeCategory(const QString &threadId);
    // The confirmation: asked for a thread; "Delete" deletes it and forgets it, "Cancel" only
    // closes.
    Q_INVOKABLE void requestDelete(const QString &threadId);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();

    Q_INVOKABLE QString categoryIcon(const QString &category) const;
    Q_INVOKABLE QString dateIcon(const QString &heading) const;
    // The heading as shown: upper case.
    Q_INVOKABLE QString sectionTitle(const QString &heading) const;

signals:
    void viewModelChanged();
    void editingChanged();
    void editingTitleChanged();
    void searchTextChanged();
    void showingDeleteConfirmationChanged();
    void threadToDeleteChanged();
    void selectedCategoryFilterChanged();
    void listAreaChanged();

private:
    enum class Update { inPlace, rebuild };
    // The rows the current state leaves, applied as `update` says.
    void refresh(Update update);
    [[nodiscard]] std::optional<ChatThread> thread(const QString &threadId) const;
    [[nodiscard]] std::optional<QString> readPreview(const QString &threadId);
    void setShowingDeleteConfirmation(bool showing);
    void endEditing();

    QPointer<ChatViewModel> m_viewModel;
    SidebarRowModel m_rows;
    std::optional<QString> m_editingThreadId;
    QString m_editingTitle;
    QString m_searchText;
    bool m_showingDeleteConfirmation = false;
    std::optional<ChatThread> m_threadToDelete;
    std::optional<QString> m_selectedCategoryFilter;
    SidebarListArea m_listArea = SidebarListArea::emptyState;
    qsizetype m_previewReads = 0;
};
