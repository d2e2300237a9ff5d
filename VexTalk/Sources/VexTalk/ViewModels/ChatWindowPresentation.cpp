// What the chat window's frame reads from the view model and the answers it gives.
#include "ViewModels/ChatViewModel.h"

#include "Models/JsonCoding.h"
#include "Utilities/FilePaths.h"

// A missing confirmation is sent as a null pointer value, which QML reads as null; a default
// QVariant would arrive as undefined and behave differently in strict comparisons.
QVariant ChatViewModel::pendingToolConfirmationValue() const
{
    if (!m_pendingToolConfirmation)
        return QVariant::fromValue(nullptr);
    return variantFromJson(encodeToolCall(*m_pendingToolConfirmation));
}

QVariant ChatViewModel::indexingProgressValue() const
{
    if (!m_indexingProgress)
        return QVariant::fromValue(nullptr);
    return variantFromJson(encodeIndexingProgress(*m_indexingProgress));
}

QString ChatViewModel::activeFolderName() const
{
    return textAfterLastSlash(m_activeFolderPath);
}

bool ChatViewModel::searchFiltersActive() const
{
    return m_searchFilters.isActive();
}

QString ChatViewModel::searchFiltersDescription() const
{
    return m_searchFilters.displayDescription();
}

void ChatViewModel::clearErrorMessage()
{
    setErrorMessage(std::nullopt);
}

void ChatViewModel::answerToolCall(const QString &callId, bool allowed)
{
    // The answer counts only while the call it names is still the pending one. A late or repeated
    // answer is dropped, because confirmToolCall and denyToolCall take no id and could not tell
    // which call was meant.
    if (!m_pendingToolConfirmation || m_pendingToolConfirmation->id != callId)
        return;
    if (allowed)
        confirmToolCall();
    else
        denyToolCall();
}
