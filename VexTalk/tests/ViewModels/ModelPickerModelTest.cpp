// The model picker's rules: the header's model name, the marked row, the icons by model id,
// choosing a row and "Manage models"; and the settings sheet's labels and slider steps.
#include "ViewModels/ModelPickerModel.h"

#include "Platform/AppEvents.h"
#include "Services/AIServiceTestSupport.h"
#include "ViewModels/ChatWindowState.h"
#include "ViewModels/SettingsSheetModel.h"
#include "EventLoop.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// An empty model stands for "nothing chosen", where the provider's default id is shown instead.
struct NameRow {
    QString model;
    AIProvider provider;
    QString shown;
};

TEST(ModelPickerRules, TheHeaderShowsTheLastPieceOrTheDefaultInFull)
{
    // A default keeps its full id, slash included, while a chosen id is cut to its last non-empty
    // piece: "a//b/" splits into "a", "", "b" and "", giving "b". With no such piece, as in "///",
    // the id is shown unchanged.
    const std::vector<NameRow> rows{
        {QString(), AIProvider::OpenRouter, u"meta-llama/llama-3.2-3b-instruct:free"_s},
        {QString(), AIProvider::OpenAI, u"gpt-4o-mini"_s},
        {QString(), AIProvider::Ollama, u"llama3.2:3b"_s},
        {u"anthropic/claude-3.5-sonnet"_s, AIProvider::OpenRouter, u"claude-3.5-sonnet"_s},
        {u"a//b/"_s, AIProvider::OpenRouter, u"b"_s},
        {u"///"_s, AIProvider::OpenRouter, u"///"_s},
        {u"llama3:latest"_s, AIProvider::Ollama, u"llama3:latest"_s},
    };
    for (const NameRow &row : rows)
        EXPECT_EQ(currentModelName(row.model, row.provider), row.shown) << row.model.toStdString();
}

TEST(ModelPickerRules, TheIconOfAModelIdFollowsTheFirstMatchingRule)
{
    // The flag in ModelIcon is true where the text is a symbol name such as "brain" and false
    // where it is a letter to draw. "some/claude-like" shows that "claude" may stand anywhere in
    // the id, not just behind its vendor's prefix. Ids that match no rule, like the mixtral one,
    // get the gray "cpu" icon.
    const std::vector<std::pair<QString, ModelIcon>> rows{
        {u"anthropic/claude-3-opus"_s, {u"#d9a680"_s, u"A"_s, false}},
        {u"some/claude-like"_s, {u"#d9a680"_s, u"A"_s, false}},
        {u"google/gemini-2.0-flash-exp"_s, {u"blue"_s, u"diamond.fill"_s, true}},
        {u"openai/gpt-4o"_s, {u"green"_s, u"brain"_s, true}},
        {u"meta-llama/llama-3.1-70b-instruct"_s, {u"indigo"_s, u"M"_s, false}},
        {u"mistralai/mixtral-8x7b"_s, {u"gray"_s, u"cpu"_s, true}},
        {u"Claude-upper"_s, {u"gray"_s, u"cpu"_s, true}},  // case-sensitive
    };
    for (const auto &[id, icon] : rows)
        EXPECT_EQ(providerIconForModel(id), icon) << id.toStdString();
    EXPECT_EQ(providerIcon(AIProvider::Ollama), (ModelIcon{u"purple"_s, u"O"_s, false}));
    EXPECT_EQ(providerIcon(AIProvider::OpenRouter), (ModelIcon{u"orange"_s, u"arrow.triangle.branch"_s, true}));
}

// The picker is built from the fixture's settings, so f must stay declared before it. Members are
// destroyed in reverse order, which also takes the picker down before the window state it was
// given.
class ModelPickerModelTest : public ::testing::Test {
protected:
    AIServiceFixture f;
    ChatWindowState windowState;
    ModelPickerModel picker{f.settings};

    void SetUp() override
    {
        picker.setWindowState(&windowState);
        // The popover starts open so that the tests can see choosing a row or managing models
        // close it.
        windowState.setShowModelPicker(true);
    }

    // Collects the stored values of the marked rows, not their shown names. Returning a list
    // instead of one value lets a test catch two marked rows as well as none.
    [[nodiscard]] QStringList markedRows() const
    {
        QStringList marked;
        for (const QVariant &row : picker.rows()) {
            if (row.toMap().value(u"isSelected"_s).toBool())
                marked.append(row.toMap().value(u"value"_s).toString());
        }
        return marked;
    }
};

TEST_F(ModelPickerModelTest, AnEmptyModelMarksTheDefaultRowWhereTheTableHasIt)
{
    f.settings.setProvider(AIProvider::OpenAI);
    EXPECT_EQ(markedRows(), QStringList{u"gpt-4o-mini"_s});
    EXPECT_EQ(picker.sectionTitle(), u"OPENAI MODELS"_s);
    f.settings.setProvider(AIProvider::OpenRouter);
    // OpenRouter's default id has no row in its table, so nothing is marked, though the header
    // still names that default.
    EXPECT_TRUE(markedRows().isEmpty());
    EXPECT_EQ(picker.currentModelName(), u"meta-llama/llama-3.2-3b-instruct:free"_s);
    f.settings.setModel(u"anthropic/claude-3.5-sonnet"_s);
    EXPECT_EQ(markedRows(), QStringList{u"anthropic/claude-3.5-sonnet"_s});
    EXPECT_EQ(picker.currentModelName(), u"claude-3.5-sonnet"_s);
}

