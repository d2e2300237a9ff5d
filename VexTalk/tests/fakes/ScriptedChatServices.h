// Chat view model services that tests script: the availability answers are handed out by the
// test, the agent records its folder and hook.
#pragma once

#include "ViewModels/ChatServices.h"

#include <QObject>

#include <deque>
#include <memory>

// One availability probe that waits until the test answers it.
class PendingAnswer : public QObject {
    Q_OBJECT
public:
    void answer(bool available) { emit answered(available); }
signals:
    void answered(bool available);
};

class ScriptedAIClient final : public ChatAIClient {
public:
    QCoro::Task<bool> isAvailable(CancelToken token) override;
    QCoro::Task<QString> generateResponse(QString query, QList<SearchResult> searchResults, QString folderPath,
                                          QList<ConversationEntry> conversationHistory, CancelToken token) override;
    void cancelStreaming() override {}

    // The probes asked so far and not yet answered, oldest first.
    std::deque<std::shared_ptr<PendingAnswer>> pending;
};

class RecordingAgent final : public ChatAgent {
public:
    void setWorkingDirectory(const QString &folder) override { workingDirectory = folder; }
    void setOnConfirmationRequired(ConfirmationHook hook) override { onConfirmationRequired = std::move(hook); }

    QString workingDirectory;
    ConfirmationHook onConfirmationRequired;
};

// The services with a scripted AI client and a recording agent; the pointers stay valid while
// the view model that owns them lives.
struct ScriptedChatServices {
    ScriptedAIClient *ai = nullptr;
    RecordingAgent *agent = nullptr;
    ChatServices services;
};
[[nodiscard]] ScriptedChatServices makeScriptedChatServices();
