/*
 * Derives a conversation's shown title and age from its stored fields, without changing them, and
 * builds a conversation from JSON.
 */
#include "Models/ChatThread.h"

#include "Utilities/Clock.h"
#include "Utilities/FilePaths.h"
#include "Utilities/Formatters.h"

QString ChatThread::displayTitle() const
{
    static const QString newChat = QStringLiteral("New Chat");
    // The comparison is exact, so "new chat" is shown as written. A thread still titled "New Chat"
    // with folder "/home/me/notes" shows "notes".
    if (!title.isEmpty() && title != newChat)
        return title;
    if (folderPath)
        return lastPathComponent(*folderPath);
    return newChat;
}

QString ChatThread::formattedDate() const
{
    const QDateTime now = Clock::now();
    // 59,999 ms gives 59.999 and still counts as just now; 60,000 ms goes on to the relative form.
    if (double(updatedAt.msecsTo(now)) / 1000.0 < 60.0)
        return QStringLiteral("just now");
    return formatRelativeDate(updatedAt, now);
}

ChatThread decodeChatThread(const Json &json)
{
    requireObject(json);
    return ChatThread{
        .id = field(json, "id", decodeString),
        .title = field(json, "title", decodeString),
        .folderPath = optionalField(json, "folderPath", decodeString),
        .category = optionalField(json, "category", decodeString),
        .isPinned = field(json, "isPinned", decodeBool),
        .createdAt = field(json, "createdAt", decodeDate),
        .updatedAt = field(json, "updatedAt", decodeDate),
    };
}
