// The hot key with the X11 backend on the throw-away desktop: the probe program runs it and
// prints its callbacks; xdotool presses the keys. Only the order of events and lower bounds of
// their times are checked. And the recorder's field in a window of this process, clicked and
// given a combination by xdotool.
#include "Platform/DefaultsStore.h"
#include "Views/PreviewRegistry.h"
#include "Views/QmlModule.h"
#include "Views/QuickItems.h"
#include "EventLoop.h"
#include "UiTree.h"

#include "test_paths.h"

#include "test_support/temp_dir.h"

#include <QTest>

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQuickView>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// This is xdotool's spelling of the combination stored as key code 40 with modifiers 655360, that
// is 0x80000 (Option, Alt here) plus 0x20000 (Shift). The two must change together, or the tests
// press keys that the probe has not grabbed.
const QString kAltShiftK = u"alt+shift+k"_s;

// The probe over its own defaults; stopped (and waited for) at the end.
class Probe {
public:
    Probe(const QString &home, const std::vector<std::pair<QString, DefaultsValue>> &defaults)
    {
        // The defaults have to be on disk before the process starts: the probe starts monitoring
        // as soon as it is up and prints its first state from what it finds stored.
        QDir().mkpath(home + u"/.config/com.morlenco.vextalk"_s);
        DefaultsStore(home + u"/.config/com.morlenco.vextalk/defaults.json"_s).setValues(defaults);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // HOME and XDG_CONFIG_HOME both lead to the directory just filled, so that two probes with
        // different homes keep separate defaults.
        environment.insert(u"HOME"_s, home);
        environment.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
        // The X11 platform is forced, whatever the session running the tests would select.
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        // An inherited level must not hide the log lines the tests look for.
        environment.insert(u"VEXTALK_LOG"_s, u"debug"_s);
        m_process.setProcessEnvironment(environment);
        m_process.start(QString::fromUtf8(VEXTALK_HOT_KEY_PROBE), {});
    }
    ~Probe()
    {
        // The end of its input is the probe's signal to stop monitoring and quit. The wait matters
        // because the next test may grab the same combination; the kill is only for a probe that
        // hangs.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }

    // Waits (30 s at most) for a line that `matches`; the first such line.
    std::optional<QString> waitForLine(const std::function<bool(const QString &)> &matches)
    {
        const QDeadlineTimer deadline(std::chrono::seconds(30));
        for (;;) {
            // Each pass scans the lines from the first one, so a line printed before the call
            // matches too. A caller that needs a new line has to compare counts, as
            // waitForNextState() and ping() do.
            read();
            for (const QString &line : std::as_const(m_lines)) {
                if (matches(line))
                    return line;
            }
            // This test comes after the scan, so that the last output of a probe that has ended is
            // still looked at before giving up.
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return std::nullopt;
            // The wait takes in output and notices the end of the process without an event loop;
            // slices of 100 ms keep the deadline close to its 30 s.
            m_process.waitForReadyRead(100);
        }
    }
    // Gives the first state line ever printed, so it suits only the state after the start. After a
    // "set" it would return the old line at once.
    std::optional<QString> waitForState() { return waitForLine([](const QString &line) { return line.startsWith(u"state "); }); }
    // The first state line after those already read.
    std::optional<QString> waitForNextState()
    {
        // The count deliberately comes without a read(): if the answer to a command just sent is
        // already in the pipe, it still counts as new. Reading first would swallow it and the wait
        // would run to its deadline.
        const qsizetype seen = states().size();
        return waitForLine([&](const QString &) { return states().size() > seen; }) ? std::optional(states().last()) : std::nullopt;
    }
    bool waitForCount(const QString &event, qsizetype count)
    {
        // More events than `count` also satisfy this, so the tests compare events() afterwards to
        // find extra ones.
        return bool(waitForLine([&](const QString &) { return times(event).size() >= count; }));
    }
    // Answers once the commands before it have been read and the key events that had reached
    // the probe have been handled, any release they began confirmed or let go.
    bool ping()
    {
        // Counted before the command goes out, so that the answer to an earlier ping is not taken
        // for this one.
        const qsizetype before = m_lines.count(u"pong"_s);
        send(u"ping"_s);
        return bool(waitForLine([&](const QString &) { return m_lines.count(u"pong"_s) > before; }));
    }
    // The newline ends the command, since the probe reads whole lines. The bytes may stay buffered
    // until a later wait on the process sends them.
    void send(const QString &command) { m_process.write((command + u'\n').toUtf8()); }

    // The monotonic times of "pressed" or "released", in order.
    QList<qint64> times(const QString &event)
    {
        // The values come from the probe's own steady clock, so they mean something only as
        // differences within one probe: "released 1250" gives 1250, to be set against a "pressed"
        // time.
        read();
        QList<qint64> found;
        for (const QString &line : std::as_const(m_lines)) {
            if (line.startsWith(event + u' '))
                found.append(line.section(u' ', 1).toLongLong());
        }
        return found;
    }
    QStringList states()
    {
        QStringList found;
        for (const QString &line : std::as_const(m_lines)) {
            if (line.startsWith(u"state "))
                found.append(line);
        }
        return found;
    }
    // The events in order: "pressed", "released".
    QStringList events()
    {
        read();
        QStringList found;
        for (const QString &line : std::as_const(m_lines)) {
            if (line.startsWith(u"pressed ") || line.startsWith(u"released "))
                found.append(line.section(u' ', 0, 0));
        }
        return found;
    }
    QString log()
    {
        // Reading drains the error channel, so the text is gathered in m_log; otherwise a second
        // call would lose what the first one returned.
        m_log += QString::fromUtf8(m_process.readAllStandardError());
        return m_log;
    }

private:
    void read()
    {
        // A chunk may end in the middle of a line. The rest stays in m_pending until its newline
        // arrives: "rele" followed by "ased 5" and a newline becomes one line.
        m_pending += m_process.readAllStandardOutput();
        qsizetype end = 0;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            m_lines.append(QString::fromUtf8(m_pending.left(end)));
            m_pending.remove(0, end + 1);
        }
    }

