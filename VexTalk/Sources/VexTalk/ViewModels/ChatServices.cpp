/*
 * Adapts the concrete services to the narrow chat interfaces and assembles them for the view
 * model. The adapters add no behaviour: a call moves its by-value arguments into the wrapped
 * service and hands back that service's own result or task, so errors and cancellation reach the
 * caller unchanged. The adapter classes are local to this unit, which makes the factory functions
 * at the end the way to obtain them. In the application set, one AIService serves both the
 * completion client and the agent, while the agent and the folder search work on separate search
 * engines.
 */
#include "ViewModels/ChatServices.h"

#include "Services/AISettings.h"
#include "Services/AIService.h"
#include "Services/AgentService.h"
#include "Services/AgentSettings.h"
#include "Services/DocumentIndexer.h"
#include "Services/ExportService.h"
#include "Services/HybridSearchEngine.h"
#include "Services/Tools/ToolRegistry.h"

namespace {

class AIServiceClient final : public ChatAIClient {
public:
    explicit AIServiceClient(std::shared_ptr<AIService> service) : m_service(std::move(service)) {}
    // Returns the service's task directly instead of awaiting it here, so the adapter adds no
    // coroutine frame, and none of its own state is kept alive by the task.
    QCoro::Task<bool> isAvailable(CancelToken token) override { return m_service->isAvailable(std::move(token)); }
    QCoro::Task<QString> generateResponse(QString query, QList<SearchResult> searchResults, QString folderPath,
                                          QList<ConversationEntry> conversationHistory, CancelToken token) override
    {
        return m_service->generateResponse(std::move(query), std::move(searchResults), std::move(folderPath),
                                           std::move(conversationHistory), std::move(token));
    }
    QCoro::Task<StreamEnd> generateStreamingResponse(QString query, QList<SearchResult> searchResults,
                                                     QString folderPath, QList<ConversationEntry> conversationHistory,
                                                     QList<AttachedFile> attachedFiles, TextCallback onToken,
                                                     TextCallback onThinking, CancelToken token) override
    {
        return m_service->generateStreamingResponse(std::move(query), std::move(searchResults), std::move(folderPath),
                                                    std::move(conversationHistory), std::move(attachedFiles),
                                                    std::move(onToken), std::move(onThinking), std::move(token));
    }
    // Takes no token and so cannot name a single request; stopping one particular request goes
    // through the CancelToken it was started with.
    void cancelStreaming() override { m_service->cancelStreaming(); }

private:
    std::shared_ptr<AIService> m_service;
};

class AgentLoop final : public ChatAgent {
public:
    // The registry and the agent settings are the shared ones, whoever builds the loop. The AI
    // client, the search engine and the provider settings come from the caller, which lets an
    // agent run over another client or other settings.
    AgentLoop(std::shared_ptr<AgentAIClient> aiService, std::shared_ptr<HybridSearchEngine> folderSearch,
              AISettings &aiSettings)
        : m_agent(std::move(aiService), ToolRegistry::shared(), std::move(folderSearch), AgentSettings::shared(),
                  aiSettings)
    {
    }
    void setWorkingDirectory(const QString &folder) override { m_agent.setWorkingDirectory(folder); }
    void setOnConfirmationRequired(ConfirmationHook hook) override { m_agent.setOnConfirmationRequired(std::move(hook)); }
    QCoro::Task<AgentResponse> processQuery(QString query, QList<ConversationEntry> conversationHistory,
                                            TextCallback onToken, TextCallback onThinking,
                                            std::function<void(const ToolCall &)> onToolCall,
                                            CancelToken token) override
    {
        return m_agent.processQuery(std::move(query), std::move(conversationHistory), std::move(onToken),
                                    std::move(onThinking), std::move(onToolCall), std::move(token));
    }

private:
    AgentService m_agent;
};

class FolderSearch final : public ChatFolderSearch {
public:
    // A null `vexdigService` is passed on as it is; choosing a runner in that case is left to the
    // engine.
    explicit FolderSearch(std::shared_ptr<VexdigService> vexdigService) : m_engine(std::move(vexdigService)) {}
    QCoro::Task<QList<SearchResult>> search(QString query, std::optional<QString> folderPath, int maxResults,
                                            CancelToken token, SearchFilters filters) override
    {
        return m_engine.search(std::move(query), std::move(folderPath), maxResults, std::move(token),
                               std::move(filters));
    }

private:
    HybridSearchEngine m_engine;
};

class FolderIndexer final : public ChatIndexer {
public:
    // The indexer gets its raw pointer from the member, not from the parameter, which is already
    // empty after the move.
    explicit FolderIndexer(std::shared_ptr<VexdigService> vexdigService)
        : m_vexdigService(std::move(vexdigService)), m_indexer(m_vexdigService.get())
    {
    }
    QCoro::Task<IndexStats> indexFolder(QString folder, bool force, ProgressHandler progress,
                                        CancelToken token) override
    {
        return m_indexer.indexFolder(std::move(folder), force, std::move(progress), std::move(token));
    }

private:
    // Has to stay declared before `m_indexer`: members are initialised in declaration order, so
    // the pointer is set when the indexer asks for it, and destroyed in reverse, so the runner is
    // still there while the indexer goes.
    std::shared_ptr<VexdigService> m_vexdigService;  // none: the indexer's own
    DocumentIndexer m_indexer;
};

class MarkdownExporter final : public ChatExporter {
public:
    QString exportThreadAsMarkdown(const ChatThread &thread, const QList<ChatMessage> &messages) const override
    {
        return m_service.exportThreadAsMarkdown(thread, messages);
    }
    void copyThreadToClipboard(const ChatThread &thread, const QList<ChatMessage> &messages) const override
    {
        m_service.copyThreadToClipboard(thread, messages);
    }
    // Not const, unlike the two calls above, so saving needs a mutable exporter.
    void saveMarkdownFile(const QString &text, const QString &suggestedName) override
    {
        m_service.saveMarkdownFile(text, suggestedName);
    }

private:
    ExportService m_service;
};

} // namespace

