/*
 * Holds the window's presentation flags and routes each setter through one helper, so QML bindings
 * and C++ listeners hear of a flag only when its value differs. Settings can also be opened from
 * elsewhere in the application, through a connection made in the constructor. A re-index request
 * is not carried out here: it leaves as a signal, with its force flag read from the keyboard
 * during the call.
 */
#include "ViewModels/ChatWindowState.h"

#include "Platform/AppEvents.h"
#include "Views/QmlModule.h"

#include <QGuiApplication>

namespace {

// Stores `value` in `field` and emits `changed` when it differs.
void assign(ChatWindowState *state, bool &field, bool value, void (ChatWindowState::*changed)())
{
    // Setting true twice emits once, and a slot that writes the same value back stops here instead
    // of looping.
    if (field == value)
        return;
    // Stored before the signal, because directly connected slots and bindings read the getter
    // while it is being emitted.
    field = value;
    emit(state->*changed)();
}

} // namespace

ChatWindowState::ChatWindowState(QObject *parent) : QObject(parent)
{
    // Passing `this` as context ends the connection with this object, so the lambda cannot run on
    // a destroyed state.
    connect(&AppEvents::shared(), &AppEvents::openSettings, this, [this] { setShowSettings(true); });
}

void ChatWindowState::setShowingFolderPicker(bool shown)
{
    assign(this, m_showingFolderPicker, shown, &ChatWindowState::showingFolderPickerChanged);
}

void ChatWindowState::setShowingExportPanel(bool shown)
{
    assign(this, m_showingExportPanel, shown, &ChatWindowState::showingExportPanelChanged);
}

void ChatWindowState::setShowSidebar(bool shown)
{
    assign(this, m_showSidebar, shown, &ChatWindowState::showSidebarChanged);
}

void ChatWindowState::setShowSettings(bool shown)
{
    assign(this, m_showSettings, shown, &ChatWindowState::showSettingsChanged);
}

void ChatWindowState::setShowModelPicker(bool shown)
{
    assign(this, m_showModelPicker, shown, &ChatWindowState::showModelPickerChanged);
}

void ChatWindowState::setShowPromptsLibrary(bool shown)
{
    assign(this, m_showPromptsLibrary, shown, &ChatWindowState::showPromptsLibraryChanged);
}

void ChatWindowState::setShowAdvancedSearch(bool shown)
{
    assign(this, m_showAdvancedSearch, shown, &ChatWindowState::showAdvancedSearchChanged);
}

void ChatWindowState::setShowSavedQueries(bool shown)
{
    assign(this, m_showSavedQueries, shown, &ChatWindowState::showSavedQueriesChanged);
}

void ChatWindowState::setIsDraggingOver(bool over)
{
    assign(this, m_isDraggingOver, over, &ChatWindowState::isDraggingOverChanged);
}

void ChatWindowState::setIsRecordingVoice(bool recording)
{
    assign(this, m_isRecordingVoice, recording, &ChatWindowState::isRecordingVoiceChanged);
}

void ChatWindowState::setPresentingSheet(bool presenting)
{
    assign(this, m_presentingSheet, presenting, &ChatWindowState::presentingSheetChanged);
}

QUrl ChatWindowState::viewUrl(const QString &name) const
{
    return moduleViewUrl(name);
}

void ChatWindowState::requestReindex()
{
    // Asks the system for the keys held now; `keyboardModifiers()` would give the state as of the
    // last event received.
    emit indexRequested(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier));
}
