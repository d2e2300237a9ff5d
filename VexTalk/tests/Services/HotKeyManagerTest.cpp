// The hot key's state machine over a scripted backend and a debounce timer the test fires:
// the two modes, the debounce, restarts on "shortcutDidChange", refused grabs and the log.
#include "Services/HotKeyManager.h"

#include "Platform/AppEvents.h"
#include "Platform/DefaultsStore.h"
#include "Platform/Logger.h"
#include "fakes/FakeHotKeyBackend.h"

#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The log label whose records the tests pick out, so that lines logged by other classes do not
// disturb the counts.
const QString kHotKeyLabel = u"com.morlenco.vextalk.HotKeyManager"_s;

// The bits of a stored modifier value. Option with Shift is 0x80000 + 0x20000 = 655360, and
// Control with Option is 0x40000 + 0x80000 = 786432; the expected logs show these sums in decimal.
constexpr std::uint64_t kShift = 0x20000;
constexpr std::uint64_t kControl = 0x40000;
constexpr std::uint64_t kOption = 0x80000;
constexpr std::uint64_t kCommand = 0x100000;

// The manager over its own defaults file, the fake backend and the manual timer; everything
// they do and every callback go to `log`.
struct HotKeyRig {
    test_support::TempDir dir;
    DefaultsStore defaults{QString::fromStdString((dir.path() / "defaults.json").string())};
    // Declared before the backend, the timer and the manager because they write to it: members are
    // destroyed in reverse order, so the log outlives them.
    QStringList log;
    FakeHotKeyBackend *backend = new FakeHotKeyBackend(log);
    ManualDebounceTimer *timer = new ManualDebounceTimer(log);
    // The manager owns the backend and the timer from here on. The raw pointers above only let a
    // script drive them; they must not be deleted and are valid as long as the manager is.
    HotKeyManager manager{std::unique_ptr<HotKeyBackend>(backend), std::unique_ptr<DebounceTimer>(timer), defaults};

    HotKeyRig()
    {
        // The callbacks hold the address of this rig, so a rig must stay where it was built and
        // not be copied or moved.
        manager.onHotkeyPressed = [this] { log.append(u"pressed"_s); };
        manager.onHotkeyReleased = [this] { log.append(u"released"_s); };
    }

    void setShortcut(qint64 keyCode, qint64 modifiers)
    {
        // Both values go in with one call, so that no half-changed shortcut is stored in between.
        // Nothing is posted here: a script that is already monitoring needs a "change" step after
        // its "set".
        defaults.setValues({{u"CustomShortcutKeyCode"_s, keyCode}, {u"CustomShortcutModifiers"_s, modifiers}});
    }

    // One step of a script: "start", "stop", "change" (posts "shortcutDidChange"), "down" and
    // "up" (the grabbed key), "mod CODE FLAGS" (a modifier key's change), "fire" (the pending
    // debounce), "set CODE MODIFIERS" (the stored shortcut), "suspend", "resume", "grant"
    // (grabs succeed from now on).
    void run(const QString &step)
    {
        // The arguments are positional: "mod 62 262144" is key 62 with the flags that hold after
        // the change. Flags and stored modifiers may also be written in hexadecimal with 0x, key
        // codes of "mod" and "set" only in decimal.
        const QStringList words = step.split(u' ');
        const QString &verb = words[0];
        // A misspelt step fails the test through the last branch rather than being passed over in
        // silence.
        if (verb == u"start")
            manager.startMonitoring();
        else if (verb == u"stop")
            manager.stopMonitoring();
        else if (verb == u"change")
            AppEvents::shared().post(u"shortcutDidChange"_s);
        else if (verb == u"down")
            backend->pressGrabbedKey();
        else if (verb == u"up")
            backend->releaseGrabbedKey();
        else if (verb == u"mod")
            backend->changeModifierKey(std::uint16_t(words[1].toUInt()), words[2].toULongLong(nullptr, 0));
        else if (verb == u"fire")
            timer->fire();
        else if (verb == u"set")
            setShortcut(words[1].toLongLong(), words[2].toLongLong(nullptr, 0));
        else if (verb == u"suspend")
            manager.suspendGrab();
        else if (verb == u"resume")
            manager.resumeGrab();
        else if (verb == u"grant")
            backend->answer = HotKeyBackend::GrabResult::grabbed;
        else
            ADD_FAILURE() << "unknown step " << step.toStdString();
    }

