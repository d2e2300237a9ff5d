/*
 * Checks what the logger records, what its filter lets through, and that Qt's own messages reach
 * it. LogCapture collects the records made during its life, so each test creates it before
 * logging. The filter belongs to the whole process, not to one Logger.
 */
#include "Platform/Logger.h"

#include "Views/QmlModule.h"

#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest.h>

namespace {

const QString kLabel = QStringLiteral("com.morlenco.vextalk.LoggerTest");

TEST(Logger, TheCaptureSeesLabelLevelAndText)
{
    LogCapture capture;
    Logger(kLabel).notice(QStringLiteral("ready ✅"));
    const QList<LogRecord> records = capture.records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].label, kLabel);
    EXPECT_EQ(records[0].level, LogLevel::Notice);
    EXPECT_EQ(records[0].text, QStringLiteral("ready ✅"));
}

// A filter is a general level, optionally followed by `label=level` entries that override it for
// one label. So "warning,com.morlenco.vextalk.A=trace" shows trace for A but still hides info for
// B. Level names ignore case, and "WARN" is accepted as well as "warning".
TEST(Logger, TheFilterHidesLowerLevelsPerLabel)
{
    struct Case {
        const char *filter;
        LogLevel level;
        const char *label;
        bool shown;
    };
    const Case cases[] = {
        {"info", LogLevel::Info, "com.morlenco.vextalk.A", true},
        {"info", LogLevel::Debug, "com.morlenco.vextalk.A", false},
        {"warning", LogLevel::Info, "com.morlenco.vextalk.A", false},
        {"warning", LogLevel::Error, "com.morlenco.vextalk.A", true},
        {"WARN,com.morlenco.vextalk.A=trace", LogLevel::Trace, "com.morlenco.vextalk.A", true},
        {"warning,com.morlenco.vextalk.A=trace", LogLevel::Info, "com.morlenco.vextalk.B", false},
        {"critical", LogLevel::Error, "com.morlenco.vextalk.A", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filter);
        ASSERT_TRUE(Logger::configure(QString::fromLatin1(c.filter)));
        LogCapture capture;
        Logger(QString::fromLatin1(c.label)).log(c.level, QStringLiteral("x"));
        EXPECT_EQ(capture.records().size(), c.shown ? 1 : 0);
    }
    // An unknown level and an entry with an empty label are both refused.
    EXPECT_FALSE(Logger::configure(QStringLiteral("loud")));
    EXPECT_FALSE(Logger::configure(QStringLiteral("=debug")));
    // The last case left the filter at "critical", which would hide records that later tests in
    // this process expect.
    Logger::configure(QStringLiteral("info"));
}

TEST(Logger, QmlWarningsArriveUnderTheQtLabel)
{
    LogCapture capture;
    QQmlEngine engine;
    addVexTalkImportPath(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nItem { Component.onCompleted: console.warn('from qml') }", QUrl(QStringLiteral("file:///inline.qml")));
    // create() runs Component.onCompleted before it returns, so the warning is already captured
    // without running the event loop.
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object);
    EXPECT_TRUE(capture.contains(QStringLiteral("com.morlenco.vextalk.Qt"), LogLevel::Warning, QStringLiteral("from qml")));
}

} // namespace
