// Writes to the chat database or to a folder's manifest without end, printing one line after
// each write has returned, for the kill tests. Usage:
//   vextalk_chat_store_writer database          (the database of $XDG_DATA_HOME)
//   vextalk_chat_store_writer manifest FOLDER
#include "Models/IndexingManifest.h"
#include "Services/ChatDatabase.h"
#include "Utilities/Clock.h"
#include "Utilities/Identifiers.h"

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Unbuffered, so that every printed line is out before the next write starts.
void say(const std::string &line)
{
    const std::string text = line + '\n';
    (void)::write(STDOUT_FILENO, text.data(), text.size());
}

constexpr int kMaxRounds = 100'000;  // the test kills the writer long before

ChatMessage messageFor(const QString &threadId, ChatMessage::MessageRole role)
{
    return ChatMessage(newUUID(), threadId, role, QStringLiteral("text"), std::nullopt, std::nullopt,
                       QList<SearchResult>{SearchResult(QStringLiteral("/w/a.rs"), 1, QStringLiteral("c"), 0.5)}, true,
                       Clock::now(), std::nullopt, std::nullopt);
}

void writeDatabase()
{
    ChatDatabase database;
    say("open");
    QStringList threads;
    for (int i = 0; i < kMaxRounds; ++i) {
        const ChatThread thread = database.createThread(QStringLiteral("T%1").arg(i), std::nullopt);
        threads << thread.id;
        say("thread " + thread.id.toStdString());
        database.saveMessage(messageFor(thread.id, ChatMessage::MessageRole::user));
        database.saveMessage(messageFor(thread.id, ChatMessage::MessageRole::assistant));
        say("messages " + thread.id.toStdString());
        database.addSearchHistory(QStringLiteral("q%1").arg(i), std::nullopt, std::nullopt, i);
        say("history");
        if (i % 3 == 2) {
            say("deleting " + threads[i - 2].toStdString());
            database.deleteThread(threads[i - 2]);
            say("deleted " + threads[i - 2].toStdString());
        }
    }
}

void writeManifest(const QString &folder)
{
    IndexingManifest manifest = IndexingManifest::load(folder);
    for (int i = 0; i < kMaxRounds; ++i) {
        manifest.recordProcessed(folder + QStringLiteral("/file-%1.png").arg(manifest.files.size()),
                                 QString(64, u'0'), std::nullopt);
        manifest.save(folder);
        say("saved " + std::to_string(manifest.files.size()));
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "database") == 0)
        writeDatabase();
    else if (argc == 3 && std::strcmp(argv[1], "manifest") == 0)
        writeManifest(QString::fromLocal8Bit(argv[2]));
    else
        return 2;
    return 0;
}
