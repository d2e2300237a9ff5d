/*
 * Backs a settings sheet with hint texts, tool rows and rounded slider values. Reads go straight
 * to the two shared settings objects, and edits go back to them after being rounded or
 * range-checked. Change signals from those objects are passed on as signals for the derived texts
 * and rows. The local model list is fetched when the sheet appears and on a provider change, in
 * both cases only while Ollama is the provider.
 */
#include "ViewModels/SettingsSheetModel.h"

#include "Application/WebLinks.h"
#include "Platform/DefaultsStore.h"
#include "Platform/DesktopServices.h"
#include "Services/AISettings.h"
#include "Services/AgentSettings.h"
#include "Views/QmlModule.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// This order defines the level index: toolRows reports it, levelLabels lists its labels and
// setLevelIndex reads it back. Reordering changes all three together.
constexpr std::array kSheetLevels{ToolConfirmationLevel::never, ToolConfirmationLevel::always,
                                  ToolConfirmationLevel::onWrite, ToolConfirmationLevel::onDangerous};

// Keys of the recorder's stored combination.
const QString kShortcutKeyCodeKey = QStringLiteral("CustomShortcutKeyCode");
const QString kShortcutModifiersKey = QStringLiteral("CustomShortcutModifiers");

} // namespace

const QStringList &settingsToolNames()
{
    // Fixes both which tools the sheet lists and the order of their rows.
    static const QStringList names{QStringLiteral("filesystem"), QStringLiteral("shell"), QStringLiteral("applescript")};
    return names;
}

QString toolDisplayName(const QString &tool)
{
    if (tool == u"filesystem")
        return QStringLiteral("File System (read/write files)");
    if (tool == u"shell")
        return QStringLiteral("Shell Commands");
    if (tool == u"applescript")
        return QStringLiteral("AppleScript Automation");
    // Other names are lowered and then capitalised after each blank: "web SEARCH" becomes "Web
    // Search", while "my_tool" becomes "My_tool" because an underscore does not start a word.
    QString label = tool.toLower();
    bool wordStart = true;
    for (QChar &c : label) {
        if (wordStart)
            c = c.toUpper();
        wordStart = c.isSpace();
    }
    return label;
}

QString confirmationLevelLabel(ToolConfirmationLevel level)
{
    switch (level) {
    case ToolConfirmationLevel::never:
        return QStringLiteral("Never");
    case ToolConfirmationLevel::always:
        return QStringLiteral("Always");
    case ToolConfirmationLevel::onWrite:
        return QStringLiteral("On Write");
    case ToolConfirmationLevel::onDangerous:
        return QStringLiteral("Dangerous Only");
    }
    // Reached only by a value outside the listed levels.
    return {};
}

double steppedTemperature(double value)
{
    // Rounds and limits in whole tenths, giving 0.0 to 2.0: 0.74 becomes 7 tenths and returns 0.7,
    // and 2.6 is cut from 26 to 20 and returns 2.0.
    return std::clamp(std::round(value * 10.0), 0.0, 20.0) / 10.0;
}

qint64 steppedMaxTokens(double value)
{
    // Snaps to multiples of 256 from 256 to 8192: 1000 / 256 is about 3.9, rounds to 4 and gives
    // 1024, while 0 is raised to one step, 256.
    return std::clamp<qint64>(qint64(std::llround(value / 256.0)), 1, 32) * 256;
}

qint64 steppedIterations(double value)
{
    // Rounds before limiting, so 2.4 becomes 2 and is then raised to 3.
    return std::clamp<qint64>(qint64(std::llround(value)), 3, 20);
}

SettingsSheetModel::SettingsSheetModel(QObject *parent)
    : SettingsSheetModel(AISettings::shared(), AgentSettings::shared(), DefaultsStore::shared(),
                         DesktopUrlOpener::shared(), parent)
{
}

// The settings objects and the opener are held for later calls and must outlive this model; the
// defaults are read during construction.
SettingsSheetModel::SettingsSheetModel(AISettings &settings, AgentSettings &agentSettings, DefaultsStore &defaults,
                                       UrlOpener &opener, QObject *parent)
    : QObject(parent), m_settings(settings), m_agentSettings(agentSettings), m_opener(opener), m_localModels(settings)
{
    // Limits the 64-bit value before narrowing it to int, so an oversized entry such as 70000
    // becomes 65535 instead of wrapping. A missing entry counts as 0.
    m_shortcutKeyCode = int(std::clamp<qint64>(defaults.integerValue(kShortcutKeyCodeKey).value_or(0), 0, 0xFFFF));
    m_shortcutModifiers = std::max<qint64>(defaults.integerValue(kShortcutModifiersKey).value_or(0), 0);
    // Fires only on a change, so the provider already chosen when the sheet opens is handled by
    // appear().
    connect(&m_settings, &AISettings::providerChanged, this, [this] {
        emit providerTextsChanged();
        if (isOllama())
            m_localModels.fetch();
    });
    connect(&m_settings, &AISettings::customBaseURLChanged, this, &SettingsSheetModel::providerTextsChanged);
    connect(&m_settings, &AISettings::temperatureChanged, this, &SettingsSheetModel::temperatureTextChanged);
    // Each tool row combines the enabled state and the confirmation level, so a change to either
    // one refreshes the rows.
    connect(&m_agentSettings, &AgentSettings::enabledToolsChanged, this, &SettingsSheetModel::toolRowsChanged);
    connect(&m_agentSettings, &AgentSettings::toolConfirmationSettingsChanged, this, &SettingsSheetModel::toolRowsChanged);
}

