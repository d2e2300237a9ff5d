// Chat view model services that tests script: the availability answers are handed out by the
// test (or given at once), streams and agent runs deliver scripted pieces at chosen times, the
// folder search answers from a list, the indexer plays its scripts; every fake records what it
// was asked.
#pragma once

#include "Utilities/VexTalkError.h"
#include "ViewModels/ChatServices.h"
#include "fakes/ScriptedIndexer.h"

#include <QObject>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

// One availability probe that waits until the test answers it.
class PendingAnswer : public QObject {
    Q_OBJECT
public:
    void answer(bool available) { emit answered(available); }
signals:
    void answered(bool available);
};

// An error of the scripted services, with the text a user is shown.
class ScriptedError : public VexTalkError {
public:
    using VexTalkError::VexTalkError;
};

// One step of a scripted stream or agent run, taken `after` the previous one.
struct ScriptedPiece {
    enum class Kind { token, thinking, toolCall, confirmation };
    Kind kind = Kind::token;
    QString text;
    std::chrono::milliseconds after{0};
    ToolCall call;  // toolCall and confirmation
};

// How a scripted run ends after its pieces.
struct ScriptedEnding {
    enum class Kind { complete, interrupted, error, stall };
    Kind kind = Kind::complete;
    QString text;  // the interruption reason or the error text
    std::chrono::milliseconds after{0};
};

struct ScriptedStream {
    std::vector<ScriptedPiece> pieces;
    ScriptedEnding ending;
    bool ignoresCancel = false;  // goes on to its end after its token is cancelled
};

struct StreamRequest {
    QString query;
    QList<ConversationEntry> history;
    QList<AttachedFile> attachedFiles;
};

class ScriptedAIClient final : public ChatAIClient {
public:
    QCoro::Task<bool> isAvailable(CancelToken token) override;
    QCoro::Task<QString> generateResponse(QString query, QList<SearchResult> searchResults, QString folderPath,
                                          QList<ConversationEntry> conversationHistory, CancelToken token) override;
    QCoro::Task<StreamEnd> generateStreamingResponse(QString query, QList<SearchResult> searchResults,
                                                     QString folderPath, QList<ConversationEntry> conversationHistory,
                                                     QList<AttachedFile> attachedFiles, TextCallback onToken,
                                                     TextCallback onThinking, CancelToken token) override;
    void cancelStreaming() override { ++cancelStreamingCalls; }

    // Answered at once when set; otherwise the probes wait in `pending`, oldest first.
    std::optional<bool> availability;
    std::deque<std::shared_ptr<PendingAnswer>> pending;
    // The scripts of the next streams, oldest first; an exhausted list streams nothing.
    std::deque<ScriptedStream> streams;
    // The whole answer: text pieces are joined, an error ending throws.
    ScriptedStream reply;
    std::vector<StreamRequest> streamRequests;
    std::vector<StreamRequest> replyRequests;
    int cancelStreamingCalls = 0;
};

class RecordingAgent final : public ChatAgent {
public:
    void setWorkingDirectory(const QString &folder) override { workingDirectory = folder; }
    void setOnConfirmationRequired(ConfirmationHook hook) override { onConfirmationRequired = std::move(hook); }
    // Reports the pieces of the next script (a confirmation piece awaits the hook and keeps
    // its answer), then answers `response` or ends as the script says.
    QCoro::Task<AgentResponse> processQuery(QString query, QList<ConversationEntry> conversationHistory,
                                            TextCallback onToken, TextCallback onThinking,
                                            std::function<void(const ToolCall &)> onToolCall,
                                            CancelToken token) override;

    QString workingDirectory;
    ConfirmationHook onConfirmationRequired;
    std::deque<ScriptedStream> runs;
    AgentResponse response;
    std::vector<StreamRequest> requests;
    std::shared_ptr<std::vector<bool>> confirmationAnswers = std::make_shared<std::vector<bool>>();
};

struct SearchRequest {
    QString query;
    std::optional<QString> folderPath;
    int maxResults = 0;
    SearchFilters filters;
};

class ScriptedFolderSearch final : public ChatFolderSearch {
public:
    QCoro::Task<QList<SearchResult>> search(QString query, std::optional<QString> folderPath, int maxResults,
                                            CancelToken token, SearchFilters filters) override;

    QList<SearchResult> results;
    std::optional<QString> failure;  // the error text to fail with
    std::chrono::milliseconds delay{0};  // before the answer, under the search's token
    std::vector<SearchRequest> requests;
};

// The export service's three operations, recorded; the document names the thread and the
// message ids.
class RecordingExporter final : public ChatExporter {
public:
    struct Save {
        QString text;
        QString suggestedName;
    };
    QString exportThreadAsMarkdown(const ChatThread &thread, const QList<ChatMessage> &messages) const override;
    void copyThreadToClipboard(const ChatThread &thread, const QList<ChatMessage> &messages) const override
    {
        copies.append(exportThreadAsMarkdown(thread, messages));
    }
    void saveMarkdownFile(const QString &text, const QString &suggestedName) override
    {
        saves.append({text, suggestedName});
    }

    QList<Save> saves;
    mutable QStringList copies;  // the documents copied
};

// The services with scripted fakes; the pointers stay valid while the view model that owns
// them lives.
struct ScriptedChatServices {
    ScriptedAIClient *ai = nullptr;
    RecordingAgent *agent = nullptr;
    ScriptedFolderSearch *search = nullptr;
    RecordingExporter *exporter = nullptr;
    ScriptedIndexer *indexer = nullptr;
    ChatServices services;
};
[[nodiscard]] ScriptedChatServices makeScriptedChatServices();
