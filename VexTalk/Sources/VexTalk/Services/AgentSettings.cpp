/*
 * Loads the agent's options from a DefaultsStore once, at construction, then serves them from
 * members and writes the whole set back after a change. The two per-tool maps are stored as JSON
 * and read back by decodeStoredMap, which takes a stored map entirely or not at all. The property
 * setters share one order: compare, assign, emit, save. The per-tool setters edit a copy of a map
 * and hand it to the whole-map setter to get the same treatment. The time limit also lives in an
 * atomic, which must be kept equal to the plain member.
 */
#include "Services/AgentSettings.h"

#include "Models/JsonCoding.h"
#include "Platform/DefaultsStore.h"
#include "Platform/Logger.h"
#include "Utilities/TextUtilities.h"

#include <QQmlEngine>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

const QString kAgentModeEnabledKey = QStringLiteral("agent_mode_enabled");
const QString kMaxIterationsKey = QStringLiteral("agent_max_iterations");
const QString kToolTimeoutKey = QStringLiteral("agent_tool_timeout");
const QString kToolConfirmationsKey = QStringLiteral("agent_tool_confirmations");
const QString kEnabledToolsKey = QStringLiteral("agent_enabled_tools");

// Substrings of a lower-cased action that make it a writing, or a dangerous, operation.
constexpr std::array kWritingWords{u"write", u"delete", u"create", u"remove", u"move", u"rename", u"copy", u"mkdir"};
// The blank in "rm " lets "rm -r x" match while "format" does not.
constexpr std::array kDangerousWords{u"rm ", u"delete", u"remove", u"sudo", u"chmod", u"chown"};

const Logger &agentSettingsLogger()
{
    static const Logger instance(QStringLiteral("com.morlenco.vextalk.AgentSettings"));
    return instance;
}

// Matches anywhere inside the text, so "overwrite_file" counts as "write". The words are lower
// case and the comparison is case-sensitive, so callers must lower-case the action first.
template<typename Words>
bool containsAny(const QString &lowercasedAction, const Words &words)
{
    for (const char16_t *word : words) {
        if (lowercasedAction.contains(QStringView(word)))
            return true;
    }
    return false;
}

