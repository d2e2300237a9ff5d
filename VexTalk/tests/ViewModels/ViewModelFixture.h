// The chat view model over a temporary data folder: a real chat database (or one that cannot
// be opened), a private defaults file, provider settings over an in-memory keyring and the
// scripted services.
#pragma once

#include "ViewModels/ChatViewModel.h"

#include "Platform/DefaultsStore.h"
#include "QtPrinters.h"
#include "Services/AISettings.h"
#include "Services/ChatDatabase.h"
#include "Utilities/Clock.h"
#include "Utilities/Identifiers.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/ScriptedChatServices.h"
#include "fakes/ScriptedFileDialogs.h"

#include "test_support/scoped_env.h"
#include "test_support/temp_dir.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

using namespace Qt::StringLiterals;

inline const QString kLabel = u"com.morlenco.vextalk.ChatViewModel"_s;

inline QDateTime at(const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); }

inline ChatMessage makeMessage(const QString &threadId, ChatMessage::MessageRole role, const QString &content,
                        QDateTime createdAt = Clock::now())
{
    return ChatMessage(newUUID(), threadId, role, content, std::nullopt, std::nullopt, std::nullopt, false,
                       std::move(createdAt), std::nullopt, std::nullopt);
}

// A data folder with a real chat database (or, with `closed`, one that cannot be opened; the
// file read back with `sqlite3`), a private defaults file and provider settings over an
// in-memory keyring.
class ViewModelFixture : public ::testing::Test {
protected:
    test_support::TempDir dir;
    QString defaultsPath = QString::fromStdString((dir.path() / "defaults.json").string());
    std::unique_ptr<DefaultsStore> defaults = std::make_unique<DefaultsStore>(defaultsPath);
    FakeSecretStore secrets;
    AISettings settings{*defaults, secrets};
    ScriptedFileDialogs fileDialogs;
    std::unique_ptr<test_support::ScopedEnv> dataHome;
    std::unique_ptr<ChatDatabase> database;
    ScriptedAIClient *ai = nullptr;
    RecordingAgent *agent = nullptr;
    ScriptedFolderSearch *search = nullptr;
    RecordingExporter *exporter = nullptr;
    ScriptedIndexer *indexer = nullptr;
    ChatViewModel::Timings timings{.focusDelay = std::chrono::milliseconds(0)};
    // The availability the AI fake answers at once; unset, its probes wait for the test.
    std::optional<bool> availability;

    void openDatabase(bool closed = false)
    {
        const auto data = dir.path() / "data";
        if (closed)
            std::ofstream(data) << "not a folder";
        dataHome = std::make_unique<test_support::ScopedEnv>("XDG_DATA_HOME", data.string());
        database = std::make_unique<ChatDatabase>();
    }

    std::unique_ptr<ChatViewModel> makeViewModel()
    {
        if (!database)
            openDatabase();
        ScriptedChatServices scripted = makeScriptedChatServices();
        ai = scripted.ai;
        agent = scripted.agent;
        search = scripted.search;
        exporter = scripted.exporter;
        indexer = scripted.indexer;
        ai->availability = availability;
        return std::make_unique<ChatViewModel>(std::move(scripted.services), *database, *defaults, settings,
                                               fileDialogs, timings);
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

    // The keys of the defaults file as written (reopened from disk).
    std::optional<DefaultsValue> storedValue(const QString &key) const { return DefaultsStore(defaultsPath).value(key); }

    static QStringList messageTexts(const ChatViewModel &model)
    {
        QStringList texts;
        for (const ChatMessage &message : model.messages())
            texts.append(message.content);
        return texts;
    }
    static QStringList threadIds(const ChatViewModel &model)
    {
        QStringList ids;
        for (const ChatThread &thread : model.threads())
            ids.append(thread.id);
        return ids;
    }
};
