// The sidebar's tests: a chat view model over a real chat database seeded with threads, the
// clock fixed, and the sidebar model over it.
#pragma once

#include "ViewModels/SidebarModel.h"
#include "ViewModels/ViewModelFixture.h"

// Qt's and QML's messages.
inline const QString kQtLabel = u"com.morlenco.vextalk.Qt"_s;

class SidebarFixture : public ViewModelFixture {
protected:
    ManualClock clock{at("2025-03-12T10:30:00Z")};
    std::unique_ptr<ChatViewModel> model;

    static ChatThread thread(const QString &id, const QString &title, const QDateTime &updatedAt = at("2025-03-12T09:00:00Z"),
                             bool pinned = false, std::optional<QString> category = std::nullopt)
    {
        return {.id = id, .title = title, .folderPath = u"/home/maria/atlas"_s, .category = std::move(category),
                .isPinned = pinned, .createdAt = updatedAt, .updatedAt = updatedAt};
    }

    // Stores the records, then makes the view model (which selects the first thread).
    void start(const ChatRecords &records)
    {
        openDatabase();
        database->insertRecords(records);
        model = makeViewModel();
    }
};