    // "monitoring active pressed" …: what the manager and the backend hold now.
    [[nodiscard]] QString state() const
    {
        // The first two words are independent: after a refused grab the manager is still
        // "monitoring", since a later change retries, but it is "inactive". The remaining words
        // appear only when they apply, in this fixed order, so a state can be compared as one
        // string.
        QStringList words{manager.isMonitoring() ? u"monitoring"_s : u"idle"_s};
        words.append(manager.isActive() ? u"active"_s : u"inactive"_s);
        if (manager.isPressed())
            words.append(u"pressed"_s);
        if (backend->grabbed)
            words.append(u"grabbed"_s);
        if (backend->watching)
            words.append(u"watching"_s);
        if (timer->isPending())
            words.append(u"pending"_s);
        // These are the values the manager has loaded, in the stored numbering and with no bits
        // removed; 0/0 stands for no combination.
        words.append(u"%1/%2"_s.arg(manager.customKeyCode()).arg(manager.customModifiers()));
        if (!manager.lastError().isEmpty())
            words.append(u"(%1)"_s.arg(manager.lastError()));
        return words.join(u' ');
    }
};

// One row of the table: what is stored beforehand, how the backend answers, the steps, and then
// the expected log and final state.
struct ScriptCase {
    const char *label;
    QString option;  // "HotkeyOption"; empty: unset
    // When empty, nothing is stored, which the manager must treat like a stored 0/0.
    std::optional<std::pair<qint64, qint64>> shortcut;
    // The answer to each grab until a "grant" step replaces it.
    HotKeyBackend::GrabResult grab;
    QStringList steps;
    QStringList log;
    QString state;
};

