/*
 * Keeps the sidebar's state and derives its rows from the view model's threads. Each change of
 * search, category, edited row or view model ends in refresh, which filters, groups and marks the
 * threads, then hands the result to m_rows. Pin, category, rename and delete requests are
 * forwarded to the view model, and the rows follow when it signals a change. Without a view model
 * the list is empty and those requests do nothing to stored data.
 */
#include "ViewModels/SidebarModel.h"

#include "Services/ChatDatabase.h"
#include "Utilities/Clock.h"
#include "Utilities/VexTalkError.h"
#include "ViewModels/ChatViewModel.h"

#include <QTimeZone>

using namespace Qt::StringLiterals;

std::optional<QString> firstMessagePreview(ChatDatabase &database, const QString &threadId)
{
    try {
        const std::optional<ChatMessage> first = database.getFirstMessage(threadId);
        return first ? previewText(first->content) : std::nullopt;
    } catch (const VexTalkError &) {
        return std::nullopt;  // a row without preview
    }
}

SidebarModel::SidebarModel(QObject *parent) : QObject(parent)
{
    // Previews are pulled one by one through this callback instead of being put into the rows, so
    // refresh itself reads no message. Capturing this is fine because m_rows is a member and does
    // not outlive it.
    m_rows.setPreviewReader([this](const QString &threadId) { return readPreview(threadId); });
}

void SidebarModel::setViewModel(ChatViewModel *viewModel)
{
    if (m_viewModel == viewModel)
        return;
    // The old view model must be cut off, or its changes would go on triggering refreshes here. If
    // it was destroyed, the QPointer is already null and there is nothing to disconnect.
    if (m_viewModel)
        disconnect(m_viewModel, nullptr, this, nullptr);
    m_viewModel = viewModel;
    if (m_viewModel) {
        connect(m_viewModel, &ChatViewModel::threadsChanged, this, [this] { refresh(Update::inPlace); });
        connect(m_viewModel, &ChatViewModel::currentThreadIdChanged, this, [this] { refresh(Update::inPlace); });
    }
    emit viewModelChanged();
    // The old rows belong to another view model, so they are replaced rather than matched.
    refresh(Update::rebuild);
}

// Recomputes the whole list from the current state; the update argument decides only how m_rows
// takes it over. State must therefore be set before the call.
void SidebarModel::refresh(Update update)
{
    QList<SidebarRow> rows;
    if (m_viewModel) {
        const QList<const ChatThread *> shown = filterThreads(m_viewModel->threads(), m_searchText, m_selectedCategoryFilter);
        // An empty optional equals no id, so without a current thread no row is selected; the
        // editing mark below works the same way.
        const std::optional<QString> &current = m_viewModel->currentThreadId();
        rows.reserve(shown.size());
        for (const ThreadSection &section : groupThreads(shown, Clock::now(), QTimeZone::systemTimeZone())) {
            for (const ChatThread *thread : section.threads)
                rows.append({*thread, section.period, current == thread->id, m_editingThreadId == thread->id});
        }
    }
    // The leading :: picks the free function over the member of the same name. The signal waits
    // until the rows are in place, so a handler that switches the view finds them already updated.
    const SidebarListArea area = ::listArea(!rows.isEmpty(), m_searchText);
    if (update == Update::rebuild)
        m_rows.reset(std::move(rows));
    else
        m_rows.apply(std::move(rows));
    if (area != m_listArea) {
        m_listArea = area;
        emit listAreaChanged();
    }
}

std::optional<ChatThread> SidebarModel::thread(const QString &threadId) const
{
    if (!m_viewModel)
        return std::nullopt;
    const std::optional<qsizetype> index = firstIndexById(m_viewModel->threads(), threadId);
    return index ? std::optional(m_viewModel->threads()[*index]) : std::nullopt;
}

std::optional<QString> SidebarModel::readPreview(const QString &threadId)
{
    if (!m_viewModel)
        return std::nullopt;
    // Counts attempts: a read that fails or finds no message is included.
    ++m_previewReads;
    return firstMessagePreview(m_viewModel->database(), threadId);
}

void SidebarModel::setEditingTitle(const QString &title)
{
    if (m_editingTitle == title)
        return;
    m_editingTitle = title;
    emit editingTitleChanged();
}

void SidebarModel::setSearchText(const QString &text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    emit searchTextChanged();
    refresh(Update::rebuild);
}

void SidebarModel::setShowingDeleteConfirmation(bool showing)
{
    if (m_showingDeleteConfirmation == showing)
        return;
    m_showingDeleteConfirmation = showing;
    emit showingDeleteConfirmationChanged();
}

