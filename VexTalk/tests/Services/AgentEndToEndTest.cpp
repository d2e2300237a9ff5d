// One agent run end to end: the real AI service against the fake Ollama server, the real
// folder search over a folder the real program indexed, and the app's registry and tools.
#include "Services/AgentService.h"

#include "AIServiceTestSupport.h"
#include "AwaitTask.h"
#include "Services/AIError.h"
#include "Services/AgentSettings.h"
#include "Services/HybridSearchEngine.h"
#include "Services/Tools/FileSystemTool.h"
#include "Services/Tools/ToolRegistry.h"
#include "Services/VexdigService.h"
#include "Services/VexdigTestSupport.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// Builds one line of the fake server's chat reply. An empty message with done set to true gives
// the closing line, which ends a reply without adding text.
std::string line(const json &message, bool done = false)
{
    return json{{"message", message}, {"done", done}}.dump();
}

class AgentEndToEnd : public ::testing::Test {
protected:
    // The order matters: both files are written before the index run, and awaitTask waits for that
    // run, so the search already has documents when a test starts. The first test depends on this
    // when it looks for "### Document 1: " in the system prompt.
    void SetUp() override
    {
        VexdigTest::useModelCache(VexdigTest::fixtureModelCache());
        m_folder = QString::fromStdString((f.dir.path() / "notes").string());
        VexdigTest::writeFile(m_folder + QStringLiteral("/harbour.md"),
                              "# Harbour\n\nThe trawlers come back to the harbour at dawn with herring.\n");
        VexdigTest::writeFile(m_folder + QStringLiteral("/garden.txt"), "Tomatoes need sun and water every day.\n");
        awaitTask(m_runner->index(m_folder, false, {}, {}));
        agent.setWorkingDirectory(m_folder);
    }

    // Collects the streamed pieces in tokens in the order they arrive and leaves the other
    // optional arguments empty. An exception from the run comes out of awaitTask to the caller,
    // which the refusal test relies on.
    AgentResponse run(const QString &query)
    {
        return awaitTask(agent.processQuery(
            query, {}, [this](const QString &piece) { tokens.append(piece); }, {}, {}, {}));
    }

    // Members are built in this order and destroyed in reverse. The agent uses f.service,
    // f.settings and m_runner, so it must stay declared after them.
    AIServiceFixture f;
    std::shared_ptr<VexdigService> m_runner = std::make_shared<VexdigService>(VexdigTest::program());
    // The aliasing constructor with an empty owner gives a non-null pointer that shares no
    // ownership, so releasing it does not delete f.service.
    std::shared_ptr<AIService> ai{std::shared_ptr<AIService>(), &f.service};  // owned by the fixture
    AgentService agent{ai, ToolRegistry::shared(), std::make_shared<HybridSearchEngine>(m_runner),
                       AgentSettings::shared(), f.settings};
    QString m_folder;
    QStringList tokens;
};

