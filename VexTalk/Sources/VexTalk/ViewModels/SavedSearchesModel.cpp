/*
 * Data runs one way and actions the other. The view model's change signals bring its lists into
 * the two row models, while an action looks up a row's id in the view model's current list and
 * calls the view model, without touching the rows itself. During appear() the signals are held off
 * by m_appearing and the rows are filled once at the end. The save dialog's state lives here, but
 * canSave() also depends on the composer's text, so changes to either side announce it.
 */
#include "ViewModels/SavedSearchesModel.h"

#include "ViewModels/ChatViewModel.h"
#include "ViewModels/SearchFilterRules.h"

using namespace Qt::StringLiterals;

SavedSearchesModel::SavedSearchesModel(QObject *parent) : QObject(parent)
{
    m_timeRefresh.setInterval(kTimeRefreshInterval);
    // The timer only starts in appear(), so before the first showing nothing is signalled.
    connect(&m_timeRefresh, &QTimer::timeout, this, [this] { m_savedRows.refreshTimes(); });
}

void SavedSearchesModel::setViewModel(ChatViewModel *viewModel)
{
    if (m_viewModel == viewModel)
        return;
    // Without this the earlier view model's signals would still reach the handlers, and setting it
    // again later would connect them twice.
    if (m_viewModel)
        disconnect(m_viewModel, nullptr, this, nullptr);
    m_viewModel = viewModel;
    if (m_viewModel) {
        connect(m_viewModel, &ChatViewModel::savedQueriesChanged, this, [this] {
            if (!m_appearing)
                m_savedRows.apply(m_viewModel->savedQueries());
        });
        connect(m_viewModel, &ChatViewModel::searchHistoryChanged, this, [this] {
            if (!m_appearing)
                m_historyRows.apply(m_viewModel->searchHistory());
        });
        connect(m_viewModel, &ChatViewModel::inputTextChanged, this, &SavedSearchesModel::canSaveChanged);
        // Another view model's lists have no continuity with the rows shown, so they are replaced
        // rather than matched.
        m_savedRows.reset(m_viewModel->savedQueries());
        m_historyRows.reset(m_viewModel->searchHistory());
    } else {
        m_savedRows.reset({});
        m_historyRows.reset({});
    }
    emit viewModelChanged();
    emit canSaveChanged();
}

void SavedSearchesModel::setNewQueryName(const QString &name)
{
    if (m_newQueryName == name)
        return;
    m_newQueryName = name;
    emit newQueryNameChanged();
    // Sent on every change of the name, even when the answer stays the same, as from "a" to "ab".
    emit canSaveChanged();
}

bool SavedSearchesModel::canSave() const
{
    return !m_newQueryName.isEmpty() && m_viewModel && !m_viewModel->inputText().isEmpty();
}

void SavedSearchesModel::appear()
{
    if (!m_viewModel)
        return;
    // The lists of a showing arrive whole, without the effects of single insertions.
    m_appearing = true;
    // Change signals sent during these two loads find m_appearing set and leave the rows alone.
    m_viewModel->loadSavedQueries();
    m_viewModel->loadSearchHistory();
    m_appearing = false;
    // Read directly from the view model, so the rows are right even if a load sent no signal.
    m_savedRows.reset(m_viewModel->savedQueries());
    m_historyRows.reset(m_viewModel->searchHistory());
    m_timeRefresh.start();
}

void SavedSearchesModel::loadQuery(const QString &queryId)
{
    if (!m_viewModel)
        return;
    // The row may be older than the list, so its id is looked up again and a missing one ends the
    // action quietly.
    if (const std::optional<qsizetype> index = firstIndexById(m_viewModel->savedQueries(), queryId))
        m_viewModel->loadSavedQuery(m_viewModel->savedQueries()[*index]);
}

void SavedSearchesModel::toggleFavorite(const QString &queryId)
{
    if (!m_viewModel)
        return;
    if (const std::optional<qsizetype> index = firstIndexById(m_viewModel->savedQueries(), queryId))
        m_viewModel->toggleSavedQueryFavorite(m_viewModel->savedQueries()[*index]);
}

void SavedSearchesModel::deleteQuery(const QString &queryId)
{
    if (!m_viewModel)
        return;
    if (const std::optional<qsizetype> index = firstIndexById(m_viewModel->savedQueries(), queryId)) {
        const SavedQuery query = m_viewModel->savedQueries()[*index];  // the list changes under the call
        m_viewModel->deleteSavedQuery(query);
    }
}

void SavedSearchesModel::reuseHistoryEntry(const QString &entryId)
{
    if (!m_viewModel)
        return;
    const std::optional<qsizetype> index = firstIndexById(m_viewModel->searchHistory(), entryId);
    if (!index)
        return;
    // Worked out in full before either setter runs, so whatever setInputText() sets off can't
    // change the filters applied after it.
    const SearchInput reused =
        applyHistoryEntry(m_viewModel->searchHistory()[*index], m_viewModel->inputText(), m_viewModel->searchFilters());
    m_viewModel->setInputText(reused.inputText);
    m_viewModel->setSearchFilters(reused.filters);
}

void SavedSearchesModel::clearHistory()
{
    if (m_viewModel)
        m_viewModel->clearSearchHistory();
}

void SavedSearchesModel::setShowSaveDialog(bool shown)
{
    if (m_showSaveDialog == shown)
        return;
    m_showSaveDialog = shown;
    emit showSaveDialogChanged();
}

void SavedSearchesModel::setSaveFailure(const QString &failure)
{
    if (m_saveFailure == failure)
        return;
    m_saveFailure = failure;
    emit saveFailureChanged();
}

void SavedSearchesModel::openSaveDialog()
{
    // Cleared before the dialog is shown, so it never opens with the last name or failure. Closing
    // goes the other way round and hides it first.
    setNewQueryName({});
    setSaveFailure({});
    setShowSaveDialog(true);
}

void SavedSearchesModel::closeSaveDialog()
{
    setShowSaveDialog(false);
    setNewQueryName({});
    setSaveFailure({});
}

bool SavedSearchesModel::save()
{
    // This check also guarantees that m_viewModel is not null for the call below.
    if (!canSave())
        return false;
    QString failure;
    if (!m_viewModel->saveCurrentSearch(m_newQueryName, &failure)) {
        setSaveFailure(u"Could not save: "_s + failure);
        return false;
    }
    closeSaveDialog();
    return true;
}