TEST(HotKeyManagerTest, EachScriptGivesItsCallbacksAndState)
{
    using Grab = HotKeyBackend::GrabResult;
    // A key goes down when its flag is set and up when it is clear. In the case of a press within
    // the debounce, the first key-up starts the timer, the next key-down cancels it and the "fire"
    // after that finds nothing pending. Only the second key-up and "fire" give the release, so the
    // log has one "pressed" and one "released".
    const QString ctrl = QString::number(kControl);
    // In the left Alt case, 61 is the right key and 58 the left. The second "mod 58" is the left
    // key going up while the right one keeps the flag set, so it starts no release. "mod 61 0" is
    // another key's event and is ignored, which leaves the first "fire" without effect; "mod 58 0"
    // starts the debounce and the second "fire" releases.
    const QString opt = QString::number(kOption);
    // Key code 0 is a real key, so it does not mean "none" by itself: 0 with this flag is grabbed
    // as a combination, while 0 with modifiers 0 goes back to the modifier key.
    const QString cmd = QString::number(kCommand);
    // The backend has its own key numbers: stored codes 40, 38 and 0 appear in the grab lines as
    // 37, 36 and 30, while the state shows the stored ones. Modifiers are reduced for the grab
    // alone: 0x40000 + 0x80000 + 0x10000 + 0x800000 stays 9240576 in the state, but 786432 is what
    // gets grabbed.
    const QList<ScriptCase> cases{
        {"a second start changes nothing", u"leftControl"_s, {}, Grab::grabbed, {u"start"_s, u"start"_s},
         {u"watch"_s}, u"monitoring active watching 0/0"_s},
        {"a combination watches no modifier keys and calls back at once", {}, std::pair(40, kOption | kShift), Grab::grabbed,
         {u"start"_s, u"down"_s, u"up"_s}, {u"grab 37 655360"_s, u"pressed"_s, u"released"_s},
         u"monitoring active grabbed 40/655360"_s},
        {"only the four modifier bits are grabbed", {}, std::pair(38, kControl | kOption | 0x10000 | 0x800000), Grab::grabbed,
         {u"start"_s}, {u"grab 36 786432"_s}, u"monitoring active grabbed 38/9240576"_s},
        {"the modifier key: pressed, then released 0.1 s after its release", u"rightControl"_s, {}, Grab::grabbed,
         {u"start"_s, u"mod 62 "_s + ctrl, u"mod 62 0"_s, u"fire"_s},
         {u"watch"_s, u"pressed"_s, u"debounce 100ms"_s, u"released"_s}, u"monitoring active watching 0/0"_s},
        {"a press within the debounce cancels the release", u"rightControl"_s, {}, Grab::grabbed,
         {u"start"_s, u"mod 62 "_s + ctrl, u"mod 62 0"_s, u"mod 62 "_s + ctrl, u"fire"_s, u"mod 62 0"_s, u"fire"_s},
         {u"watch"_s, u"pressed"_s, u"debounce 100ms"_s, u"cancel"_s, u"debounce 100ms"_s, u"released"_s},
         u"monitoring active watching 0/0"_s},
        {"a stop within the debounce gives no release", u"rightControl"_s, {}, Grab::grabbed,
         {u"start"_s, u"mod 62 "_s + ctrl, u"mod 62 0"_s, u"stop"_s, u"fire"_s},
         {u"watch"_s, u"pressed"_s, u"debounce 100ms"_s, u"unwatch"_s, u"cancel"_s}, u"idle inactive 0/0"_s},
        {"left Alt with the right one held: only the left key's own clear flag releases", u"leftOption"_s, {},
         Grab::grabbed,
         {u"start"_s, u"mod 61 "_s + opt, u"mod 58 "_s + opt, u"mod 58 "_s + opt, u"mod 61 0"_s, u"fire"_s, u"mod 58 0"_s,
          u"fire"_s},
         {u"watch"_s, u"pressed"_s, u"debounce 100ms"_s, u"released"_s}, u"monitoring active watching 0/0"_s},
        {"rightCommand watches only its own key", u"rightCommand"_s, {}, Grab::grabbed,
         {u"start"_s, u"mod 55 "_s + cmd, u"mod 55 0"_s, u"mod 54 "_s + cmd}, {u"watch"_s, u"pressed"_s},
         u"monitoring active pressed watching 0/0"_s},
        {"\"RightCommand\" is no option: Fn stays, which cannot be watched", u"RightCommand"_s, {}, Grab::grabbed,
         {u"start"_s, u"mod 54 "_s + cmd}, {},
         u"monitoring inactive 0/0 (The Fn key cannot be watched here; record a shortcut instead)"_s},
        {"a display without raw key events", u"leftControl"_s, {}, Grab::grabbed, {u"start"_s}, {u"watch refused"_s},
         u"monitoring inactive 0/0 (The modifier keys cannot be watched on this display; record a shortcut instead)"_s},
        {"a change while idle only reloads", {}, std::pair(40, kOption | kShift), Grab::grabbed,
         {u"set 38 786432"_s, u"change"_s}, {}, u"idle inactive 38/786432"_s},
        {"a change while monitoring ends the old mode and starts the new one", u"rightControl"_s, {}, Grab::grabbed,
         {u"start"_s, u"mod 62 "_s + ctrl, u"set 40 655360"_s, u"change"_s, u"down"_s},
         {u"watch"_s, u"pressed"_s, u"unwatch"_s, u"grab 37 655360"_s, u"pressed"_s},
         u"monitoring active grabbed 40/655360"_s},
        {"clearing the combination goes back to the modifier key", u"leftControl"_s, std::pair(40, kOption), Grab::grabbed,
         {u"start"_s, u"set 0 0"_s, u"change"_s}, {u"grab 37 524288"_s, u"release"_s, u"watch"_s},
         u"monitoring active watching 0/0"_s},
        {"key code 0 with Super is a combination (A)", {}, std::pair(0, kCommand), Grab::grabbed, {u"start"_s},
         {u"grab 30 1048576"_s}, u"monitoring active grabbed 0/1048576"_s},
        {"a refused grab: inactive, and the next change retries", {}, std::pair(40, kOption | kShift), Grab::keyInUse,
         {u"start"_s, u"grant"_s, u"set 38 786432"_s, u"change"_s},
         {u"grab 37 655360 refused"_s, u"grab 36 786432"_s},
         u"monitoring active grabbed 38/786432"_s},
        {"a refused grab says why", {}, std::pair(40, kOption | kShift), Grab::keyInUse, {u"start"_s},
         {u"grab 37 655360 refused"_s},
         u"monitoring inactive 40/655360 (Could not register this shortcut: another application uses it)"_s},
        {"a key the display lacks", {}, std::pair(40, kOption), Grab::keyNotSupported, {u"start"_s},
         {u"grab 37 524288 refused"_s},
         u"monitoring inactive 40/524288 (Could not register this shortcut: this key is not supported)"_s},
        {"a code without a key registers nothing", {}, std::pair(63, kControl), Grab::grabbed, {u"start"_s}, {},
         u"monitoring inactive 63/262144 (Could not register this shortcut: this key is not supported)"_s},
        {"a key code beyond 65535 reads as none", u"leftControl"_s, std::pair(70000, kControl), Grab::grabbed,
         {u"start"_s}, {u"watch"_s}, u"monitoring active watching 0/0"_s},
        {"negative modifiers read as none", u"leftControl"_s, std::pair(40, -1), Grab::grabbed, {u"start"_s},
         {u"watch"_s}, u"monitoring active watching 0/0"_s},
        {"recording lets the grab go and takes it back", {}, std::pair(40, kOption), Grab::grabbed,
         {u"start"_s, u"suspend"_s, u"resume"_s, u"resume"_s},
         {u"grab 37 524288"_s, u"release"_s, u"grab 37 524288"_s},
         u"monitoring active grabbed 40/524288"_s},
        {"a write while recording restarts, and resuming adds nothing", {}, std::pair(40, kOption), Grab::grabbed,
         {u"start"_s, u"suspend"_s, u"set 38 786432"_s, u"change"_s, u"resume"_s},
         {u"grab 37 524288"_s, u"release"_s, u"grab 36 786432"_s}, u"monitoring active grabbed 38/786432"_s},
        {"stop has no guard", {}, {}, Grab::grabbed, {u"stop"_s, u"stop"_s}, {}, u"idle inactive 0/0"_s},
    };
    for (const ScriptCase &script : cases) {
        SCOPED_TRACE(script.label);
        // A new rig for each row, so that no grab, pending timer or stored value carries over to
        // the next.
        HotKeyRig rig;
        // The manager already exists when these values are written and no change is posted, so
        // "start" has to work from what is stored at that moment. An empty option is not written
        // at all, which leaves Fn as the choice.
        if (!script.option.isEmpty())
            rig.defaults.setString(u"HotkeyOption"_s, script.option);
        if (script.shortcut)
            rig.setShortcut(script.shortcut->first, script.shortcut->second);
        // Has to be set before the steps run, as "start" may grab at once.
        rig.backend->answer = script.grab;
        // The label decides this, not a field of the row: rewording that label would let the
        // backend watch the keys and the row would fail.
        rig.backend->canWatch = QString::fromLatin1(script.label) != u"a display without raw key events";
        for (const QString &step : script.steps)
            rig.run(step);
        // The log shows the path and the state the end; both are needed, since a wrong detour can
        // lead to the right end. Joined strings let a failure print the two sequences in full.
        EXPECT_EQ(rig.log.join(u" | "_s).toStdString(), script.log.join(u" | "_s).toStdString());
        EXPECT_EQ(rig.state().toStdString(), script.state.toStdString());
    }
}