    QProcess m_process;
    QByteArray m_pending;
    // Holds the complete lines since the start and is never shortened; the waits that compare
    // counts depend on that.
    QStringList m_lines;
    QString m_log;
};

// Runs xdotool to its end while this process goes on handling its events.
bool xdotool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(u"xdotool"_s, arguments);
    // A blocking wait would stop this process's own window from handling the click and the keys
    // that xdotool sends to it in the recorder test.
    waitUntil([&] { return tool.state() == QProcess::NotRunning; }, std::chrono::seconds(30));
    // The state is looked at again because the wait may have ended by its time limit with the tool
    // still running.
    return tool.state() == QProcess::NotRunning && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// Each test has its own temporary directory. A probe is local to the test body, so it has ended
// before the fixture removes the directory it uses.
class HotKeyDesktop : public ::testing::Test {
protected:
    test_support::TempDir dir;
    [[nodiscard]] QString home(const char *name) const
    {
        return QString::fromStdString((dir.path() / name).string());
    }
    static std::vector<std::pair<QString, DefaultsValue>> combination(qint64 keyCode, qint64 modifiers)
    {
        return {{u"CustomShortcutKeyCode"_s, keyCode}, {u"CustomShortcutModifiers"_s, modifiers}};
    }
    static std::vector<std::pair<QString, DefaultsValue>> option(const QString &raw)
    {
        // No combination is stored along with the option, which leaves the manager in the mode
        // that watches a single modifier key.
        return {{u"HotkeyOption"_s, raw}};
    }
};

