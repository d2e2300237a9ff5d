// The services the chat view model works through, one narrow interface each, so that tests
// drive it with scripted fakes. The application hands it adapters over the real classes.
#pragma once

#include "Models/AgentResponse.h"
#include "Models/AttachedFile.h"
#include "Models/ChatMessage.h"
#include "Models/ChatThread.h"
#include "Models/IndexStats.h"
#include "Models/IndexingProgress.h"
#include "Models/SearchFilters.h"
#include "Models/SearchResult.h"
#include "Models/ToolCall.h"
#include "Platform/CancelToken.h"
#include "Services/ChatPrompts.h"
#include "Services/StreamEnd.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AISettings;
class AgentAIClient;
class HybridSearchEngine;
class VexdigService;

using TextCallback = std::function<void(const QString &)>;

// Chat completions, whole or streamed, and the availability probe. Stream callbacks run on
// the main thread in stream order.
class ChatAIClient {
public:
    virtual ~ChatAIClient() = default;
    [[nodiscard]] virtual QCoro::Task<bool> isAvailable(CancelToken token) = 0;
    [[nodiscard]] virtual QCoro::Task<QString> generateResponse(QString query, QList<SearchResult> searchResults,
                                                                QString folderPath,
                                                                QList<ConversationEntry> conversationHistory,
                                                                CancelToken token) = 0;
    [[nodiscard]] virtual QCoro::Task<StreamEnd>
    generateStreamingResponse(QString query, QList<SearchResult> searchResults, QString folderPath,
                              QList<ConversationEntry> conversationHistory, QList<AttachedFile> attachedFiles,
                              TextCallback onToken, TextCallback onThinking, CancelToken token) = 0;
    virtual void cancelStreaming() = 0;
};

// The tool-using agent: its folder and the hook it awaits before a tool call that needs the
// user's consent.
class ChatAgent {
public:
    using ConfirmationHook = std::function<QCoro::Task<bool>(ToolCall)>;
    virtual ~ChatAgent() = default;
    virtual void setWorkingDirectory(const QString &folder) = 0;
    virtual void setOnConfirmationRequired(ConfirmationHook hook) = 0;
    // One agent run: answer and reasoning pieces and every report of a tool call go to the
    // callbacks; CancelledError once `token` is cancelled.
    [[nodiscard]] virtual QCoro::Task<AgentResponse>
    processQuery(QString query, QList<ConversationEntry> conversationHistory, TextCallback onToken,
                 TextCallback onThinking, std::function<void(const ToolCall &)> onToolCall, CancelToken token) = 0;
};

// The folder search of search mode, with the search screen's filters applied to its hits.
class ChatFolderSearch {
public:
    virtual ~ChatFolderSearch() = default;
    [[nodiscard]] virtual QCoro::Task<QList<SearchResult>> search(QString query, std::optional<QString> folderPath,
                                                                  int maxResults, CancelToken token,
                                                                  SearchFilters filters) = 0;
};

// The folder indexer; progress reports may come from any thread.
class ChatIndexer {
public:
    using ProgressHandler = std::function<void(const IndexingProgress &)>;
    virtual ~ChatIndexer() = default;
    [[nodiscard]] virtual QCoro::Task<IndexStats> indexFolder(QString folder, bool force, ProgressHandler progress,
                                                              CancelToken token) = 0;
};

// The Markdown export of a conversation.
class ChatExporter {
public:
    virtual ~ChatExporter() = default;
    [[nodiscard]] virtual QString exportThreadAsMarkdown(const ChatThread &thread,
                                                         const QList<ChatMessage> &messages) const = 0;
    virtual void copyThreadToClipboard(const ChatThread &thread, const QList<ChatMessage> &messages) const = 0;
    virtual void saveMarkdownFile(const QString &text, const QString &suggestedName) = 0;
};

// What the view model is built with. Without an agent, agent mode answers through the AI
// service like chat mode.
struct ChatServices {
    std::unique_ptr<ChatAIClient> aiService;
    std::unique_ptr<ChatAgent> agentService;
    std::unique_ptr<ChatFolderSearch> hybridSearchEngine;
    std::unique_ptr<ChatExporter> exportService;
    std::unique_ptr<ChatIndexer> documentIndexer;
};

// The real services: one AI service over the shared provider settings, also the agent's,
// the agent over the shared registry and settings with a folder search of its own, the
// folder search, the folder indexer and the export service with its own logger.
[[nodiscard]] ChatServices makeApplicationChatServices();
// The agent loop over `aiService`, the shared tool registry and agent settings, `folderSearch`
// and `aiSettings`.
[[nodiscard]] std::unique_ptr<ChatAgent> makeAgent(std::shared_ptr<AgentAIClient> aiService,
                                                   std::shared_ptr<HybridSearchEngine> folderSearch,
                                                   AISettings &aiSettings);
// The real AI service over `settings`.
[[nodiscard]] std::unique_ptr<ChatAIClient> makeAIServiceClient(AISettings &settings);
// The real folder search over `vexdigService` (its own runner when none is given).
[[nodiscard]] std::unique_ptr<ChatFolderSearch> makeFolderSearch(std::shared_ptr<VexdigService> vexdigService = nullptr);
// The real folder indexer over `vexdigService` (its own runner when none is given).
[[nodiscard]] std::unique_ptr<ChatIndexer> makeFolderIndexer(std::shared_ptr<VexdigService> vexdigService = nullptr);