TEST(HotKeyManagerTest, WithoutTheWindowSystemNothingIsWatchedAndItIsSaidOnce)
{
    // Declared before the rig, so that it also receives what the manager logs while being built.
    LogCapture capture;
    HotKeyRig rig;
    // A reason that is not empty marks the backend as unusable; the manager is expected to pass
    // the text on as its last error.
    rig.backend->reason = u"Global shortcuts are not available on Wayland"_s;
    rig.setShortcut(40, kOption | kShift);
    // The second start meets the same obstacle again, which is how the test can tell one warning
    // in total from one for each start.
    for (const QString &step : {u"start"_s, u"stop"_s, u"start"_s})
        rig.run(step);
    // The log stays empty because the manager must not even try to grab or watch; a refused try
    // would have left a line here.
    EXPECT_TRUE(rig.log.isEmpty()) << rig.log.join(u" | "_s).toStdString();
    // The shortcut is still loaded, 0x80000 + 0x20000 = 655360, although nothing can be grabbed.
    EXPECT_EQ(rig.state(), u"monitoring inactive 40/655360 (Global shortcuts are not available on Wayland)"_s);
    EXPECT_EQ(capture.records(kHotKeyLabel, LogLevel::Warning).size(), 1);
    EXPECT_FALSE(capture.contains(kHotKeyLabel, LogLevel::Info, u"monitoring started"_s));
}

