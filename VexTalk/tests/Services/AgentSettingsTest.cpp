/*
 * Checks how AgentSettings loads from a DefaultsStore, changes, saves itself and decides whether a
 * tool call needs confirmation, mostly against a defaults.json in a temporary directory. Tests put
 * raw values into the store or call setters, then look at getters, signals and a second store
 * opened on the same path, so the file itself is part of what is checked. Two free functions turn
 * level maps and JSON into one comparable form. The last tests leave the plain C++ path: one
 * drives the shared settings from QML, the other reads the time limit on a second thread while it
 * changes.
 */
#include "Models/JsonCoding.h"
#include "Platform/DefaultsStore.h"
#include "Services/AgentSettings.h"
#include "Views/QmlModule.h"

#include "test_support/temp_dir.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

namespace {

using Level = ToolConfirmationLevel;

const QString kFilesystem = QStringLiteral("filesystem");
const QString kShell = QStringLiteral("shell");
const QString kAppleScript = QStringLiteral("applescript");

// Gives a test its own store path. Tests either open a DefaultsStore there themselves, when they
// need to watch the file, or go through startWith, when they need values stored before the
// settings are built.
class AgentSettingsTest : public ::testing::Test {
protected:
    // Only names the file and creates nothing, so a test can later ask whether a setter or
    // constructor has written it.
    [[nodiscard]] QString storePath() const { return QString::fromStdString((m_dir.path() / "defaults.json").string()); }

    // What a fresh start reads from what `prepare` stored.
    std::unique_ptr<AgentSettings> startWith(const std::function<void(DefaultsStore &)> &prepare)
    {
        {
            // The inner scope ends this store before the next one opens, so the settings see only
            // what came back from the file, with the kinds the file kept.
            DefaultsStore earlier(storePath());
            prepare(earlier);
        }
        // The settings take the store by reference, so the fixture holds it for them. A later call
        // replaces it, which means settings from an earlier call must be gone by then; the loops
        // ensure this by keeping them local to one pass.
        m_store = std::make_unique<DefaultsStore>(storePath());
        return std::make_unique<AgentSettings>(*m_store);
    }

