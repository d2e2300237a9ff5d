// The sidebar's tests: a chat view model over a real chat database seeded with threads, the
// clock fixed, the sidebar model over it, and the database file read back with `sqlite3`.
#pragma once

#include "ViewModels/SidebarModel.h"
#include "ViewModels/ViewModelFixture.h"

#include <QProcess>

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

    [[nodiscard]] QString databaseFile() const
    {
        return QString::fromStdString((dir.path() / "data" / "com.morlenco.vextalk" / "chat_history.db").string());
    }
    // What `sqlite3` prints for `query` on the database file, without the last line break.
    [[nodiscard]] QString sqlite(const QString &query) const
    {
        QProcess program;
        program.start(u"sqlite3"_s, {databaseFile(), query});
        if (!program.waitForFinished(30000))
            return u"<sqlite3 did not finish>"_s;
        return QString::fromUtf8(program.readAllStandardOutput()).chopped(1);
    }
};