// One row for the log test: `present` holds whole messages with their level, `absent` holds
// fragments that no line may contain.
struct LogCase {
    const char *label;
    QString option;
    std::optional<std::pair<qint64, qint64>> shortcut;
    HotKeyBackend::GrabResult grab;
    QList<std::pair<LogLevel, QString>> present;
    QStringList absent;  // at any level
};

TEST(HotKeyManagerTest, TheLogSaysWhatIsWatched)
{
    using Grab = HotKeyBackend::GrabResult;
    // The rows cover both modes, the ways a start can fail, and a stored value that is replaced by
    // "no shortcut" with a warning. In that last row the shortcut reads as 0/0, so the right
    // Control is watched in its place.
    const QList<LogCase> cases{
        {"a combination", {}, std::pair(40, 655360), Grab::grabbed,
         {{LogLevel::Info, u"Loaded custom shortcut: keyCode=40, modifiers=655360"_s},
          {LogLevel::Info, u"Registered custom hotkey: K with modifiers 655360"_s},
          {LogLevel::Info, u"Custom hotkey monitoring started"_s},
          {LogLevel::Debug, u"Custom hotkey pressed"_s}, {LogLevel::Debug, u"Custom hotkey released"_s},
          {LogLevel::Info, u"Hotkey monitoring stopped"_s}},
         {}},
        {"a modifier key", u"rightControl"_s, {}, Grab::grabbed,
         {{LogLevel::Info, u"Loaded custom shortcut: keyCode=0, modifiers=0"_s},
          {LogLevel::Info, u"Hotkey monitoring started for: Right Control (\u2303)"_s},
          {LogLevel::Debug, u"Hotkey pressed"_s}, {LogLevel::Debug, u"Hotkey released"_s}},
         {u"Custom hotkey"_s}},
        {"a refused grab", {}, std::pair(40, 655360), Grab::keyInUse,
         {{LogLevel::Warning,
           u"Custom hotkey K with modifiers 655360 not registered: Could not register this shortcut: another application uses it"_s}},
         {u"monitoring started"_s, u"Registered custom hotkey"_s}},
        {"a code without a key", {}, std::pair(63, 262144), Grab::grabbed,
         {{LogLevel::Warning, u"Could not convert keyCode 63 to Key"_s}}, {u"monitoring started"_s}},
        {"Fn", {}, {}, Grab::grabbed,
         {{LogLevel::Warning, u"Hotkey monitoring not started for Fn: The Fn key cannot be watched here; record a shortcut instead"_s}},
         {u"monitoring started"_s}},
        {"a stored value out of range", u"rightControl"_s, std::pair(-5, 0), Grab::grabbed,
         {{LogLevel::Warning, u"Stored shortcut keyCode=-5, modifiers=0 is out of range; no shortcut"_s},
          {LogLevel::Info, u"Loaded custom shortcut: keyCode=0, modifiers=0"_s}},
         {}},
    };
    // Some expected lines are at debug level and would be missing under the "info" level that the
    // end of this test sets.
    const bool filtered = Logger::configure(u"debug"_s);
    ASSERT_TRUE(filtered);
    for (const LogCase &logCase : cases) {
        SCOPED_TRACE(logCase.label);
        // One capture for each row, set up before its rig, so that the lines checked below belong
        // to this row alone.
        LogCapture capture;
        HotKeyRig rig;
        if (!logCase.option.isEmpty())
            rig.defaults.setString(u"HotkeyOption"_s, logCase.option);
        if (logCase.shortcut)
            rig.setShortcut(logCase.shortcut->first, logCase.shortcut->second);
        rig.backend->answer = logCase.grab;
        // The keys of the mode: the grabbed combination, or the right Ctrl.
        const QStringList steps = logCase.shortcut ? QStringList{u"start"_s, u"down"_s, u"up"_s, u"stop"_s}
                                                   : QStringList{u"start"_s, u"mod 62 262144"_s, u"mod 62 0"_s, u"fire"_s, u"stop"_s};
        // The steps depend on whether a shortcut is stored, not on whether the start succeeds, so
        // rows with a refused grab or with Fn go through the key steps as well. The flag 262144 is
        // 0x40000, Control.
        for (const QString &step : steps)
            rig.run(step);
        QStringList lines;
        // Asking from the lowest level up keeps lines of every level, which the check for absent
        // text needs.
        for (const LogRecord &record : capture.records(kHotKeyLabel, LogLevel::Trace))
            lines.append(logLevelName(record.level) + u' ' + record.text);
        // The level is part of the compared line, so the right text at the wrong level fails.
        // Neither the order of the lines nor repeated ones are checked.
        for (const auto &[level, text] : logCase.present)
            EXPECT_TRUE(lines.contains(logLevelName(level) + u' ' + text)) << text.toStdString() << "\n in " << lines.join(u'\n').toStdString();
        // A fragment is searched for within each line: "Custom hotkey" rules out the pressed,
        // released, registered and started messages of the other mode at once.
        for (const QString &text : logCase.absent) {
            for (const QString &line : lines)
                EXPECT_FALSE(line.contains(text)) << line.toStdString();
        }
    }
    // The level is set for the whole process, so it is put back for the tests that follow. The
    // loop above uses only EXPECT checks, which do not return early, so a failed row still gets
    // here.
    Logger::configure(u"info"_s);
}

