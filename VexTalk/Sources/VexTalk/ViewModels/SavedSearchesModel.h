// The saved-searches sheet's view state over the chat window's `ChatViewModel`: the rows of its
// two tabs, which follow the view model's `savedQueriesChanged` and `searchHistoryChanged` in
// place, and the save dialog (its name field and the failure line of the last save). Its
// actions call the view model's operations by a row's id; neither loading a saved query nor
// reusing a history entry runs a search or changes the search mode. Made by
// `SavedQueriesSheet.qml` with every showing. QML type `SavedSearchesModel`; main thread.
//
//   SavedSearchesModel sheet;
//   sheet.setViewModel(&viewModel);
//   sheet.appear();                    // loads both lists
//   sheet.reuseHistoryEntry(entryId);  // the query into the composer, its filters applied
#pragma once

#include "ViewModels/SavedQueryListModel.h"
#include "ViewModels/SearchHistoryListModel.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>

class ChatViewModel;

class SavedSearchesModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChatViewModel *viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(SavedQueryListModel *savedRows READ savedRows CONSTANT)
    Q_PROPERTY(SearchHistoryListModel *historyRows READ historyRows CONSTANT)
    Q_PROPERTY(bool showSaveDialog READ showSaveDialog NOTIFY showSaveDialogChanged)
    Q_PROPERTY(QString newQueryName READ newQueryName WRITE setNewQueryName NOTIFY newQueryNameChanged)
    // "Could not save: " and the store's description after a failed save; empty otherwise.
    Q_PROPERTY(QString saveFailure READ saveFailure NOTIFY saveFailureChanged)
    // A name (blanks count) and text in the composer.
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged)

public:
    // How often the times since last use are shown again.
    static constexpr std::chrono::seconds kTimeRefreshInterval{30};

    explicit SavedSearchesModel(QObject *parent = nullptr);

    [[nodiscard]] ChatViewModel *viewModel() const { return m_viewModel; }
    void setViewModel(ChatViewModel *viewModel);
    [[nodiscard]] SavedQueryListModel *savedRows() { return &m_savedRows; }
    [[nodiscard]] SearchHistoryListModel *historyRows() { return &m_historyRows; }
    [[nodiscard]] bool showSaveDialog() const { return m_showSaveDialog; }
    [[nodiscard]] const QString &newQueryName() const { return m_newQueryName; }
    void setNewQueryName(const QString &name);
    [[nodiscard]] const QString &saveFailure() const { return m_saveFailure; }
    [[nodiscard]] bool canSave() const;

    // The sheet came on screen: loads the saved queries, then the history, and keeps the
    // times since last use current while the sheet lives.
    Q_INVOKABLE void appear();
    // The actions of a row, by the record's id; an id the view model no longer lists does nothing.
    Q_INVOKABLE void loadQuery(const QString &queryId);
    Q_INVOKABLE void toggleFavorite(const QString &queryId);
    Q_INVOKABLE void deleteQuery(const QString &queryId);
    Q_INVOKABLE void reuseHistoryEntry(const QString &entryId);
    Q_INVOKABLE void clearHistory();
    // The save dialog: opens with an empty name; closes by "Cancel" (`closeSaveDialog()`), or by
    // `save()` once the store took the query (a failure keeps it open with its name and the
    // failure line). Closing empties the name.
    Q_INVOKABLE void openSaveDialog();
    Q_INVOKABLE void closeSaveDialog();
    Q_INVOKABLE bool save();

signals:
    void viewModelChanged();
    void showSaveDialogChanged();
    void newQueryNameChanged();
    void saveFailureChanged();
    void canSaveChanged();

private:
    void setSaveFailure(const QString &failure);
    void setShowSaveDialog(bool shown);

    QPointer<ChatViewModel> m_viewModel;
    SavedQueryListModel m_savedRows;
    SearchHistoryListModel m_historyRows;
    QTimer m_timeRefresh;
    bool m_appearing = false;  // loading the lists of a showing
    bool m_showSaveDialog = false;
    QString m_newQueryName;
    QString m_saveFailure;
};