// A JSON object whose every member `decodeValue` accepts; nothing when the bytes are not
// such an object or one member is refused.
template<typename Value, typename DecodeValue>
std::optional<std::map<QString, Value>> decodeStoredMap(const std::optional<QByteArray> &data, DecodeValue &&decodeValue)
{
    if (!data)
        return std::nullopt;
    try {
        const Json json = parseJson(*data);
        if (!json.is_object())
            return std::nullopt;
        // A stored {} gives an empty map, not nothing, so it does not bring the defaults back.
        std::map<QString, Value> map;
        for (const auto &[key, member] : json.items()) {
            const std::optional<Value> value = decodeValue(member);
            // One refused member gives up the whole map, and the constructor then takes all the
            // defaults instead of a mix.
            if (!value)
                return std::nullopt;
            map.insert_or_assign(QString::fromStdString(key), *value);
        }
        return map;
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

std::optional<ToolConfirmationLevel> decodeLevel(const Json &json)
{
    if (!json.is_string())
        return std::nullopt;
    return toolConfirmationLevel(QString::fromStdString(json.get<std::string>()));
}

std::optional<bool> decodeFlag(const Json &json)
{
    if (!json.is_boolean())
        return std::nullopt;
    return json.get<bool>();
}

} // namespace

double usableToolTimeout(double seconds)
{
    constexpr double aDay = 24 * 60 * 60;
    // NaN compares false with 0, so it needs the finiteness test. Examples: 0, -5 and infinity
    // give 30, while 90000 gives 86400.
    if (!std::isfinite(seconds) || seconds <= 0)
        return AgentSettings::kDefaultToolTimeout;
    return std::min(seconds, aDay);
}

AgentSettings::AgentSettings(DefaultsStore &store, QObject *parent) : QObject(parent), m_store(store)
{
    m_agentModeEnabled = store.boolValue(kAgentModeEnabledKey).value_or(false);
    m_maxIterations = store.integerValue(kMaxIterationsKey).value_or(AgentSettings::kDefaultMaxIterations);
    // A limit the store yields only as an integer is taken too. No range is applied here;
    // usableToolTimeout does that for a value handed to it.
    if (const auto seconds = store.doubleValue(kToolTimeoutKey))
        m_toolTimeout = *seconds;
    else if (const auto whole = store.integerValue(kToolTimeoutKey))
        m_toolTimeout = double(*whole);
    else
        m_toolTimeout = AgentSettings::kDefaultToolTimeout;
    m_sharedToolTimeout.store(m_toolTimeout, std::memory_order_relaxed);
    m_toolConfirmationSettings = decodeStoredMap<ToolConfirmationLevel>(store.dataValue(kToolConfirmationsKey), decodeLevel)
                                     .value_or(defaultConfirmationSettings());
    m_enabledTools = decodeStoredMap<bool>(store.dataValue(kEnabledToolsKey), decodeFlag).value_or(defaultEnabledTools());
}

AgentSettings &AgentSettings::shared()
{
    static AgentSettings *instance = new AgentSettings(DefaultsStore::shared());  // lives as long as the process
    return *instance;
}

AgentSettings *AgentSettings::create(QQmlEngine *, QJSEngine *)
{
    // QML may otherwise take ownership of the object a singleton factory returns and delete it
    // with the engine, while C++ callers of shared() still use it.
    QQmlEngine::setObjectOwnership(&shared(), QQmlEngine::CppOwnership);
    return &shared();
}

AgentSettings::ConfirmationMap AgentSettings::defaultConfirmationSettings()
{
    return {{QStringLiteral("filesystem"), ToolConfirmationLevel::onWrite},
            {QStringLiteral("shell"), ToolConfirmationLevel::always},
            {QStringLiteral("applescript"), ToolConfirmationLevel::always}};
}

AgentSettings::EnabledMap AgentSettings::defaultEnabledTools()
{
    return {{QStringLiteral("filesystem"), true}, {QStringLiteral("shell"), true}, {QStringLiteral("applescript"), true}};
}

void AgentSettings::setAgentModeEnabled(bool enabled)
{
    if (enabled == m_agentModeEnabled)
        return;
    // Assigned before the signal so that handlers read the new value. save() writes the current
    // members, so a change made inside a handler is included as well.
    m_agentModeEnabled = enabled;
    emit agentModeEnabledChanged();
    save();
}

void AgentSettings::setToolConfirmationSettings(ConfirmationMap settings)
{
    if (settings == m_toolConfirmationSettings)
        return;
    m_toolConfirmationSettings = std::move(settings);
    emit toolConfirmationSettingsChanged();
    save();
}

void AgentSettings::setEnabledTools(EnabledMap tools)
{
    if (tools == m_enabledTools)
        return;
    m_enabledTools = std::move(tools);
    emit enabledToolsChanged();
    save();
}

void AgentSettings::setMaxIterations(qint64 iterations)
{
    if (iterations == m_maxIterations)
        return;
    m_maxIterations = iterations;
    emit maxIterationsChanged();
    save();
}

void AgentSettings::setToolTimeout(double seconds)
{
    if (!std::isfinite(seconds)) {
        agentSettingsLogger().warning(QStringLiteral("A tool time limit of %1 seconds cannot be stored").arg(seconds));
        return;
    }
    if (seconds == m_toolTimeout)
        return;
    m_toolTimeout = seconds;
    // Updated before the signal, so a handler that reads currentToolTimeout() gets the new limit.
    // Relaxed order is enough because no other data is published through this value.
    m_sharedToolTimeout.store(seconds, std::memory_order_relaxed);
    emit toolTimeoutChanged();
    save();
}

void AgentSettings::setConfirmationLevel(ToolConfirmationLevel level, const QString &tool)
{
    // An entry that already has this level leaves the copy equal to the member, so the whole-map
    // setter neither emits nor saves.
    ConfirmationMap settings = m_toolConfirmationSettings;
    settings.insert_or_assign(tool, level);
    setToolConfirmationSettings(std::move(settings));
}

void AgentSettings::setConfirmationLevel(const QString &level, const QString &tool)
{
    const auto parsed = toolConfirmationLevel(level);
    if (!parsed) {
        agentSettingsLogger().warning(QStringLiteral("\"%1\" is not a confirmation level").arg(level));
        return;
    }
    setConfirmationLevel(*parsed, tool);
}

void AgentSettings::setToolEnabled(bool enabled, const QString &tool)
{
    EnabledMap tools = m_enabledTools;
    tools.insert_or_assign(tool, enabled);
    setEnabledTools(std::move(tools));
}

// Decides from the confirmation map alone; whether the tool is enabled plays no part. With
// onWrite, "Move" asks and "list" does not; with onDangerous, "move" passes without asking. A
// missing action asks under both, since there is no text to judge.
bool AgentSettings::requiresConfirmation(const QString &tool, const std::optional<QString> &action) const
{
    const auto entry = m_toolConfirmationSettings.find(tool);
    if (entry == m_toolConfirmationSettings.end())
        return true;
    switch (entry->second) {
    case ToolConfirmationLevel::never: return false;
    case ToolConfirmationLevel::always: return true;
    case ToolConfirmationLevel::onWrite: return !action || containsAny(lowercased(*action), kWritingWords);
    case ToolConfirmationLevel::onDangerous: return !action || containsAny(lowercased(*action), kDangerousWords);
    }
    // The switch has no default, so a new level needs its own case: reaching this line is
    // undefined behaviour.
    Q_UNREACHABLE();
}

QVariantMap AgentSettings::toolConfirmationSettingsMap() const
{
    QVariantMap map;
    for (const auto &[tool, level] : m_toolConfirmationSettings)
        map.insert(tool, rawValue(level));
    return map;
}

QVariantMap AgentSettings::enabledToolsMap() const
{
    QVariantMap map;
    for (const auto &[tool, enabled] : m_enabledTools)
        map.insert(tool, enabled);
    return map;
}

void AgentSettings::save()
{
    m_store.setBool(kAgentModeEnabledKey, m_agentModeEnabled);
    m_store.setInteger(kMaxIterationsKey, m_maxIterations);
    m_store.setDouble(kToolTimeoutKey, m_toolTimeout);
    // Starts as an object so that an empty map is written as {}. A null value would fail the
    // is_object test at the next start and restore the defaults.
    Json confirmations = Json::object();
    for (const auto &[tool, level] : m_toolConfirmationSettings)
        confirmations[tool.toStdString()] = encodeString(rawValue(level));
    m_store.setData(kToolConfirmationsKey, compactJson(confirmations));
    Json enabled = Json::object();
    for (const auto &[tool, flag] : m_enabledTools)
        enabled[tool.toStdString()] = flag;
    m_store.setData(kEnabledToolsKey, compactJson(enabled));
}