TEST(HotKeyManagerTest, TheOptionsMatchTheirRawValuesExactly)
{
    QStringList raw;
    // Each option must survive the way from its raw value to the option and back; two options
    // sharing a raw value would fail here.
    for (const HotKeyManager::HotkeyOptionInfo &option : HotKeyManager::allHotkeyOptions()) {
        raw.append(QString::fromLatin1(option.rawValue));
        EXPECT_EQ(HotKeyManager::hotkeyOption(QString::fromLatin1(option.rawValue)), option.option);
        EXPECT_EQ(HotKeyManager::info(option.option).rawValue, option.rawValue);
    }
    // These strings are what the defaults hold under "HotkeyOption", so renaming one would make a
    // stored choice unreadable. The comparison also fixes their order and notices an added or
    // removed option.
    EXPECT_EQ(raw, (QStringList{u"fn"_s, u"leftOption"_s, u"rightOption"_s, u"leftControl"_s, u"rightControl"_s, u"rightCommand"_s}));
    // Matching ignores neither case nor spaces, and the empty string is no option. A stored value
    // like these leaves the manager at Fn, as the "RightCommand" script above shows.
    for (const QString &other : {u"Fn"_s, u"RightCommand"_s, u"leftoption"_s, u""_s, u" fn"_s})
        EXPECT_FALSE(HotKeyManager::hotkeyOption(other)) << other.toStdString();
}

} // namespace