QString SidebarModel::deleteMessage() const
{
    return m_threadToDelete ? deleteConfirmationMessage(m_threadToDelete->displayTitle()) : QString();
}

QStringList SidebarModel::categories() const { return sidebarCategories(); }

SidebarListArea SidebarModel::listArea() const { return m_listArea; }

QString SidebarModel::listAreaText() const
{
    switch (m_listArea) {
    case SidebarListArea::threadList:
        return u"threadList"_s;
    case SidebarListArea::emptyState:
        return u"emptyState"_s;
    case SidebarListArea::noSearchResults:
        return u"noSearchResults"_s;
    }
    return {};
}

QString SidebarModel::noResultsMessage() const { return noResultsText(m_searchText); }

void SidebarModel::createNewThread()
{
    if (m_viewModel)
        m_viewModel->createNewThread();
}

void SidebarModel::clearSearch() { setSearchText(QString()); }

void SidebarModel::selectCategory(const QString &category)
{
    // An empty category becomes no filter at all, so choosing "All" twice compares equal and does
    // not rebuild the rows.
    const std::optional<QString> chosen = category.isEmpty() ? std::nullopt : std::optional(category);
    if (m_selectedCategoryFilter == chosen)
        return;
    m_selectedCategoryFilter = chosen;
    emit selectedCategoryFilterChanged();
    refresh(Update::rebuild);
}

void SidebarModel::clickRow(const QString &threadId)
{
    if (m_viewModel && m_editingThreadId != threadId)
        m_viewModel->selectThread(threadId);
}

void SidebarModel::doubleClickRow(const QString &threadId)
{
    if (m_editingThreadId != threadId)
        startEditing(threadId);
}

void SidebarModel::startEditing(const QString &threadId)
{
    // An id that is no longer in the list leaves an edit in progress as it was.
    const std::optional<ChatThread> found = thread(threadId);
    if (!found)
        return;
    m_editingThreadId = threadId;
    emit editingChanged();
    // Called after m_editingThreadId is set; it stays silent when the stored title equals the text
    // already held.
    setEditingTitle(found->title);
    refresh(Update::inPlace);
}

void SidebarModel::endEditing()
{
    m_editingThreadId.reset();
    emit editingChanged();
    setEditingTitle(QString());
    refresh(Update::inPlace);
}

void SidebarModel::saveTitle(const QString &threadId)
{
    // The rename must come before endEditing, which clears m_editingTitle. With an empty text the
    // old title stays.
    if (m_viewModel && !m_editingTitle.isEmpty())
        m_viewModel->renameThread(threadId, m_editingTitle);
    endEditing();
}

void SidebarModel::togglePin(const QString &threadId)
{
    if (m_viewModel)
        m_viewModel->toggleThreadPin(threadId);
}

void SidebarModel::setCategory(const QString &threadId, const QString &category)
{
    if (m_viewModel)
        m_viewModel->updateThreadCategory(threadId, category);
}

void SidebarModel::removeCategory(const QString &threadId)
{
    // Passes no category at all, whereas setCategory hands on its text as given, even an empty
    // one.
    if (m_viewModel)
        m_viewModel->updateThreadCategory(threadId, std::nullopt);
}

void SidebarModel::requestDelete(const QString &threadId)
{
    const std::optional<ChatThread> found = thread(threadId);
    if (!found)
        return;
    // A copy of the thread is held, so the question keeps its title even if the list changes while
    // it is open.
    m_threadToDelete = found;
    emit threadToDeleteChanged();
    setShowingDeleteConfirmation(true);
}

void SidebarModel::confirmDelete()
{
    // Deletes before the reset below, since the id is read from the held thread. The confirmation
    // closes even if there was nothing to delete.
    if (m_threadToDelete && m_viewModel)
        m_viewModel->deleteThread(m_threadToDelete->id);
    m_threadToDelete.reset();
    emit threadToDeleteChanged();
    setShowingDeleteConfirmation(false);
}

// The held thread stays, so deleteMessage keeps its text until the next request replaces it.
void SidebarModel::cancelDelete() { setShowingDeleteConfirmation(false); }

QString SidebarModel::categoryIcon(const QString &category) const
{
    // As in selectCategory, an empty text stands for no category.
    return ::categoryIcon(category.isEmpty() ? std::nullopt : std::optional(category));
}

QString SidebarModel::dateIcon(const QString &heading) const { return ::dateIcon(heading); }

QString SidebarModel::sectionTitle(const QString &heading) const { return heading.toUpper(); }
