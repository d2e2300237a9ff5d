// The world of one seeded preview, set up in this order and taken down in reverse: fresh XDG
// folders (set in the environment, removed afterwards) and the seed's folders in that fresh
// home, the fixed clock and time zone, the
// defaults file written before anything reads it, the keys in memory, the chat store, and the
// chat view model (over that store, with services that do nothing) and the window state the
// view gets. While the process's provider settings are not made yet, they keep their keys in
// memory too, holding the first seed's keys. Main thread; one session at a time.
//
//   PreviewSession session(seed);   // throws VexTalkError when a folder cannot be made
//   view->setProperty("viewModel", QVariant::fromValue(session.viewModel()));
#pragma once

#include "Views/PreviewSeed.h"

#include <QByteArray>
#include <QObject>
#include <QTemporaryDir>

#include <memory>
#include <optional>

class AISettings;
class ChatViewModel;
class ChatWindowState;
class ManualClock;
class MemorySecretStore;

class PreviewSession : public QObject {
    Q_OBJECT
public:
    explicit PreviewSession(const PreviewSeed &seed, QObject *parent = nullptr);
    ~PreviewSession() override;

    // Null without "viewModel" in the seed.
    [[nodiscard]] ChatViewModel *viewModel() const { return m_viewModel.get(); }
    [[nodiscard]] ChatWindowState *windowState() const { return m_windowState.get(); }
    [[nodiscard]] DefaultsStore &defaults() const { return *m_defaults; }
    [[nodiscard]] AISettings &settings() const { return *m_settings; }
    [[nodiscard]] ChatDatabase &database() const { return *m_database; }
    // The fresh home folder that holds the XDG folders.
    [[nodiscard]] QString homeFolder() const { return m_home.path(); }

private:
    struct SavedEnvironment {
        QByteArray name;
        std::optional<QByteArray> value;
    };

    void setEnvironment(const char *name, const QByteArray &value);

    QTemporaryDir m_home;
    QList<SavedEnvironment> m_savedEnvironment;
    std::unique_ptr<ManualClock> m_clock;
    std::optional<QByteArray> m_savedIcuZone;  // the ICU default zone's id, when replaced
    std::unique_ptr<DefaultsStore> m_defaults;
    std::unique_ptr<MemorySecretStore> m_secrets;
    std::unique_ptr<AISettings> m_settings;
    std::unique_ptr<ChatDatabase> m_database;
    std::unique_ptr<ChatViewModel> m_viewModel;
    std::unique_ptr<ChatWindowState> m_windowState;
};
