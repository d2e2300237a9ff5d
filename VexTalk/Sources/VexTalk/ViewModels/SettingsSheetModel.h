// What the settings sheet shows beside the two settings objects it edits directly: the texts
// that follow the provider, the local model list, whether the API key is shown in clear, the
// agent tools' rows, and the stored shortcut handed to the recorder. Every change goes to
// AISettings or AgentSettings at once; the model keeps no settings of its own. QML type
// `SettingsSheetModel`, made with each showing of the sheet; main thread.
//
// The installed models are fetched when the sheet appears with Ollama and on every change of
// the provider to Ollama; the list is kept while another provider is chosen.
#pragma once

#include "Services/ToolConfirmationLevel.h"
#include "ViewModels/LocalModelList.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class AgentSettings;
class AISettings;
class DefaultsStore;
class UrlOpener;

// The agent tools in the order the sheet lists them.
[[nodiscard]] const QStringList &settingsToolNames();
// "File System (read/write files)", "Shell Commands", "AppleScript Automation"; any other name
// capitalised word by word.
[[nodiscard]] QString toolDisplayName(const QString &tool);
// The sheet's label of a level: "Never", "Always", "On Write", "Dangerous Only".
[[nodiscard]] QString confirmationLevelLabel(ToolConfirmationLevel level);
// The slider values as stored: the temperature at one decimal within 0 to 2, the token limit a
// multiple of 256 within 256 to 8192, the iterations a whole number within 3 to 20.
[[nodiscard]] double steppedTemperature(double value);
[[nodiscard]] qint64 steppedMaxTokens(double value);
[[nodiscard]] qint64 steppedIterations(double value);

class SettingsSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(LocalModelList *localModels READ localModels CONSTANT)
    Q_PROPERTY(bool isOllama READ isOllama NOTIFY providerTextsChanged)
    Q_PROPERTY(QString providerHint READ providerHint NOTIFY providerTextsChanged)
    Q_PROPERTY(QString apiKeyLinkText READ apiKeyLinkText NOTIFY providerTextsChanged)
    Q_PROPERTY(QUrl apiKeyLinkURL READ apiKeyLinkURL NOTIFY providerTextsChanged)
    Q_PROPERTY(QString defaultModelHint READ defaultModelHint NOTIFY providerTextsChanged)
    Q_PROPERTY(QString defaultBaseURLHint READ defaultBaseURLHint NOTIFY providerTextsChanged)
    Q_PROPERTY(QString temperatureText READ temperatureText NOTIFY temperatureTextChanged)
    Q_PROPERTY(QString installHint READ installHint CONSTANT)
    Q_PROPERTY(bool showAPIKey READ showAPIKey WRITE setShowAPIKey NOTIFY showAPIKeyChanged)
    // The tools in the sheet's order: name, label (a list that stays, so rows keep their items).
    Q_PROPERTY(QVariantList tools READ tools CONSTANT)
    // One row per tool, in the order of `tools`: name, label, enabled (true without an entry), levelIndex (into
    // `levelLabels`; "Always" without an entry, which is what the agent applies).
    Q_PROPERTY(QVariantList toolRows READ toolRows NOTIFY toolRowsChanged)
    Q_PROPERTY(QStringList levelLabels READ levelLabels CONSTANT)
    // The recorder of the global shortcut, given `keyCode` and `modifiers`; empty while the
    // module has none.
    Q_PROPERTY(QUrl shortcutRecorderView READ shortcutRecorderView CONSTANT)
    Q_PROPERTY(int shortcutKeyCode READ shortcutKeyCode CONSTANT)
    Q_PROPERTY(qint64 shortcutModifiers READ shortcutModifiers CONSTANT)
public:
    // Over the process's settings, defaults and browser.
    explicit SettingsSheetModel(QObject *parent = nullptr);
    SettingsSheetModel(AISettings &settings, AgentSettings &agentSettings, DefaultsStore &defaults, UrlOpener &opener,
                       QObject *parent = nullptr);

    [[nodiscard]] LocalModelList *localModels() { return &m_localModels; }
    [[nodiscard]] bool isOllama() const;
    [[nodiscard]] QString providerHint() const;
    [[nodiscard]] QString apiKeyLinkText() const;
    [[nodiscard]] QUrl apiKeyLinkURL() const;
    [[nodiscard]] QString defaultModelHint() const;
    [[nodiscard]] QString defaultBaseURLHint() const;
    [[nodiscard]] QString temperatureText() const;
    [[nodiscard]] static QString installHint();
    [[nodiscard]] bool showAPIKey() const { return m_showAPIKey; }
    void setShowAPIKey(bool shown);
    [[nodiscard]] static QVariantList tools();
    [[nodiscard]] QVariantList toolRows() const;
    [[nodiscard]] static QStringList levelLabels();
    [[nodiscard]] static QUrl shortcutRecorderView();
    [[nodiscard]] int shortcutKeyCode() const { return m_shortcutKeyCode; }
    [[nodiscard]] qint64 shortcutModifiers() const { return m_shortcutModifiers; }

    // The sheet came on screen: with Ollama the installed models are fetched.
    Q_INVOKABLE void appear();
    // The sliders' moves, stored as steppedTemperature and the others give them.
    Q_INVOKABLE void setTemperature(double value);
    Q_INVOKABLE void setMaxTokens(double value);
    Q_INVOKABLE void setMaxIterations(double value);
    // Writes only the entry of `tool`.
    Q_INVOKABLE void setToolEnabled(const QString &tool, bool enabled);
    Q_INVOKABLE void setLevelIndex(const QString &tool, int index);
    // The API-key page of the provider, or the runner's site, in the default browser.
    Q_INVOKABLE void openApiKeyPage();
    Q_INVOKABLE void openRunnerSite();

signals:
    void providerTextsChanged();
    void temperatureTextChanged();
    void showAPIKeyChanged();
    void toolRowsChanged();

private:
    AISettings &m_settings;
    AgentSettings &m_agentSettings;
    UrlOpener &m_opener;
    LocalModelList m_localModels;
    bool m_showAPIKey = false;
    int m_shortcutKeyCode = 0;
    qint64 m_shortcutModifiers = 0;
};
