/*
 * Filters log records by level and label and sends them to standard error or, during a capture, to
 * a list in memory. Loggers hold just a label; the filter, the capture switch and the captured
 * records sit in one process-wide state behind a mutex. Qt's messages take the same path once
 * installQtMessageRouting has been called. LogCapture works on that shared state and holds no
 * records itself.
 */
#include "Platform/Logger.h"

#include <QDateTime>

#include <cstdio>
#include <mutex>
#include <utility>

namespace {

struct Filter {
    LogLevel defaultLevel = LogLevel::Info;
    QList<std::pair<QString, LogLevel>> labels;

    [[nodiscard]] LogLevel levelFor(const QString &label) const
    {
        // Labels must match exactly, with no prefixes, and the first entry wins when a label is
        // listed twice.
        for (const auto &[name, level] : labels) {
            if (label == name)
                return level;
        }
        return defaultLevel;
    }
};

struct LoggerState {
    std::mutex mutex;
    Filter filter;
    bool capturing = false;
    QList<LogRecord> captured;
};

// Built on first use, so a logger that is itself a static object can log before main without
// depending on initialization order.
LoggerState &state()
{
    static LoggerState instance;
    return instance;
}

// One bad entry rejects the whole text. "warning,X=debug" sets the default to Warning and X to
// Debug; of several bare levels the last one counts, and an empty text leaves the default at Info.
std::optional<Filter> parseFilter(const QString &text)
{
    Filter filter;
    for (const QString &rawPart : text.split(u',', Qt::SkipEmptyParts)) {
        const QString part = rawPart.trimmed();
        if (part.isEmpty())
            continue;
        const qsizetype eq = part.indexOf(u'=');
        if (eq < 0) {
            const auto level = parseLogLevel(part);
            if (!level)
                return std::nullopt;
            filter.defaultLevel = *level;
            continue;
        }
        const QString label = part.left(eq).trimmed();
        const auto level = parseLogLevel(part.mid(eq + 1).trimmed());
        if (label.isEmpty() || !level)
            return std::nullopt;
        filter.labels.append({label, *level});
    }
    return filter;
}

void qtMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    static const Logger qtLogger(QStringLiteral("com.morlenco.vextalk.Qt"));
    LogLevel level = LogLevel::Debug;
    // Qt's message type values are not in order of severity (QtInfoMsg is the highest number), so
    // they are mapped one by one.
    switch (type) {
    case QtDebugMsg: level = LogLevel::Debug; break;
    case QtInfoMsg: level = LogLevel::Info; break;
    case QtWarningMsg: level = LogLevel::Warning; break;
    case QtCriticalMsg: level = LogLevel::Error; break;
    case QtFatalMsg: level = LogLevel::Critical; break;
    }
    const QString category = QString::fromLatin1(context.category ? context.category : "default");
    // Messages without a category of their own go out unprefixed; others read "category: message".
    qtLogger.log(level, category == u"default" ? message : category + QStringLiteral(": ") + message);
}

} // namespace

QString logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Trace: return QStringLiteral("TRACE");
    case LogLevel::Debug: return QStringLiteral("DEBUG");
    case LogLevel::Info: return QStringLiteral("INFO");
    case LogLevel::Notice: return QStringLiteral("NOTICE");
    case LogLevel::Warning: return QStringLiteral("WARNING");
    case LogLevel::Error: return QStringLiteral("ERROR");
    case LogLevel::Critical: return QStringLiteral("CRITICAL");
    }
    return QStringLiteral("?");
}

// Compares with the names from logLevelName, so the two functions cannot drift apart; "warn" is
// not among those names and is tested first.
std::optional<LogLevel> parseLogLevel(const QString &text)
{
    const QString lower = text.toLower();
    if (lower == u"warn")
        return LogLevel::Warning;
    for (LogLevel level : {LogLevel::Trace, LogLevel::Debug, LogLevel::Info, LogLevel::Notice, LogLevel::Warning,
                           LogLevel::Error, LogLevel::Critical}) {
        if (lower == logLevelName(level).toLower())
            return level;
    }
    return std::nullopt;
}

bool Logger::isEnabled(LogLevel level) const
{
    LoggerState &s = state();
    std::lock_guard lock(s.mutex);
    // Relies on the enumerators being declared from least to most severe.
    return level >= s.filter.levelFor(m_label);
}

void Logger::log(LogLevel level, const QString &text) const
{
    LoggerState &s = state();
    // Held until the line is written, so lines from several threads do not mix. The mutex is not
    // recursive: anything that logs inside this function, including a routed Qt message, would
    // block on itself.
    std::lock_guard lock(s.mutex);
    if (level < s.filter.levelFor(m_label))
        return;
    // This comes after the filter, so a capture misses records below the configured level.
    if (s.capturing) {
        s.captured.append({level, m_label, text});
        return;
    }
    const QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + u' ' + logLevelName(level)
                         + u' ' + m_label + QStringLiteral(": ") + text + u'\n';
    std::fputs(line.toUtf8().constData(), stderr);
}

// A text that does not parse replaces the earlier filter with the default one instead of leaving
// it in place.
bool Logger::configure(const QString &filter)
{
    const auto parsed = parseFilter(filter);
    LoggerState &s = state();
    std::lock_guard lock(s.mutex);
    s.filter = parsed.value_or(Filter{});
    return parsed.has_value();
}

void Logger::installQtMessageRouting()
{
    qInstallMessageHandler(qtMessageHandler);
}

// Captures share one list: starting a second one empties the first, and the end of either stops
// capturing for both. Keep one alive at a time.
LogCapture::LogCapture()
{
    LoggerState &s = state();
    std::lock_guard lock(s.mutex);
    s.capturing = true;
    s.captured.clear();
}

LogCapture::~LogCapture()
{
    LoggerState &s = state();
    std::lock_guard lock(s.mutex);
    s.capturing = false;
    s.captured.clear();
}

// Returns a copy taken under the lock, so callers can go through it while other threads log.
QList<LogRecord> LogCapture::records() const
{
    LoggerState &s = state();
    std::lock_guard lock(s.mutex);
    return s.captured;
}

QList<LogRecord> LogCapture::records(const QString &label, LogLevel atLeast) const
{
    QList<LogRecord> matching;
    // records() takes the mutex itself, so this function must not hold it.
    for (const LogRecord &record : records()) {
        if (record.label == label && record.level >= atLeast)
            matching.append(record);
    }
    return matching;
}

bool LogCapture::contains(const QString &label, LogLevel level, const QString &text) const
{
    for (const LogRecord &record : records()) {
        if (record.label == label && record.level == level && record.text.contains(text))
            return true;
    }
    return false;
}

// Drops the records so far; capturing goes on.
void LogCapture::clear()
{
    LoggerState &s = state();
    std::lock_guard lock(s.mutex);
    s.captured.clear();
}