    // Declared before the store so that it is destroyed after it: the store closes while its
    // directory still exists.
    test_support::TempDir m_dir;
    std::unique_ptr<DefaultsStore> m_store;
};

// JSON compared without regard to member order.
nlohmann::json unordered(const Json &json)
{
    // Goes through text into plain nlohmann::json, whose objects sort their members by key. Two
    // objects with the same members in a different order then compare equal, while the order of
    // arrays still counts.
    return nlohmann::json::parse(json.dump());
}

nlohmann::json unordered(const char *json)
{
    return nlohmann::json::parse(json);
}

nlohmann::json confirmationsAsJson(const AgentSettings::ConfirmationMap &map)
{
    // A default-built json is null, not {}. Without this start an empty level map would come out
    // as null and fail the "an empty map" case, which expects an empty object.
    nlohmann::json json = nlohmann::json::object();
    for (const auto &[tool, level] : map)
        json[tool.toStdString()] = rawValue(level).toStdString();
    return json;
}

TEST(ToolConfirmationLevel, RawValuesInCaseOrderDecodeOnlyExactly)
{
    // A list comparison, so the order counts as well as the names.
    EXPECT_EQ(allToolConfirmationLevelNames(),
              (QStringList{"Never", "Always", "On Write/Delete", "On Dangerous Actions"}));
    const std::pair<Level, const char *> cases[] = {
        {Level::never, "Never"}, {Level::always, "Always"}, {Level::onWrite, "On Write/Delete"},
        {Level::onDangerous, "On Dangerous Actions"}};
    for (const auto &[level, raw] : cases) {
        EXPECT_EQ(rawValue(level), QString::fromLatin1(raw));
        EXPECT_EQ(toolConfirmationLevel(QString::fromLatin1(raw)), level);
    }
    // Near misses: other letter case, the enumerator's own name, a trailing space, the empty
    // string and a mere prefix. Decoding neither trims nor folds case.
    for (const char *other : {"never", "ALWAYS", "On write/delete", "onWrite", "Never ", "", "On Dangerous"})
        EXPECT_FALSE(toolConfirmationLevel(QString::fromLatin1(other))) << other;
}

TEST_F(AgentSettingsTest, NothingStoredGivesTheDefaultsAndWritesNothing)
{
    DefaultsStore store(storePath());
    const AgentSettings settings(store);
    EXPECT_FALSE(settings.agentModeEnabled());
    EXPECT_EQ(confirmationsAsJson(settings.toolConfirmationSettings()),
              unordered(R"({"filesystem":"On Write/Delete","shell":"Always","applescript":"Always"})"));
    EXPECT_EQ(settings.enabledTools(), (AgentSettings::EnabledMap{{kFilesystem, true}, {kShell, true}, {kAppleScript, true}}));
    EXPECT_EQ(settings.maxIterations(), 10);
    EXPECT_EQ(settings.toolTimeout(), 30.0);
    EXPECT_EQ(settings.currentToolTimeout(), 30.0);
    // Building the settings and reading them must leave no file behind; defaults reach the disk
    // only once something changes.
    EXPECT_FALSE(QFile::exists(storePath()));
}

TEST_F(AgentSettingsTest, StoredNumbersCountOnlyInTheirKind)
{
    struct Case {
        const char *name;
        std::function<void(DefaultsStore &)> prepare;
        qint64 iterations;
        double timeout;
    };
    const QString iterationsKey = QStringLiteral("agent_max_iterations");
    const QString timeoutKey = QStringLiteral("agent_tool_timeout");
    // A value of the wrong kind falls back to the default instead of being converted: 12.5 gives
    // 10 iterations, not 12, and true gives 10, not 1. The one widening allowed is a whole number
    // for the timeout, where 45 reads as 45.0. Each case stores one key, so the other column shows
    // its default.
    const Case cases[] = {
        {"iterations as text", [&](DefaultsStore &s) { s.setString(iterationsKey, QStringLiteral("12")); }, 10, 30.0},
        {"iterations with a fraction", [&](DefaultsStore &s) { s.setDouble(iterationsKey, 12.5); }, 10, 30.0},
        {"iterations whole", [&](DefaultsStore &s) { s.setInteger(iterationsKey, 12); }, 12, 30.0},
        {"iterations as a Boolean", [&](DefaultsStore &s) { s.setBool(iterationsKey, true); }, 10, 30.0},
        {"timeout as a double", [&](DefaultsStore &s) { s.setDouble(timeoutKey, 2.5); }, 10, 2.5},
        {"timeout as a whole number", [&](DefaultsStore &s) { s.setInteger(timeoutKey, 45); }, 10, 45.0},
        {"timeout as text", [&](DefaultsStore &s) { s.setString(timeoutKey, QStringLiteral("45")); }, 10, 30.0},
        {"timeout as data", [&](DefaultsStore &s) { s.setData(timeoutKey, "45"); }, 10, 30.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(storePath());
        const auto settings = startWith(c.prepare);
        EXPECT_EQ(settings->maxIterations(), c.iterations);
        EXPECT_EQ(settings->toolTimeout(), c.timeout);
        EXPECT_EQ(settings->currentToolTimeout(), c.timeout);
    }
}

TEST_F(AgentSettingsTest, StoredMapsAreUsedWholeOrDroppedWhole)
{
    const QString confirmationsKey = QStringLiteral("agent_tool_confirmations");
    const QString enabledKey = QStringLiteral("agent_enabled_tools");
    const nlohmann::json defaultConfirmations = confirmationsAsJson(AgentSettings::defaultConfirmationSettings());
    struct Case {
        const char *name;
        std::function<void(DefaultsStore &)> prepare;
        nlohmann::json confirmations;
        AgentSettings::EnabledMap enabled;
    };
    const AgentSettings::EnabledMap allEnabled = AgentSettings::defaultEnabledTools();
    // A single bad entry discards its whole map: {"shell":false,"filesystem":"yes"} leaves the
    // shell enabled, because the valid false goes too. A well-formed map is taken as it stands,
    // with no defaults filled in, so {} means no entries at all. The two maps are judged apart,
    // and a bad one does not touch the other.
    const Case cases[] = {
        {"a level in the wrong letter case",
         [&](DefaultsStore &s) { s.setData(confirmationsKey, R"({"filesystem":"always","shell":"Always"})"); },
         defaultConfirmations, allEnabled},
        {"a map lacking the shell",
         [&](DefaultsStore &s) { s.setData(confirmationsKey, R"({"filesystem":"Never","applescript":"On Dangerous Actions"})"); },
         unordered(R"({"filesystem":"Never","applescript":"On Dangerous Actions"})"), allEnabled},
        {"malformed JSON", [&](DefaultsStore &s) { s.setData(confirmationsKey, R"({"filesystem":)"); }, defaultConfirmations, allEnabled},
        {"not an object", [&](DefaultsStore &s) { s.setData(confirmationsKey, R"(["Never"])"); }, defaultConfirmations, allEnabled},
        {"a level that is not text", [&](DefaultsStore &s) { s.setData(confirmationsKey, R"({"shell":1})"); }, defaultConfirmations, allEnabled},
        {"the map stored as text", [&](DefaultsStore &s) { s.setString(confirmationsKey, QStringLiteral(R"({"shell":"Never"})")); },
         defaultConfirmations, allEnabled},
        {"an empty map", [&](DefaultsStore &s) { s.setData(confirmationsKey, "{}"); }, nlohmann::json::object(), allEnabled},
        {"enabled flags as stored",
         [&](DefaultsStore &s) { s.setData(enabledKey, R"({"shell":false})"); }, defaultConfirmations, {{kShell, false}}},
        {"an enabled flag that is not a Boolean",
         [&](DefaultsStore &s) { s.setData(enabledKey, R"({"shell":false,"filesystem":"yes"})"); }, defaultConfirmations, allEnabled},
        {"enabled flags not UTF-8", [&](DefaultsStore &s) { s.setData(enabledKey, QByteArray("{\"sh\xff\":true}")); },
         defaultConfirmations, allEnabled},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Needed because the keys differ between cases: the {} stored by "an empty map" would
        // otherwise still be there for the flag cases, which expect the default levels.
        QFile::remove(storePath());
        const auto settings = startWith(c.prepare);
        EXPECT_EQ(confirmationsAsJson(settings->toolConfirmationSettings()), c.confirmations);
        EXPECT_EQ(settings->enabledTools(), c.enabled);
    }

    QFile::remove(storePath());
    // With the shell missing from the stored map, its calls must be confirmed, even for "read".
    // Dropping an entry therefore never silences a tool.
    const auto lacking = startWith([&](DefaultsStore &s) { s.setData(confirmationsKey, R"({"filesystem":"Never"})"); });
    EXPECT_TRUE(lacking->requiresConfirmation(kShell, std::nullopt));
    EXPECT_TRUE(lacking->requiresConfirmation(kShell, QStringLiteral("read")));
}

TEST_F(AgentSettingsTest, OneChangeWritesAllFiveKeysWithTheirKinds)
{
    DefaultsStore store(storePath());
    AgentSettings settings(store);
    // The tool is not among the defaults, so this adds an entry and leaves the other three as they
    // were. It is the only change made, yet the checks below expect the four untouched settings on
    // disk too.
    settings.setConfirmationLevel(Level::never, QStringLiteral("custom"));

    // A second store on the same path shows what reached the file, not what the first one holds in
    // memory.
    const DefaultsStore reread(storePath());
    EXPECT_EQ(reread.boolValue(QStringLiteral("agent_mode_enabled")), false);
    EXPECT_EQ(reread.integerValue(QStringLiteral("agent_max_iterations")), 10);
    EXPECT_EQ(reread.doubleValue(QStringLiteral("agent_tool_timeout")), 30.0);
    const auto confirmations = reread.dataValue(QStringLiteral("agent_tool_confirmations"));
    // Stops the test here if the key is absent, since the next lines dereference the value.
    ASSERT_TRUE(confirmations);
    EXPECT_EQ(unordered(parseJson(*confirmations)),
              unordered(R"({"filesystem":"On Write/Delete","shell":"Always","applescript":"Always","custom":"Never"})"));
    // Parsing and writing compactly again must give the same bytes, which proves the stored text
    // was already in compact form.
    EXPECT_EQ(*confirmations, compactJson(parseJson(*confirmations)));
    const auto enabled = reread.dataValue(QStringLiteral("agent_enabled_tools"));
    ASSERT_TRUE(enabled);
    EXPECT_EQ(unordered(parseJson(*enabled)), unordered(R"({"filesystem":true,"shell":true,"applescript":true})"));
    EXPECT_EQ(*enabled, compactJson(parseJson(*enabled)));

    const AgentSettings restarted(const_cast<DefaultsStore &>(reread));
    EXPECT_EQ(restarted.toolConfirmationSettings(), settings.toolConfirmationSettings());
}

TEST_F(AgentSettingsTest, EveryChangeSignalsBeforeItIsSaved)
{
    using Signal = void (AgentSettings::*)();
    struct Case {
        const char *name;
        Signal signal;
        std::function<void(AgentSettings &)> change;
        const char *key;
    };
    // Each change differs from the default it replaces, as an equal value would send no signal.
    // The level case passes raw text, which covers the string overload of setConfirmationLevel.
    const Case cases[] = {
        {"agent mode", &AgentSettings::agentModeEnabledChanged, [](AgentSettings &s) { s.setAgentModeEnabled(true); },
         "agent_mode_enabled"},
        {"iterations", &AgentSettings::maxIterationsChanged, [](AgentSettings &s) { s.setMaxIterations(25); },
         "agent_max_iterations"},
        {"time limit", &AgentSettings::toolTimeoutChanged, [](AgentSettings &s) { s.setToolTimeout(2.9); }, "agent_tool_timeout"},
        {"a level", &AgentSettings::toolConfirmationSettingsChanged,
         [](AgentSettings &s) { s.setConfirmationLevel(QStringLiteral("Always"), QStringLiteral("filesystem")); },
         "agent_tool_confirmations"},
        {"the whole level map", &AgentSettings::toolConfirmationSettingsChanged,
         [](AgentSettings &s) { s.setToolConfirmationSettings({{QStringLiteral("shell"), Level::never}}); },
         "agent_tool_confirmations"},
        {"a flag", &AgentSettings::enabledToolsChanged, [](AgentSettings &s) { s.setToolEnabled(false, QStringLiteral("shell")); },
         "agent_enabled_tools"},
        {"the whole flag map", &AgentSettings::enabledToolsChanged, [](AgentSettings &s) { s.setEnabledTools({}); },
         "agent_enabled_tools"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One change writes all five keys, so a file left from the previous case would already
        // contain the key and the handler would see true.
        QFile::remove(storePath());
        DefaultsStore store(storePath());
        AgentSettings settings(store);
        QSignalSpy spy(&settings, c.signal);
        // Starts empty so that "never signalled" differs from "signalled before the save". The
        // later comparison with false fails in the first case as well.
        std::optional<bool> storedWhenSignalled;
        // Sender and receiver live on the same thread, so the handler runs inside the setter and
        // sees the store as it is at that moment.
        QObject::connect(&settings, c.signal, &settings,
                         [&] { storedWhenSignalled = store.contains(QString::fromLatin1(c.key)); });
        c.change(settings);
        EXPECT_EQ(spy.count(), 1);
        EXPECT_EQ(storedWhenSignalled, false);
        const DefaultsStore reread(storePath());
        for (const char *key : {"agent_mode_enabled", "agent_max_iterations", "agent_tool_timeout", "agent_tool_confirmations",
                                "agent_enabled_tools"})
            EXPECT_TRUE(reread.contains(QString::fromLatin1(key))) << key;
    }
}

TEST_F(AgentSettingsTest, UnchangedValuesAndRefusedValuesWriteNothing)
{
    DefaultsStore store(storePath());
    AgentSettings settings(store);
    QSignalSpy levels(&settings, &AgentSettings::toolConfirmationSettingsChanged);
    QSignalSpy timeouts(&settings, &AgentSettings::toolTimeoutChanged);
    settings.setConfirmationLevel(QStringLiteral("always"), kShell);  // not a raw value
    settings.setConfirmationLevel(Level::always, kShell);             // already so
    // Infinity and NaN are refused outright, not clamped: the limit stays at 30 and no signal is
    // sent.
    settings.setToolTimeout(std::numeric_limits<double>::infinity());
    settings.setToolTimeout(std::numeric_limits<double>::quiet_NaN());
    settings.setMaxIterations(10);
    EXPECT_EQ(levels.count(), 0);
    EXPECT_EQ(timeouts.count(), 0);
    EXPECT_EQ(settings.toolTimeout(), 30.0);
    // Also covers setMaxIterations(10), which has no spy here: had it counted as a change, the
    // file would exist.
    EXPECT_FALSE(QFile::exists(storePath()));
}

TEST_F(AgentSettingsTest, WhenACallMustBeConfirmed)
{
    DefaultsStore store(storePath());
    AgentSettings settings(store);
    // Replaces the whole map, so the default tools are gone too and "unlisted" has no level.
    settings.setToolConfirmationSettings({{QStringLiteral("writer"), Level::onWrite},
                                          {QStringLiteral("danger"), Level::onDangerous},
                                          {QStringLiteral("quiet"), Level::never},
                                          {QStringLiteral("loud"), Level::always}});
    struct Case {
        const char *tool;
        // No action and an empty action are different: for "writer", an absent one must be
        // confirmed, while "" need not be.
        std::optional<const char *> action;
        bool expected;
    };
    // Words are found inside the action and in either letter case, so "overwrite" counts as a
    // write. For the dangerous level a bare "rm" passes, but "rm -rf build" and "RM -r x" do not,
    // and "write" alone is no danger. Without an action the answer is yes unless the level is
    // Never.
    const Case cases[] = {
        {"writer", "write", true},     {"writer", "Delete", true},   {"writer", "overwrite", true}, {"writer", "move", true},
        {"writer", "rename", true},    {"writer", "copy", true},     {"writer", "mkdir", true},     {"writer", "create", true},
        {"writer", "REMOVE", true},    {"writer", "list", false},    {"writer", "read", false},     {"writer", "search", false},
        {"writer", "tree", false},     {"writer", "info", false},    {"writer", "exists", false},   {"writer", "", false},
        {"writer", std::nullopt, true},
        // Full lower-casing: U+0130 becomes "i" and a combining dot, so "wrİte" holds no "write".
        {"writer", "WRİTE", false},    {"writer", "DELETEİ", true},
        {"danger", "rm -rf build", true}, {"danger", "rm", false},   {"danger", "RM -r x", true},   {"danger", "sudo ls", true},
        {"danger", "chmod 600 f", true},  {"danger", "chown me f", true}, {"danger", "ls -la", false},
        {"danger", "write", false},    {"danger", std::nullopt, true},
        {"quiet", "delete", false},    {"quiet", std::nullopt, false}, {"loud", "read", true},      {"loud", std::nullopt, true},
        {"unlisted", "read", true},    {"unlisted", std::nullopt, true},
    };
    for (const Case &c : cases) {
        // The actions include a non-ASCII letter and must be decoded as UTF-8; the tool names are
        // plain ASCII.
        const std::optional<QString> action = c.action ? std::optional(QString::fromUtf8(*c.action)) : std::nullopt;
        EXPECT_EQ(settings.requiresConfirmation(QString::fromLatin1(c.tool), action), c.expected)
            << c.tool << " " << (c.action ? *c.action : "(no action)");
    }
}

TEST_F(AgentSettingsTest, TheQmlViewOfTheMapsCarriesRawValues)
{
    DefaultsStore store(storePath());
    AgentSettings settings(store);
    // QML gets the levels as their raw text, not as enum numbers, and the flags as Booleans.
    EXPECT_EQ(settings.toolConfirmationSettingsMap(),
              (QVariantMap{{"filesystem", "On Write/Delete"}, {"shell", "Always"}, {"applescript", "Always"}}));
    settings.setToolEnabled(false, kAppleScript);
    EXPECT_EQ(settings.enabledToolsMap(), (QVariantMap{{"filesystem", true}, {"shell", true}, {"applescript", false}}));
}

TEST(AgentSettingsQml, TheSharedSettingsAreAQmlSingleton)
{
    // Declared first so that it outlives the component and the object created from it.
    QQmlEngine engine;
    addVexTalkImportPath(engine);
    QQmlComponent component(&engine);
    // The source is given inline, and the URL merely names it in error messages and as a base for
    // relative paths; no such file is read. The expected 10 and "Always" rely on the shared
    // settings still being at their defaults.
    component.setData("import QtQml\nimport VexTalk\nQtObject {\n"
                      "  property var levels: AgentSettings.confirmationLevelNames\n"
                      "  property var turns: AgentSettings.maxIterations\n"
                      "  property var shellLevel: AgentSettings.toolConfirmationSettings.shell\n"
                      "  function allowTheShell() { AgentSettings.setConfirmationLevel(\"Never\", \"shell\") }\n"
                      "}\n",
                      QUrl::fromLocalFile(QStringLiteral("/nonexistent/probe.qml")));
    std::unique_ptr<QObject> probe(component.create());
    // create() returns null when the source or its import fails, and errorString() then tells why.
    ASSERT_TRUE(probe) << component.errorString().toStdString();
    EXPECT_EQ(probe->property("levels").toStringList(), allToolConfirmationLevelNames());
    EXPECT_EQ(probe->property("turns").toLongLong(), 10);
    EXPECT_EQ(probe->property("shellLevel").toString(), QStringLiteral("Always"));
    QMetaObject::invokeMethod(probe.get(), "allowTheShell");
    // Nothing assigns shellLevel. Its binding is evaluated again when the map's change signal
    // arrives, so this fails if the setter stays silent.
    EXPECT_EQ(probe->property("shellLevel").toString(), QStringLiteral("Never"));
    // Asks the C++ side, which shows that QML changed the very object shared() returns and not a
    // copy of its own.
    EXPECT_FALSE(AgentSettings::shared().requiresConfirmation(QStringLiteral("shell"), std::nullopt));
}

// Built under ThreadSanitizer as well: a worker reads the time limit while the main thread
// changes it.
TEST_F(AgentSettingsTest, TheTimeLimitCanBeReadFromAnotherThreadWhileItChanges)
{
    DefaultsStore store(storePath());
    AgentSettings settings(store);
    std::atomic<bool> done = false;
    std::atomic<int> unexpected = 0;
    std::thread reader([&] {
        // The upper bound ends the loop even if done is not seen, so the thread cannot run
        // forever.
        for (int reads = 0; !done.load() && reads < 50'000'000; ++reads) {
            const double seconds = settings.currentToolTimeout();
            // The writer sets only 1 to 40 and the start value is 30, so a number outside that
            // range would be a half-written one. Misses are counted here and checked on the main
            // thread after the join.
            if (seconds != 30.0 && (seconds < 1.0 || seconds > 40.0))
                ++unexpected;
        }
    });
    for (int change = 1; change <= 40; ++change)
        settings.setToolTimeout(double(change));
    // Must come before the join, or the main thread would wait until the reader had used up its
    // reads.
    done = true;
    reader.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(settings.currentToolTimeout(), 40.0);
}

} // namespace
