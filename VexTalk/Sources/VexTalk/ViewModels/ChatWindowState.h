// What the chat window presents beside the conversation: which sheet, panel, popover or overlay
// is open and whether the sidebar is shown, plus the requests of the window's actions whose
// operations live elsewhere (indexing, capture, the file picker, export and copy), which their
// owners connect to. Owned by `ChatWindow` and given to its QML root; also made by previews.
// QML type `ChatWindowState`; main thread.
//
//   connect(&state, &ChatWindowState::indexRequested, &viewModel, &ChatViewModel::indexFolder);
//   state.setShowSettings(true);  // the settings sheet opens, when it exists
//
// Every arrival of AppEvents' `openSettings` sets `showSettings`.
#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class ChatWindowState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the chat window")
    Q_PROPERTY(bool showingFolderPicker READ showingFolderPicker WRITE setShowingFolderPicker NOTIFY showingFolderPickerChanged)
    Q_PROPERTY(bool showingExportPanel READ showingExportPanel WRITE setShowingExportPanel NOTIFY showingExportPanelChanged)
    Q_PROPERTY(bool showSidebar READ showSidebar WRITE setShowSidebar NOTIFY showSidebarChanged)
    Q_PROPERTY(bool showSettings READ showSettings WRITE setShowSettings NOTIFY showSettingsChanged)
    Q_PROPERTY(bool showModelPicker READ showModelPicker WRITE setShowModelPicker NOTIFY showModelPickerChanged)
    Q_PROPERTY(bool showPromptsLibrary READ showPromptsLibrary WRITE setShowPromptsLibrary NOTIFY showPromptsLibraryChanged)
    Q_PROPERTY(bool showAdvancedSearch READ showAdvancedSearch WRITE setShowAdvancedSearch NOTIFY showAdvancedSearchChanged)
    Q_PROPERTY(bool showSavedQueries READ showSavedQueries WRITE setShowSavedQueries NOTIFY showSavedQueriesChanged)
    Q_PROPERTY(bool isDraggingOver READ isDraggingOver WRITE setIsDraggingOver NOTIFY isDraggingOverChanged)
    Q_PROPERTY(bool isRecordingVoice READ isRecordingVoice WRITE setIsRecordingVoice NOTIFY isRecordingVoiceChanged)
    // Set by the view while a sheet, popover or panel is shown over the window: then every key
    // press goes to it.
    Q_PROPERTY(bool presentingSheet READ presentingSheet WRITE setPresentingSheet NOTIFY presentingSheetChanged)

public:
    explicit ChatWindowState(QObject *parent = nullptr);

    [[nodiscard]] bool showingFolderPicker() const { return m_showingFolderPicker; }
    void setShowingFolderPicker(bool shown);
    [[nodiscard]] bool showingExportPanel() const { return m_showingExportPanel; }
    void setShowingExportPanel(bool shown);
    [[nodiscard]] bool showSidebar() const { return m_showSidebar; }
    void setShowSidebar(bool shown);
    [[nodiscard]] bool showSettings() const { return m_showSettings; }
    void setShowSettings(bool shown);
    [[nodiscard]] bool showModelPicker() const { return m_showModelPicker; }
    void setShowModelPicker(bool shown);
    [[nodiscard]] bool showPromptsLibrary() const { return m_showPromptsLibrary; }
    void setShowPromptsLibrary(bool shown);
    [[nodiscard]] bool showAdvancedSearch() const { return m_showAdvancedSearch; }
    void setShowAdvancedSearch(bool shown);
    [[nodiscard]] bool showSavedQueries() const { return m_showSavedQueries; }
    void setShowSavedQueries(bool shown);
    [[nodiscard]] bool isDraggingOver() const { return m_isDraggingOver; }
    void setIsDraggingOver(bool over);
    [[nodiscard]] bool isRecordingVoice() const { return m_isRecordingVoice; }
    void setIsRecordingVoice(bool recording);
    [[nodiscard]] bool presentingSheet() const { return m_presentingSheet; }
    void setPresentingSheet(bool presenting);

    // The module's view `Views/<name>.qml`, or an empty URL while that view does not exist
    // (its region stays empty, its sheet is not shown).
    Q_INVOKABLE QUrl viewUrl(const QString &name) const;

    // The re-index button: `indexRequested` with force while Alt is held at this moment.
    Q_INVOKABLE void requestReindex();

signals:
    void showingFolderPickerChanged();
    void showingExportPanelChanged();
    void showSidebarChanged();
    void showSettingsChanged();
    void showModelPickerChanged();
    void showPromptsLibraryChanged();
    void showAdvancedSearchChanged();
    void showSavedQueriesChanged();
    void isDraggingOverChanged();
    void isRecordingVoiceChanged();
    void presentingSheetChanged();

    // Requests of the window's actions.
    void indexRequested(bool force);
    void screenshotRequested();
    void filePickerRequested();
    void exportThreadRequested();
    void copyThreadRequested();
    // The microphone button: voice input starts, or stops while recording.
    void voiceInputToggleRequested();

private:
    bool m_showingFolderPicker = false;
    bool m_showingExportPanel = false;
    bool m_showSidebar = true;
    bool m_showSettings = false;
    bool m_showModelPicker = false;
    bool m_showPromptsLibrary = false;
    bool m_showAdvancedSearch = false;
    bool m_showSavedQueries = false;
    bool m_isDraggingOver = false;
    bool m_isRecordingVoice = false;
    bool m_presentingSheet = false;
};
