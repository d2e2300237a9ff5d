#include "fakes/ScriptedChatServices.h"

#include <qcoro/qcorosignal.h>

namespace {

QCoro::Task<bool> awaitPending(std::shared_ptr<PendingAnswer> answer)
{
    const bool available = co_await qCoro(answer.get(), &PendingAnswer::answered);
    co_return available;
}

QCoro::Task<QString> noAnswer() { co_return QString(); }

} // namespace

QCoro::Task<bool> ScriptedAIClient::isAvailable(CancelToken)
{
    auto answer = std::make_shared<PendingAnswer>();
    pending.push_back(answer);
    return awaitPending(std::move(answer));
}

QCoro::Task<QString> ScriptedAIClient::generateResponse(QString, QList<SearchResult>, QString,
                                                        QList<ConversationEntry>, CancelToken)
{
    return noAnswer();
}

ScriptedChatServices makeScriptedChatServices()
{
    ScriptedChatServices scripted;
    auto ai = std::make_unique<ScriptedAIClient>();
    auto agent = std::make_unique<RecordingAgent>();
    scripted.ai = ai.get();
    scripted.agent = agent.get();
    scripted.services.aiService = std::move(ai);
    scripted.services.agentService = std::move(agent);
    return scripted;
}
