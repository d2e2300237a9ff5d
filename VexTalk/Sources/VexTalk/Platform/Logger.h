// Labelled loggers. Each component logs through its own label:
//
//   static const Logger log(u"com.morlenco.vextalk.ChatViewModel"_s);
//   log.info(u"Loaded %1 threads"_s.arg(count));
//
// Records pass the filter set by `Logger::configure` (from VEXTALK_LOG: a level, optionally
// followed by `label=level` entries, for example "warning,com.morlenco.vextalk.AIService=debug";
// default "info") and go to the installed sink: standard error as
// "<UTC time> <LEVEL> <label>: <text>", or a `LogCapture` in tests. `installQtMessageRouting`
// sends Qt's own messages (QML warnings included) to the label "com.morlenco.vextalk.Qt".
// Secrets are never logged. Thread safe.
#pragma once

#include <QList>
#include <QString>

#include <optional>

enum class LogLevel { Trace, Debug, Info, Notice, Warning, Error, Critical };

// "TRACE", "DEBUG", "INFO", "NOTICE", "WARNING", "ERROR", "CRITICAL".
[[nodiscard]] QString logLevelName(LogLevel level);
// The level named by `text` in any letter case ("warn" also names Warning).
[[nodiscard]] std::optional<LogLevel> parseLogLevel(const QString &text);

class Logger {
public:
    explicit Logger(QString label) : m_label(std::move(label)) {}

    [[nodiscard]] const QString &label() const { return m_label; }
    [[nodiscard]] bool isEnabled(LogLevel level) const;
    void log(LogLevel level, const QString &text) const;

    void trace(const QString &text) const { log(LogLevel::Trace, text); }
    void debug(const QString &text) const { log(LogLevel::Debug, text); }
    void info(const QString &text) const { log(LogLevel::Info, text); }
    void notice(const QString &text) const { log(LogLevel::Notice, text); }
    void warning(const QString &text) const { log(LogLevel::Warning, text); }
    void error(const QString &text) const { log(LogLevel::Error, text); }
    void critical(const QString &text) const { log(LogLevel::Critical, text); }

    // Sets the filter from a VEXTALK_LOG-style text; false (and the default filter) when
    // it does not parse.
    static bool configure(const QString &filter);
    // Routes qDebug/qWarning/... and QML messages into the logger.
    static void installQtMessageRouting();

private:
    QString m_label;
};

struct LogRecord {
    LogLevel level;
    QString label;
    QString text;
};

// Collects every record that passes the filter while it lives, instead of writing it to
// standard error. For tests.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    [[nodiscard]] QList<LogRecord> records() const;
    // Records of `label` at `level` or above.
    [[nodiscard]] QList<LogRecord> records(const QString &label, LogLevel atLeast) const;
    // Whether a record of `label` at exactly `level` contains `text`.
    [[nodiscard]] bool contains(const QString &label, LogLevel level, const QString &text) const;
    void clear();
};