TEST_F(HotKeyDesktop, TheCombinationFiresOncePerPressWhateverTheLocks)
{
    Probe probe(home("probe"), combination(40, 655360));
    // Keys may be pressed only after this line: the probe prints it once startMonitoring() has
    // returned, so the grab is in place.
    ASSERT_EQ(probe.waitForState(), u"state active"_s) << probe.log().toStdString();
    EXPECT_TRUE(probe.log().contains(u"Registered custom hotkey: K with modifiers 655360"_s));
    EXPECT_TRUE(probe.log().contains(u"Custom hotkey monitoring started"_s));

    struct Round {
        const char *label;
        QStringList keys;  // xdotool's arguments
    };
    // An X11 grab matches the exact modifier state, so a lock that is on makes a different
    // combination to the server. Each lock round switches its lock off again to leave the next
    // round a clean state. The last round holds the keys long enough for repeated key events,
    // which must not count as new presses.
    const QList<Round> rounds{
        {"plain", {u"key"_s, kAltShiftK}},
        {"Num Lock on", {u"key"_s, u"Num_Lock"_s, u"key"_s, kAltShiftK, u"key"_s, u"Num_Lock"_s}},
        {"Caps Lock on", {u"key"_s, u"Caps_Lock"_s, u"key"_s, kAltShiftK, u"key"_s, u"Caps_Lock"_s}},
        {"held for a second (auto-repeat)", {u"keydown"_s, kAltShiftK, u"sleep"_s, u"1"_s, u"keyup"_s, kAltShiftK}},
    };
    qsizetype roundsDone = 0;
    for (const Round &round : rounds) {
        SCOPED_TRACE(round.label);
        ASSERT_TRUE(xdotool(round.keys));
        ++roundsDone;
        ASSERT_TRUE(probe.waitForCount(u"released"_s, roundsDone)) << probe.log().toStdString();
        // The wait above ends at the expected release; the ping gives a surplus event time to show
        // up before the whole history is compared.
        ASSERT_TRUE(probe.ping());
        QStringList expected;
        for (qsizetype done = 0; done < roundsDone; ++done)
            expected << u"pressed"_s << u"released"_s;
        EXPECT_EQ(probe.events(), expected);
    }
}

TEST_F(HotKeyDesktop, TheRightControlAloneIsReleasedAfterTheDebounce)
{
    Probe probe(home("probe"), option(u"rightControl"_s));
    ASSERT_EQ(probe.waitForState(), u"state active"_s) << probe.log().toStdString();
    EXPECT_TRUE(probe.log().contains(u"Hotkey monitoring started for: Right Control (\u2303)"_s));

    ASSERT_TRUE(xdotool({u"keydown"_s, u"Control_R"_s, u"sleep"_s, u"0.05"_s, u"keyup"_s, u"Control_R"_s}));
    ASSERT_TRUE(probe.waitForCount(u"released"_s, 1));
    EXPECT_EQ(probe.events(), (QStringList{u"pressed"_s, u"released"_s}));
    // The key is held for about 50 ms and the debounce adds 100 ms, so roughly 150 ms are
    // expected. The bound of 100 tolerates a press that is handled late, and there is no upper
    // bound because a busy machine may take longer.
    EXPECT_GE(probe.times(u"released"_s)[0] - probe.times(u"pressed"_s)[0], 100);

    // Down, up and down again within the debounce: one press, one release after the last up.
    ASSERT_TRUE(xdotool({u"keydown"_s, u"Control_R"_s, u"keyup"_s, u"Control_R"_s, u"keydown"_s, u"Control_R"_s,
                         u"sleep"_s, u"0.05"_s, u"keyup"_s, u"Control_R"_s}));
    ASSERT_TRUE(probe.waitForCount(u"released"_s, 2));
    // A release wrongly started by the first key-up would have been delivered by the time the ping
    // is answered.
    ASSERT_TRUE(probe.ping());
    EXPECT_EQ(probe.events(), (QStringList{u"pressed"_s, u"released"_s, u"pressed"_s, u"released"_s}));
}