TEST_F(AgentEndToEnd, ListsTheFolderAndAnswersFromTheListing)
{
    const json listCall = {{"function", {{"name", "filesystem"}, {"arguments", {{"action", "list"}, {"path", "."}}}}}};
    // Three replies are used up in order: a tool call, an empty reply without calls that ends the
    // tool phase, and the final answer in three pieces.
    const auto server = f.serve(
        {{"POST /api/chat",
          json::array({json{{"lines", {line({{"role", "assistant"}, {"content", ""}, {"tool_calls", {listCall}}}),
                                       line(json::object(), true)}}},
                       json{{"lines", {line({{"role", "assistant"}, {"content", ""}}, true)}}},
                       json{{"lines", {line({{"content", "There are "}}), line({{"content", "two "}}),
                                       line({{"content", "files.\n"}}), line(json::object(), true)}},
                            {"line_delay", 0.02}}})}});
    f.settings.setCustomBaseURL(baseOf(*server));

    const AgentResponse response = run(QStringLiteral("list the files in this folder"));
    // The expected listing comes from running the tool directly on the same folder, so the test
    // does not depend on the exact format of a listing.
    const QString listing =
        FileSystemTool::run({{QStringLiteral("action"), QStringLiteral("list")}, {QStringLiteral("path"), QStringLiteral(".")}},
                            m_folder)
            .output;
    ASSERT_FALSE(listing.isEmpty());
    EXPECT_TRUE(listing.contains(QStringLiteral("harbour.md")));

    EXPECT_EQ(response.content, QStringLiteral("There are two files."));
    // The tokens are the raw stream while response.content is trimmed: the newline after "files."
    // stays here and is gone there. No server line contains the leading "\n\n", so the agent
    // itself adds it ahead of the answer.
    EXPECT_EQ(tokens, (QStringList{QStringLiteral("\n\n"), QStringLiteral("There are "), QStringLiteral("two "),
                                   QStringLiteral("files.\n")}));
    ASSERT_EQ(response.toolCalls.size(), 1);
    EXPECT_EQ(response.toolCalls.first().status, ToolCallStatus::completed);

    const std::vector<json> requests = loggedRequests(*server, 3);
    ASSERT_EQ(requests.size(), 3u);
    const json &first = requests[0]["json"];
    EXPECT_EQ(first["model"], f.settings.effectiveAgentModel().toStdString());
    EXPECT_EQ(first["messages"][0]["role"], "system");
    // A document section in the prompt shows that the search over the freshly indexed folder found
    // something and that its hits reached the model.
    EXPECT_NE(first["messages"][0]["content"].get<std::string>().find("### Document 1: "), std::string::npos);
    EXPECT_NE(first["messages"][0]["content"].get<std::string>().find(m_folder.toStdString()), std::string::npos);
    EXPECT_EQ(first["messages"][1], (json{{"role", "user"}, {"content", "list the files in this folder"}}));
    std::vector<std::string> toolNames;
    for (const json &tool : first["tools"])
        toolNames.push_back(tool["function"]["name"]);
    EXPECT_EQ(toolNames, (std::vector<std::string>{"filesystem", "shell"}));

    // The second request repeats the system and user messages, then adds the assistant's call,
    // kept although its content is empty, and the tool's output under the role "tool".
    const json &second = requests[1]["json"]["messages"];
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(second[2], (json{{"role", "assistant"}, {"content", ""}, {"tool_calls", {listCall}}}));
    EXPECT_EQ(second[3], (json{{"role", "tool"}, {"content", listing.toStdString()}}));

    // The final answer is asked of the chat model, not the agent model, with the same system
    // prompt. The tool exchange is now plain text: an assistant note naming the tool, then the
    // output as a user message under a fixed heading.
    const json &chat = requests[2]["json"];
    EXPECT_EQ(chat["model"], f.settings.effectiveModel().toStdString());
    EXPECT_EQ(chat["messages"][0], first["messages"][0]);
    EXPECT_EQ(chat["messages"][1], (json{{"role", "user"}, {"content", "list the files in this folder"}}));
    const json expectedHistory = json::array(
        {json{{"role", "assistant"}, {"content", "[Used tool: filesystem]"}},
         json{{"role", "user"}, {"content", "[TOOL RESULT - Base your response ONLY on this data]\n" + listing.toStdString()}}});
    // Skips the system and user messages checked above, so an extra or missing history entry also
    // fails the comparison.
    EXPECT_EQ(json(std::vector<json>(chat["messages"].begin() + 2, chat["messages"].end())), expectedHistory);
}

TEST_F(AgentEndToEnd, AnotherProviderIsRefusedBeforeAnythingIsSent)
{
    const auto ollama = f.serve({{"POST /api/chat", json::array({json{{"lines", {line(json::object(), true)}}}})}});
    const auto openAI = f.serve(json::object());
    f.settings.setCustomBaseURL(baseOf(*ollama));
    f.settings.setProvider(AIProvider::OpenAI);
    f.settings.setApiKey(QStringLiteral("sk-1"));
    // The address is set again after the provider changes, so a request sent by mistake would
    // reach one of the two fake servers and show up in its log.
    f.settings.setCustomBaseURL(baseOf(*openAI));
    try {
        run(QStringLiteral("list the files in this folder"));
        // ADD_FAILURE records the failure without throwing, so the checks after the catch block
        // still run.
        ADD_FAILURE() << "the run ended normally";
    } catch (const AIError &error) {
        EXPECT_EQ(error.kind(), AIError::Kind::agentRequiresOllama);
    }
    EXPECT_TRUE(agent.toolHistory().isEmpty());
    EXPECT_TRUE(ollama->requests().empty());
    EXPECT_TRUE(openAI->requests().empty());
}

} // namespace
