// The agent's options, kept in the user defaults: the stored agent-mode preference, the
// number of model turns one question may take, the shell's time limit and, per tool, how
// often its calls must be confirmed and whether it is offered at all.
//
//   AgentSettings &settings = AgentSettings::shared();
//   if (settings.requiresConfirmation(u"filesystem"_s, u"delete"_s)) askTheUser();
//
// Start-up reads each key by its kind and falls back to the default without writing
// anything; every change emits its signal and then writes all five keys. Main thread only,
// except `currentToolTimeout()`. QML singleton `AgentSettings`.
#pragma once

#include "Services/ToolConfirmationLevel.h"

#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <map>
#include <optional>

class DefaultsStore;

// The time limit the tools use for a configured `seconds`: the default for a value that is
// not a finite number above zero, at most a day.
[[nodiscard]] double usableToolTimeout(double seconds);
class QJSEngine;
class QQmlEngine;

class AgentSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool agentModeEnabled READ agentModeEnabled WRITE setAgentModeEnabled NOTIFY agentModeEnabledChanged)
    // Tool name -> level raw value; changed through setConfirmationLevel.
    Q_PROPERTY(QVariantMap toolConfirmationSettings READ toolConfirmationSettingsMap NOTIFY toolConfirmationSettingsChanged)
    // Tool name -> Boolean; changed through setToolEnabled.
    Q_PROPERTY(QVariantMap enabledTools READ enabledToolsMap NOTIFY enabledToolsChanged)
    Q_PROPERTY(qint64 maxIterations READ maxIterations WRITE setMaxIterations NOTIFY maxIterationsChanged)
    Q_PROPERTY(double toolTimeout READ toolTimeout WRITE setToolTimeout NOTIFY toolTimeoutChanged)
    Q_PROPERTY(QStringList confirmationLevelNames READ confirmationLevelNames CONSTANT)

public:
    using ConfirmationMap = std::map<QString, ToolConfirmationLevel>;
    using EnabledMap = std::map<QString, bool>;

    static constexpr qint64 kDefaultMaxIterations = 10;
    static constexpr double kDefaultToolTimeout = 30.0;  // seconds

    // Settings over `store`; the app uses `shared()`, tests make their own.
    explicit AgentSettings(DefaultsStore &store, QObject *parent = nullptr);

    // The process's settings over DefaultsStore::shared(), made on first use.
    static AgentSettings &shared();
    static AgentSettings *create(QQmlEngine *, QJSEngine *);

    [[nodiscard]] static ConfirmationMap defaultConfirmationSettings();
    [[nodiscard]] static EnabledMap defaultEnabledTools();

    [[nodiscard]] bool agentModeEnabled() const { return m_agentModeEnabled; }
    [[nodiscard]] const ConfirmationMap &toolConfirmationSettings() const { return m_toolConfirmationSettings; }
    [[nodiscard]] const EnabledMap &enabledTools() const { return m_enabledTools; }
    [[nodiscard]] qint64 maxIterations() const { return m_maxIterations; }
    [[nodiscard]] double toolTimeout() const { return m_toolTimeout; }
    // `toolTimeout` for readers on other threads (the shell tool's workers).
    [[nodiscard]] double currentToolTimeout() const { return m_sharedToolTimeout.load(std::memory_order_relaxed); }

    void setAgentModeEnabled(bool enabled);
    void setToolConfirmationSettings(ConfirmationMap settings);
    void setEnabledTools(EnabledMap tools);
    void setMaxIterations(qint64 iterations);
    // Values that are not finite cannot be stored and are refused with a warning.
    void setToolTimeout(double seconds);

    // Sets or adds the entry of `tool`.
    void setConfirmationLevel(ToolConfirmationLevel level, const QString &tool);
    // The same with the level's raw value; an unknown raw value changes nothing (warning).
    Q_INVOKABLE void setConfirmationLevel(const QString &level, const QString &tool);
    Q_INVOKABLE void setToolEnabled(bool enabled, const QString &tool);

    // Whether a call of `tool` with `action` (the call's "action" argument when it is text)
    // must be confirmed by the user. A tool without an entry always asks.
    [[nodiscard]] bool requiresConfirmation(const QString &tool, const std::optional<QString> &action) const;

    [[nodiscard]] QVariantMap toolConfirmationSettingsMap() const;
    [[nodiscard]] QVariantMap enabledToolsMap() const;
    [[nodiscard]] static QStringList confirmationLevelNames() { return allToolConfirmationLevelNames(); }

signals:
    void agentModeEnabledChanged();
    void toolConfirmationSettingsChanged();
    void enabledToolsChanged();
    void maxIterationsChanged();
    void toolTimeoutChanged();

private:
    void save();

    DefaultsStore &m_store;
    bool m_agentModeEnabled = false;
    ConfirmationMap m_toolConfirmationSettings;
    EnabledMap m_enabledTools;
    qint64 m_maxIterations = kDefaultMaxIterations;
    double m_toolTimeout = kDefaultToolTimeout;
    std::atomic<double> m_sharedToolTimeout{kDefaultToolTimeout};
};