TEST_F(HotKeyDesktop, AHeldPartnerKeyKeepsTheLeftControlPressed)
{
    Probe probe(home("probe"), option(u"leftControl"_s));
    ASSERT_EQ(probe.waitForState(), u"state active"_s) << probe.log().toStdString();
    // The left key goes up while the right one is held, then the right one (not watched).
    ASSERT_TRUE(xdotool({u"keydown"_s, u"Control_R"_s, u"keydown"_s, u"Control_L"_s, u"keyup"_s, u"Control_L"_s,
                         u"sleep"_s, u"0.3"_s, u"keyup"_s, u"Control_R"_s}));
    // No event is expected here, so there is nothing to wait for; only the ping shows that the
    // keys have been handled without a release.
    ASSERT_TRUE(probe.ping());
    EXPECT_EQ(probe.events(), QStringList{u"pressed"_s});
    // A later left key-up with both keys up releases.
    ASSERT_TRUE(xdotool({u"key"_s, u"Control_L"_s}));
    // The key-down of this stroke finds the hot key still pressed and gives no second "pressed";
    // its key-up then starts the release.
    ASSERT_TRUE(probe.waitForCount(u"released"_s, 1));
    EXPECT_EQ(probe.events(), (QStringList{u"pressed"_s, u"released"_s}));
}

TEST_F(HotKeyDesktop, TheRightSuperFiresAndTheLeftOneDoesNot)
{
    Probe probe(home("probe"), option(u"rightCommand"_s));
    ASSERT_EQ(probe.waitForState(), u"state active"_s) << probe.log().toStdString();
    ASSERT_TRUE(xdotool({u"key"_s, u"Super_R"_s}));
    ASSERT_TRUE(probe.waitForCount(u"released"_s, 1));
    ASSERT_TRUE(xdotool({u"key"_s, u"Super_L"_s}));
    ASSERT_TRUE(probe.ping());
    EXPECT_EQ(probe.events(), (QStringList{u"pressed"_s, u"released"_s}));
    // The right one still fires after it.
    ASSERT_TRUE(xdotool({u"key"_s, u"Super_R"_s}));
    ASSERT_TRUE(probe.waitForCount(u"released"_s, 2));
    ASSERT_TRUE(probe.ping());
    EXPECT_EQ(probe.events(), (QStringList{u"pressed"_s, u"released"_s, u"pressed"_s, u"released"_s}));
}

TEST_F(HotKeyDesktop, ACombinationHeldByAnotherClientIsReportedAndNotStarted)
{
    Probe holder(home("holder"), combination(40, 655360));
    // The holder must have its grab before the second probe starts, or it would be open which of
    // the two is refused.
    ASSERT_EQ(holder.waitForState(), u"state active"_s) << holder.log().toStdString();
    Probe second(home("second"), combination(40, 655360));
    EXPECT_EQ(second.waitForState(), u"state inactive: Could not register this shortcut: another application uses it"_s);
    EXPECT_TRUE(second.log().contains(
        u"WARNING com.morlenco.vextalk.HotKeyManager: Custom hotkey K with modifiers 655360 not registered"_s))
        << second.log().toStdString();
    EXPECT_FALSE(second.log().contains(u"monitoring started"_s));

    // Every variant of the refused grab was let go: the holder still gets the keys.
    ASSERT_TRUE(xdotool({u"key"_s, u"Num_Lock"_s, u"key"_s, kAltShiftK, u"key"_s, u"Num_Lock"_s}));
    ASSERT_TRUE(holder.waitForCount(u"released"_s, 1));
}

