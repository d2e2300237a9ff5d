// The agent road with the real agent loop: scripted model replies, the app's registry and
// file-system tool in the active folder, and the user's answers through the confirmation sheet.
#include "ViewModels/ViewModelFixture.h"

#include "AwaitTask.h"
#include "Services/HybridSearchEngine.h"
#include "Services/VexdigService.h"
#include "fakes/ScriptedAgentAI.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

namespace {

// The call as the model would send it. The path goes in unchanged, so a bare file name has to be
// resolved against the active folder by the tool.
ParsedToolCall deleteCall(const QString &path)
{
    return ParsedToolCall{u"filesystem"_s, {{u"action"_s, AnyCodableValue{u"delete"_s}}, {u"path"_s, AnyCodableValue{path}}}};
}

class AgentRoad : public ViewModelFixture {
protected:
    // Builds a ChatViewModel around the scripted model. The database is opened before the view
    // model takes a reference to it, and the folder and agent mode are set before the thread is
    // created.
    void SetUp() override
    {
        // mkpath also creates the project folder above it, which the file below needs.
        QDir().mkpath(folder + u"/.vexdig.db"_s);
        QFile file(folder + u"/notes.txt"_s);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old notes\n");
        file.close();
        openDatabase();
        ScriptedChatServices scripted = makeScriptedChatServices();
        scripted.ai->availability = true;
        // The agent's own folder search has no program: it fails, and the run goes on.
        scripted.services.agentService = makeAgent(
            modelReplies, std::make_shared<HybridSearchEngine>(std::make_shared<VexdigService>(u"/nonexistent/vexdig"_s)),
            settings);
        model = std::make_unique<ChatViewModel>(std::move(scripted.services), *database, *defaults, settings,
                                                fileDialogs, timings);
        model->setActiveFolderPath(folder);
        model->setAgentModeEnabled(true);
        model->createNewThread();
    }

    // Starts the send of a deletion and waits until the sheet asks for consent.
    QCoro::Task<> askToDelete()
    {
        // The script is queued before the send: first a turn that calls the tool, then the answer
        // streamed in two tokens once the call is done.
        modelReplies->turns.push_back(ScriptedAgentAI::calling({deleteCall(u"notes.txt"_s)}));
        modelReplies->answers.push_back({.tokens = {u"Deleted "_s, u"notes.txt.\n"_s}});
        model->setInputText(u"delete notes.txt in this folder"_s);
        // Not awaited here: the run pauses until the sheet is answered, so waiting for its end
        // would block. The caller answers first, then awaits the returned task.
        auto sending = model->sendMessage();
        QDeadlineTimer deadline(10000);
        // Turning the event loop lets the run advance to the question; the deadline turns a run
        // that never asks into a failure instead of a hang.
        while (!model->hasPendingToolConfirmation() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // EXPECT rather than ASSERT, since ASSERT returns without a value and this function must
        // return the task.
        EXPECT_TRUE(model->hasPendingToolConfirmation());
        return sending;
    }

    [[nodiscard]] QStringList storedTexts()
    {
        QStringList texts;
        // Reads the database, not the view model's list, so a message missing from storage or
        // saved twice shows up.
        for (const ChatMessage &message : database->getMessages(*model->currentThreadId()))
            texts.append(message.content);
        return texts;
    }

    QString folder = QString::fromStdString((dir.path() / "project").string());
    std::shared_ptr<ScriptedAgentAI> modelReplies = std::make_shared<ScriptedAgentAI>();
    // Declared last, so it is destroyed before the replies and the folder path.
    std::unique_ptr<ChatViewModel> model;
};

TEST_F(AgentRoad, AConfirmedCallRunsAndTheAnswerIsStoredOnce)
{
    auto sending = askToDelete();
    EXPECT_EQ(model->pendingToolConfirmation()->toolName, u"filesystem"_s);
    model->confirmToolCall();
    awaitTask(std::move(sending));
    EXPECT_FALSE(QFile::exists(folder + u"/notes.txt"_s));
    const ChatMessage &answer = model->messages().last();
    EXPECT_TRUE(answer.content.contains(u"Deleted notes.txt."_s)) << answer.content.toStdString();
    ASSERT_TRUE(answer.toolCalls);
    ASSERT_EQ(answer.toolCalls->size(), 1);
    EXPECT_EQ(answer.toolCalls->first().status, ToolCallStatus::completed);
    // Exactly two rows: the tool call and the answer after it belong to one stored message.
    EXPECT_EQ(storedTexts(), (QStringList{u"delete notes.txt in this folder"_s, answer.content}));
    EXPECT_FALSE(model->isLoading());
    EXPECT_FALSE(model->hasCurrentGenerationTask());
}

TEST_F(AgentRoad, StopDuringTheConfirmationDeniesTheCallAndKeepsTheMark)
{
    auto sending = askToDelete();
    model->stopGeneration();
    // The sheet must close at once, before the send has finished.
    EXPECT_FALSE(model->hasPendingToolConfirmation());
    awaitTask(std::move(sending));
    EXPECT_TRUE(QFile::exists(folder + u"/notes.txt"_s));
    EXPECT_EQ(model->messages().last().content, u"\u23F9 Generation stopped"_s);
    // The mark is stored as the reply, so it is still there when the thread is loaded again.
    EXPECT_EQ(storedTexts(), (QStringList{u"delete notes.txt in this folder"_s, u"\u23F9 Generation stopped"_s}));
}

} // namespace