bool SettingsSheetModel::isOllama() const
{
    return m_settings.provider() == AIProvider::Ollama;
}

QString SettingsSheetModel::providerHint() const
{
    switch (m_settings.provider()) {
    case AIProvider::Ollama:
        return QStringLiteral("Free, local AI. Requires Ollama running on your Mac (%1)").arg(WebLinks::ollamaSite);
    case AIProvider::OpenAI:
        return QStringLiteral("OpenAI GPT models. Requires API key and has usage costs.");
    case AIProvider::OpenRouter:
        return QStringLiteral("Access multiple AI models. Some free models available.");
    }
    return {};
}

QString SettingsSheetModel::apiKeyLinkText() const
{
    switch (m_settings.provider()) {
    case AIProvider::OpenAI:
        return QStringLiteral("Get API key from OpenAI →");
    case AIProvider::OpenRouter:
        return QStringLiteral("Get API key from OpenRouter →");
    // Ollama has no key link, so its text is empty.
    case AIProvider::Ollama:
        break;
    }
    return {};
}

QUrl SettingsSheetModel::apiKeyLinkURL() const
{
    return WebLinks::apiKeyPage(m_settings.provider());
}

QString SettingsSheetModel::defaultModelHint() const
{
    return QStringLiteral("Default: ") + defaultModel(m_settings.provider());
}

QString SettingsSheetModel::defaultBaseURLHint() const
{
    return QStringLiteral("Default: ") + defaultBaseURL(m_settings.provider());
}

QString SettingsSheetModel::temperatureText() const
{
    // One decimal is enough, since setTemperature stores whole tenths.
    return QString::asprintf("%.1f", m_settings.temperature());
}

QString SettingsSheetModel::installHint()
{
    return QStringLiteral("Make sure Ollama is running. Visit %1 to install it.").arg(WebLinks::ollamaSite);
}

void SettingsSheetModel::setShowAPIKey(bool shown)
{
    if (m_showAPIKey == shown)
        return;
    m_showAPIKey = shown;
    emit showAPIKeyChanged();
}

QVariantList SettingsSheetModel::tools()
{
    // Carries names and labels without any state, so this list does not depend on the settings,
    // unlike toolRows.
    QVariantList tools;
    for (const QString &tool : settingsToolNames())
        tools.append(QVariantMap{{QStringLiteral("name"), tool}, {QStringLiteral("label"), toolDisplayName(tool)}});
    return tools;
}

QVariantList SettingsSheetModel::toolRows() const
{
    QVariantList rows;
    for (const QString &tool : settingsToolNames()) {
        // Either map may lack a tool. One missing from both is shown as enabled with level
        // "Always", which is index 1.
        const auto enabled = m_agentSettings.enabledTools().find(tool);
        const auto level = m_agentSettings.toolConfirmationSettings().find(tool);
        const ToolConfirmationLevel shown =
            level == m_agentSettings.toolConfirmationSettings().end() ? ToolConfirmationLevel::always : level->second;
        rows.append(QVariantMap{
            {QStringLiteral("name"), tool},
            {QStringLiteral("label"), toolDisplayName(tool)},
            {QStringLiteral("enabled"), enabled == m_agentSettings.enabledTools().end() || enabled->second},
            {QStringLiteral("levelIndex"), int(std::find(kSheetLevels.begin(), kSheetLevels.end(), shown) - kSheetLevels.begin())}});
    }
    return rows;
}

QStringList SettingsSheetModel::levelLabels()
{
    QStringList labels;
    // Walks the same array as the level index, so a label's position is the index setLevelIndex
    // expects.
    for (const ToolConfirmationLevel level : kSheetLevels)
        labels.append(confirmationLevelLabel(level));
    return labels;
}

QUrl SettingsSheetModel::shortcutRecorderView()
{
    return moduleViewUrl(QStringLiteral("ShortcutRecorder"));
}

void SettingsSheetModel::appear()
{
    // Covers a sheet opened with Ollama already selected, when no provider change arrives to start
    // the fetch.
    if (isOllama())
        m_localModels.fetch();
}

void SettingsSheetModel::setTemperature(double value)
{
    // The value is stepped before it is stored, so the setting never receives a raw slider
    // position from here.
    m_settings.setTemperature(steppedTemperature(value));
}

void SettingsSheetModel::setMaxTokens(double value)
{
    m_settings.setMaxTokens(steppedMaxTokens(value));
}

void SettingsSheetModel::setMaxIterations(double value)
{
    m_agentSettings.setMaxIterations(steppedIterations(value));
}

void SettingsSheetModel::setToolEnabled(const QString &tool, bool enabled)
{
    // The settings object takes the state first and the tool name second, the reverse of this
    // method.
    m_agentSettings.setToolEnabled(enabled, tool);
}

void SettingsSheetModel::setLevelIndex(const QString &tool, int index)
{
    // An index outside the list, such as -1 for no selection, is ignored and the stored level
    // stays.
    if (index >= 0 && index < int(kSheetLevels.size()))
        m_agentSettings.setConfirmationLevel(kSheetLevels[std::size_t(index)], tool);
}

void SettingsSheetModel::openApiKeyPage()
{
    // Does nothing when the current provider has no valid key page.
    if (const QUrl url = apiKeyLinkURL(); url.isValid())
        m_opener.openUrl(url);
}

void SettingsSheetModel::openRunnerSite()
{
    m_opener.openUrl(QUrl(WebLinks::ollamaSite));
}