ChatServices makeApplicationChatServices()
{
    ChatServices services;
    // Held as a shared pointer and copied into both users below, so the service lives until the
    // later of the client and the agent is gone.
    auto aiService = std::make_shared<AIService>(AISettings::shared());
    services.aiService = std::make_unique<AIServiceClient>(aiService);
    // This engine belongs to the agent alone; the folder search on the next line builds a second
    // one.
    services.agentService = makeAgent(aiService, std::make_shared<HybridSearchEngine>(), AISettings::shared());
    services.hybridSearchEngine = makeFolderSearch();
    services.exportService = std::make_unique<MarkdownExporter>();
    services.documentIndexer = makeFolderIndexer();
    return services;
}

std::unique_ptr<ChatAIClient> makeAIServiceClient(AISettings &settings)
{
    // Makes a fresh AIService on each call, so a client from here shares its service with no
    // agent, unlike the one in the application set.
    return std::make_unique<AIServiceClient>(std::make_shared<AIService>(settings));
}

std::unique_ptr<ChatAgent> makeAgent(std::shared_ptr<AgentAIClient> aiService,
                                     std::shared_ptr<HybridSearchEngine> folderSearch, AISettings &aiSettings)
{
    // `aiSettings` travels as a reference all the way into the agent, so the caller passes an
    // object that lives at least as long as the agent.
    return std::make_unique<AgentLoop>(std::move(aiService), std::move(folderSearch), aiSettings);
}

std::unique_ptr<ChatFolderSearch> makeFolderSearch(std::shared_ptr<VexdigService> vexdigService)
{
    return std::make_unique<FolderSearch>(std::move(vexdigService));
}

std::unique_ptr<ChatIndexer> makeFolderIndexer(std::shared_ptr<VexdigService> vexdigService)
{
    return std::make_unique<FolderIndexer>(std::move(vexdigService));
}