TEST_F(HotKeyDesktop, ANewCombinationReplacesTheOldOne)
{
    Probe probe(home("probe"), combination(40, 655360));
    ASSERT_EQ(probe.waitForState(), u"state active"_s) << probe.log().toStdString();
    probe.send(u"set 38 786432"_s);
    // Keys sent before the new state is printed could still meet the old grab. The new pair is J
    // with 0x40000 (Control) plus 0x80000 (Option), 786432.
    ASSERT_EQ(probe.waitForNextState(), u"state active"_s);
    ASSERT_TRUE(xdotool({u"key"_s, kAltShiftK}));
    ASSERT_TRUE(probe.ping());
    EXPECT_EQ(probe.events(), QStringList()) << "the old combination still fires";
    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+alt+j"_s}));
    ASSERT_TRUE(probe.waitForCount(u"released"_s, 1));
    ASSERT_TRUE(probe.ping());
    EXPECT_EQ(probe.events(), (QStringList{u"pressed"_s, u"released"_s}));
    EXPECT_TRUE(probe.log().contains(u"Registered custom hotkey: J with modifiers 786432"_s));
}

TEST_F(HotKeyDesktop, FnIsNotWatchedAndSaysSo)
{
    // With neither an option nor a combination stored, the manager falls back to Fn.
    Probe probe(home("probe"), {});
    EXPECT_EQ(probe.waitForState(), u"state inactive: The Fn key cannot be watched here; record a shortcut instead"_s);
    EXPECT_TRUE(probe.log().contains(u"WARNING com.morlenco.vextalk.HotKeyManager: Hotkey monitoring not started for Fn"_s))
        << probe.log().toStdString();
}

TEST_F(HotKeyDesktop, TheRecorderTakesACombinationTypedOnTheDesktop)
{
    // There is no probe in this test: the recorder runs in this process and writes to its shared
    // defaults store.
    QQuickView window;
    addVexTalkImportPath(*window.engine());
    // Initial properties take effect only when the root object is created, so they have to be set
    // before the source.
    window.setInitialProperties({{u"keyCode"_s, 0}, {u"modifiers"_s, 0}});
    window.setResizeMode(QQuickView::SizeRootObjectToView);
    window.resize(418, 96);
    window.setSource(QUrl(QLatin1String(PreviewRegistry::kModuleUrl) + u"Views/Previews/ShortcutRecorderPreview.qml"_s));
    ASSERT_EQ(window.status(), QQuickView::Ready);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QQuickItem *field = findNamed(window.rootObject(), u"shortcutRecorder"_s);
    ASSERT_TRUE(field);
    // Before the layout has run, the width is 0 and the computed centre would lie on the field's
    // edge.
    ASSERT_TRUE(waitUntil([&] { return field->width() > 0; }));
    const QPoint centre = field->mapToGlobal(QPointF(field->width() / 2, field->height() / 2)).toPoint();
    ASSERT_TRUE(UiTree::movePointer(centre));
    ASSERT_TRUE(xdotool({u"click"_s, u"1"_s}));
    // The changed name shows that the click has begun the recording; keys typed earlier would not
    // be recorded.
    ASSERT_TRUE(waitUntil([&] { return accessibleName(field) == u"Press shortcut..."; })) << accessibleName(field).toStdString();
    // xdotool types into whichever window has the focus, so this one has to be active first.
    ASSERT_TRUE(waitUntil([&] { return window.isActive(); }));

    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+alt+j"_s}));
    const DefaultsValue code(qint64(38));
    const DefaultsValue modifiers(qint64(786432));
    EXPECT_TRUE(waitUntil([&] {
        // A new store is read from the file on each try, so the check covers what was written to
        // disk and not just the values the shared store holds in memory.
        const DefaultsStore onDisk(DefaultsStore::shared().filePath());
        return onDisk.value(u"CustomShortcutKeyCode"_s) == code && onDisk.value(u"CustomShortcutModifiers"_s) == modifiers;
    }));
    EXPECT_TRUE(waitUntil([&] { return accessibleName(field) == u"Ctrl+Alt+J"; })) << accessibleName(field).toStdString();
}

} // namespace