TEST_F(ModelPickerModelTest, OpenRouterRowsShowTheLastPieceAndStoreTheFullId)
{
    f.settings.setProvider(AIProvider::OpenRouter);
    // The position depends on the order of the OpenRouter table: inserting a model above the
    // fourth row breaks this test.
    const QVariantMap row = picker.rows().at(3).toMap();
    EXPECT_EQ(row.value(u"name"_s).toString(), u"gpt-4o"_s);
    EXPECT_EQ(row.value(u"value"_s).toString(), u"openai/gpt-4o"_s);
    EXPECT_EQ(row.value(u"context"_s).toString(), u"128K"_s);
    EXPECT_EQ(row.value(u"icon"_s).toMap(), iconMap({u"green"_s, u"brain"_s, true}));
    // Choosing takes the full id from "value"; the short "name" would lose the vendor part. One
    // call updates the settings, writes the stored default and closes the popover.
    picker.choose(row.value(u"value"_s).toString());
    EXPECT_EQ(f.settings.model(), u"openai/gpt-4o"_s);
    EXPECT_EQ(f.defaults.stringValue(u"ai_model"_s), u"openai/gpt-4o"_s);
    EXPECT_FALSE(windowState.showModelPicker());
}

TEST_F(ModelPickerModelTest, ManageModelsClosesThePopoverBeforeAskingForTheSettings)
{
    // Both signals append to one list, so the comparison checks their order and not just that each
    // was sent.
    QStringList events;
    QObject::connect(&windowState, &ChatWindowState::showModelPickerChanged, &windowState,
                     [&] { events.append(windowState.showModelPicker() ? u"opened"_s : u"closed"_s); });
    const auto observer = QObject::connect(&AppEvents::shared(), &AppEvents::openSettings, &windowState,
                                           [&] { events.append(u"openSettings"_s); });
    picker.manageModels();
    // The shared AppEvents object lives on after this test, and the lambda refers to the local
    // list, so the connection is cut before that list goes away.
    QObject::disconnect(observer);
    EXPECT_EQ(events, (QStringList{u"closed"_s, u"openSettings"_s}));
    EXPECT_TRUE(windowState.showSettings());
}

TEST_F(ModelPickerModelTest, OllamaFetchesOnAppearAndTheOthersDoNot)
{
    const auto server = f.serve({{"GET /api/tags", {{{"lines", {R"({"models":[{"name":"llama3:latest"}]})"}}}}}});
    // The address must be in place before the fetch starts, so that the request reaches the local
    // test server.
    f.settings.setCustomBaseURL(server->url(QString()).toString());
    f.settings.setProvider(AIProvider::OpenAI);
    picker.appear();
    EXPECT_FALSE(picker.localModels()->loading());
    f.settings.setProvider(AIProvider::Ollama);
    picker.appear();
    // The fetch completes through the event loop, so the rows are read once loading has ended. The
    // size is asserted first because the next check reads row 0.
    ASSERT_TRUE(waitUntil([&] { return !picker.localModels()->loading(); }));
    ASSERT_EQ(picker.rows().size(), 1);
    EXPECT_EQ(picker.rows().at(0).toMap().value(u"icon"_s).toMap(), iconMap(providerIcon(AIProvider::Ollama)));
    // One request in total shows that neither the OpenAI appearance nor the switches of provider
    // asked the server for anything.
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST(SettingsSheetRules, ToolLabelsLevelLabelsAndSliderSteps)
{
    // Known tools are matched by exact case: "shell" has its own label, while "Shell" falls
    // through to plain title case. That fallback also lowers the remaining letters, so "mIXED
    // caSE" becomes "Mixed Case".
    const std::vector<std::pair<QString, QString>> tools{
        {u"filesystem"_s, u"File System (read/write files)"_s},
        {u"shell"_s, u"Shell Commands"_s},
        {u"applescript"_s, u"AppleScript Automation"_s},
        {u"Shell"_s, u"Shell"_s},
        {u"web search"_s, u"Web Search"_s},
        {u"mIXED caSE"_s, u"Mixed Case"_s},
    };
    for (const auto &[name, label] : tools)
        EXPECT_EQ(toolDisplayName(name), label) << name.toStdString();
    EXPECT_EQ(SettingsSheetModel::levelLabels(), (QStringList{u"Never"_s, u"Always"_s, u"On Write"_s, u"Dangerous Only"_s}));

    // The slider's value is rounded to one decimal and held between 0 and 2: 0.64 becomes 0.6 and
    // 2.3 becomes 2.0. This removes floating-point residue such as 0.7000000001 before storing.
    const std::vector<std::pair<double, double>> temperatures{{0.7, 0.7}, {0.7000000001, 0.7}, {0.64, 0.6}, {2.3, 2.0}, {-1, 0}};
    for (const auto &[moved, stored] : temperatures)
        EXPECT_DOUBLE_EQ(steppedTemperature(moved), stored) << moved;
    // Values just under a step round to it instead of being cut off: 511.9999 stores 512. The
    // range ends are 256 and 8192.
    const std::vector<std::pair<double, qint64>> tokens{{256, 256}, {511.9999, 512}, {8192, 8192}, {9000, 8192}, {0, 256}};
    for (const auto &[moved, stored] : tokens)
        EXPECT_EQ(steppedMaxTokens(moved), stored) << moved;
    // Whole numbers from 3 to 20; a value outside moves to the nearer end.
    const std::vector<std::pair<double, qint64>> iterations{{3, 3}, {2, 3}, {7.9999, 8}, {20, 20}, {25, 20}};
    for (const auto &[moved, stored] : iterations)
        EXPECT_EQ(steppedIterations(moved), stored) << moved;
}

} // namespace
