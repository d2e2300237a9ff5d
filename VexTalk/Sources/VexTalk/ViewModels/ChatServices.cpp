#include "ViewModels/ChatServices.h"

#include "Services/AIService.h"
#include "Services/ExportService.h"
#include "Services/HybridSearchEngine.h"

namespace {

class AIServiceClient final : public ChatAIClient {
public:
    QCoro::Task<bool> isAvailable(CancelToken token) override { return m_service.isAvailable(std::move(token)); }
    QCoro::Task<QString> generateResponse(QString query, QList<SearchResult> searchResults, QString folderPath,
                                          QList<ConversationEntry> conversationHistory, CancelToken token) override
    {
        return m_service.generateResponse(std::move(query), std::move(searchResults), std::move(folderPath),
                                          std::move(conversationHistory), std::move(token));
    }
    void cancelStreaming() override { m_service.cancelStreaming(); }

private:
    AIService m_service;
};

class FolderSearch final : public ChatFolderSearch {
public:
    QCoro::Task<QList<SearchResult>> search(QString query, std::optional<QString> folderPath, int maxResults,
                                            CancelToken token) override
    {
        return m_engine.search(std::move(query), std::move(folderPath), maxResults, std::move(token));
    }

private:
    HybridSearchEngine m_engine;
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
    services.aiService = std::make_unique<AIServiceClient>();
    services.hybridSearchEngine = std::make_unique<FolderSearch>();
    services.exportService = std::make_unique<MarkdownExporter>();
    return services;
}
