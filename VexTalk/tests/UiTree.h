// The on-screen accessible objects of a running program, read through scripts/ui-tree.py, and
// pointer clicks on them with xdotool. For WINDOWS tests (the throw-away desktop's display and
// bus); the program runs with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
//
//   UiTree ui(program.processId());
//   const std::optional<UiObject> button = ui.waitFor(u"push button"_s, u"Chat"_s);
//   ASSERT_TRUE(button);
//   ui.click(*button);
#pragma once

#include "TestData.h"

#include <QDeadlineTimer>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <functional>
#include <optional>

struct UiObject {
    QString role;  // AT-SPI's role name: "push button", "label", "text", "frame", ...
    QString name;
    QString text;
    QRect rect;    // screen coordinates
};

class UiTree {
public:
    static constexpr std::chrono::seconds kWaitLimit{30};
    // Readings a wait makes at least, however long each takes: on a loaded machine one reading
    // of a large window can take a good part of kWaitLimit.
    static constexpr int kLeastReadings = 3;

    explicit UiTree(qint64 processId) : m_processId(processId) {}

    // One reading; empty when the reader fails.
    [[nodiscard]] QList<UiObject> objects() const
    {
        QProcess reader;
        reader.start(QStringLiteral(VEXTALK_PYTHON3),
                     {testDataPath(u"../scripts/ui-tree.py"), QStringLiteral("--pid"),
                      QString::number(m_processId)});
        if (!reader.waitForFinished(60000) || reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
            reader.kill();
            reader.waitForFinished(5000);
            return {};
        }
        QList<UiObject> found;
        for (const QString &line : QString::fromUtf8(reader.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList fields = line.split(u'\t');
            const QStringList box = fields.value(3).split(u',');
            if (fields.size() != 4 || box.size() != 4)
                continue;
            found.append({fields[0], unescape(fields[1]), unescape(fields[2]),
                          QRect(box[0].toInt(), box[1].toInt(), box[2].toInt(), box[3].toInt())});
        }
        return found;
    }

    // Reads until `condition` holds for a reading, for kWaitLimit and at least kLeastReadings
    // readings; the last reading.
    QList<UiObject> waitUntil(const std::function<bool(const QList<UiObject> &)> &condition, bool *held = nullptr) const
    {
        const QDeadlineTimer deadline(kWaitLimit);
        QList<UiObject> reading = objects();
        bool holds = condition(reading);
        for (int readings = 1; !holds && (readings < kLeastReadings || !deadline.hasExpired()); ++readings) {
            QThread::msleep(200);
            reading = objects();
            holds = condition(reading);
        }
        if (held)
            *held = holds;
        return reading;
    }

    // The first object with this role and name (and text, when given), waiting for it.
    [[nodiscard]] std::optional<UiObject> waitFor(const QString &role, const QString &name,
                                                  const std::optional<QString> &text = std::nullopt) const
    {
        std::optional<UiObject> match;
        waitUntil([&](const QList<UiObject> &reading) {
            match = find(reading, role, name, text);
            return match.has_value();
        });
        return match;
    }

    [[nodiscard]] static std::optional<UiObject> find(const QList<UiObject> &reading, const QString &role,
                                                      const QString &name,
                                                      const std::optional<QString> &text = std::nullopt)
    {
        for (const UiObject &object : reading) {
            if (object.role == role && object.name == name && (!text || object.text == *text))
                return object;
        }
        return std::nullopt;
    }

    // Moves the pointer to `point` and waits until it is there. (xdotool's own --sync waits for
    // the pointer to leave where it was, which a pointer already at `point` never does: xdotool
    // gives up only after 15 s.)
    static bool movePointer(QPoint point)
    {
        QString location;
        if (!xdotool({QStringLiteral("getmouselocation")}, &location))
            return false;
        if (location.startsWith(QStringLiteral("x:%1 y:%2 ").arg(point.x()).arg(point.y())))
            return true;
        return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(point.x()), QString::number(point.y())});
    }

    bool click(const UiObject &object) const { return pointer(object, {QStringLiteral("click"), QStringLiteral("1")}); }
    bool doubleClick(const UiObject &object) const
    {
        return pointer(object, {QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("1")});
    }
    bool rightClick(const UiObject &object) const { return pointer(object, {QStringLiteral("click"), QStringLiteral("3")}); }

private:
    static QString unescape(const QString &field)
    {
        QString text;
        for (qsizetype i = 0; i < field.size(); ++i) {
            if (field[i] != u'\\' || i + 1 == field.size()) {
                text += field[i];
                continue;
            }
            const QChar next = field[++i];
            text += next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t') : next;
        }
        return text;
    }

    // Runs xdotool with `arguments` to its successful end; its standard output into `output`.
    static bool xdotool(const QStringList &arguments, QString *output = nullptr)
    {
        QProcess tool;
        tool.start(QStringLiteral("xdotool"), arguments);
        if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return false;
        if (output)
            *output = QString::fromUtf8(tool.readAllStandardOutput());
        return true;
    }

    // Moves the pointer to the centre of `object`, then runs the xdotool `action`.
    static bool pointer(const UiObject &object, const QStringList &action)
    {
        return movePointer(object.rect.center()) && xdotool(action);
    }

    qint64 m_processId;
};
