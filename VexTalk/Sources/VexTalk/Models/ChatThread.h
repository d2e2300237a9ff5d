// One conversation, a row of the sidebar. Identified by `id` (no field-wise equality);
// `id` and `createdAt` stay as made, the other fields change.
#pragma once

#include "Models/JsonCoding.h"

#include <QDateTime>
#include <QString>

#include <optional>

struct ChatThread {
    QString id;
    QString title;
    std::optional<QString> folderPath;  // the folder the conversation is about
    std::optional<QString> category;    // free text chosen in the sidebar
    bool isPinned = false;
    QDateTime createdAt;
    QDateTime updatedAt;  // moved by saved messages, new titles and new categories

    // `title` unless it is empty or exactly "New Chat"; then the folder's own name, else "New Chat".
    [[nodiscard]] QString displayTitle() const;
    // "just now" within 60 s of `updatedAt` (or before it), else the abbreviated relative age.
    [[nodiscard]] QString formattedDate() const;
};

// {"id", "title", "folderPath", "category", "isPinned", "createdAt", "updatedAt"}; the two
// optional texts may be left out. Read by the preview seeds.
[[nodiscard]] ChatThread decodeChatThread(const Json &json);
