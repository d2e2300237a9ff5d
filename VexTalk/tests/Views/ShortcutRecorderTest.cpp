// The shortcut recorder in the chat window's settings sheet (offscreen): keys sent the way the
// desktop delivers them (the shortcut check, then the press with its X keycode), what is
// stored and posted, what the field shows, and that the sheet and the window's keys are left
// alone while it records.
#include "Application/AppDelegate.h"

#include "Platform/AppEvents.h"
#include "Platform/DefaultsStore.h"
#include "ViewModels/ChatWindowState.h"
#include "ViewModels/ShortcutRecorder.h"
#include "ViewModels/ViewModelFixture.h"
#include "Views/QuickItems.h"

#include <QKeyEvent>
#include <QQuickWidget>
#include <QTest>

namespace {

// One key as the tests send it. The keycode names the physical key and does not change with the
// modifiers: K is evdev 37, so it is 45 in all four K combinations below.
struct RecorderKey {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    quint32 xKeyCode;  // evdev + 8
};

const RecorderKey kShiftAlone{Qt::Key_Shift, Qt::ShiftModifier, 50};
const RecorderKey kCapsLock{Qt::Key_CapsLock, {}, 66};
const RecorderKey kEscape{Qt::Key_Escape, {}, 9};
const RecorderKey kBareK{Qt::Key_K, {}, 45};
const RecorderKey kShiftK{Qt::Key_K, Qt::ShiftModifier, 45};
const RecorderKey kAltShiftK{Qt::Key_K, Qt::AltModifier | Qt::ShiftModifier, 45};
const RecorderKey kCtrlJ{Qt::Key_J, Qt::ControlModifier, 44};
const RecorderKey kCtrlK{Qt::Key_K, Qt::ControlModifier, 45};
const RecorderKey kF5{Qt::Key_F5, {}, 71};
const RecorderKey kShiftF5{Qt::Key_F5, Qt::ShiftModifier, 71};
const RecorderKey kCtrlComma{Qt::Key_Comma, Qt::ControlModifier, 59};
const RecorderKey kCtrlMenu{Qt::Key_Menu, Qt::ControlModifier, 135};  // the compose key has no mac code

// Counts the key presses that reach it.
class PressProbe : public QObject {
public:
    int presses = 0;
    bool event(QEvent *event) override
    {
        // An event filter that takes a press stops it before event() runs, so the count stays the
        // same exactly when something has swallowed the key.
        presses += event->type() == QEvent::KeyPress;
        return QObject::event(event);
    }
};

// Each test opens a real chat window with its sheet, clicks the recorder field and sends keys with
// press(). Results are read from three sides: the file through stored(), the notifications through
// posts, and the field through shown(). The shared store outlives a test, so forget() has to run
// before each combination is tried.
class ShortcutRecorderTest : public ViewModelFixture {
protected:
    DefaultsStore &shared = DefaultsStore::shared();
    std::unique_ptr<ChatViewModel> model;
    std::unique_ptr<ChatWindow> window;
    int posts = 0;
    // The context object of the connection below; when the fixture is destroyed the connection
    // ends with it, so the counter is never touched afterwards.
    QObject watcher;

    ShortcutRecorderTest()
    {
        availability = true;
        QObject::connect(&AppEvents::shared(), &AppEvents::shortcutDidChange, &watcher, [this] { ++posts; });
    }
    void SetUp() override { forget(); }
    void TearDown() override { closeWindow(); }

    void forget()
    {
        shared.remove(u"CustomShortcutKeyCode"_s);
        shared.remove(u"CustomShortcutModifiers"_s);
        // Zeroed last, so nothing that happens while the values are removed counts towards the
        // next case.
        posts = 0;
    }
    void closeWindow()
    {
        // The window was built over the model and has to go first.
        window.reset();
        model.reset();
    }

    // The window with its settings sheet open over the stored combination.
    void openSheet(std::optional<std::pair<qint64, qint64>> stored = std::nullopt)
    {
        // Written before the window exists, so the recorder finds the combination in place when
        // the sheet loads.
        if (stored)
            shared.setValues({{u"CustomShortcutKeyCode"_s, stored->first}, {u"CustomShortcutModifiers"_s, stored->second}});
        model = makeViewModel();
        window = std::make_unique<ChatWindow>(*model);
        window->resize(1000, 1500);  // the whole sheet on screen
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        window->windowState().setShowSettings(true);
        // The sheet's content may not be there as soon as the flag is set, so the field's
        // appearance is the sign that it is ready.
        ASSERT_TRUE(QTest::qWaitFor([&] { return field() != nullptr; }, 10000));
    }

    [[nodiscard]] QQuickWidget &view() const { return *window->view(); }
    [[nodiscard]] QQuickItem *field() const { return findNamed(*view().quickWindow(), u"shortcutRecorder"_s); }
    [[nodiscard]] ShortcutRecorder *recorder() const
    {
        // The recorder hangs on the field's parent item and goes away with the sheet, so it is
        // looked up on each call and is null when there is no field.
        QQuickItem *item = field();
        return item ? item->parentItem()->property("recorder").value<ShortcutRecorder *>() : nullptr;
    }
    [[nodiscard]] QString shown() const { return accessibleName(field()); }

    void click(QQuickItem *item)
    {
        ASSERT_TRUE(item);
        (void)view().grabFramebuffer();  // lays the sheet out
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        // A point outside the widget would miss the item, and the test would then fail later for a
        // reason hard to see; here it fails with the position.
        ASSERT_TRUE(view().rect().contains(centre.toPoint())) << "off screen at " << centre.y();
        QTest::mouseClick(&view(), Qt::LeftButton, {}, centre.toPoint());
    }

    // The shortcut check, then (unless a shortcut took the key) the press and the release.
    void press(const RecorderKey &key)
    {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : &view();
        // Returns true when a shortcut of the window has taken the key, and then no press follows.
        // The Ctrl+, case depends on this: the recorder must claim the key at this stage, or the
        // window would act on it.
        if (!qt_sendShortcutOverrideEvent(target, 0, key.key, key.modifiers)) {
            // This constructor carries the native keycode, which the shorter one leaves at zero.
            QKeyEvent down(QEvent::KeyPress, key.key, key.modifiers, key.xKeyCode, 0, 0);
            QApplication::sendEvent(target, &down);
        }
        QKeyEvent up(QEvent::KeyRelease, key.key, key.modifiers, key.xKeyCode, 0, 0);
        QApplication::sendEvent(target, &up);
        // Lets queued work finish, so callers can check the outcome directly after press().
        QCoreApplication::processEvents();
    }

    [[nodiscard]] QString stored() const
    {
        // A second store on the same file, so only what was written to disk counts.
        const DefaultsStore onDisk(shared.filePath());
        const auto code = onDisk.integerValue(u"CustomShortcutKeyCode"_s);
        const auto modifiers = onDisk.integerValue(u"CustomShortcutModifiers"_s);
        if (!code && !modifiers)
            return u"nothing"_s;
        // A half-written pair shows up as -1, for example "40/-1", and so cannot be mistaken for
        // "nothing".
        return u"%1/%2"_s.arg(code.value_or(-1)).arg(modifiers.value_or(-1));
    }

    // The window's flags that are set, but for the open sheet's.
    [[nodiscard]] QStringList otherFlags() const
    {
        QStringList flags;
        const QMetaObject &meta = ChatWindowState::staticMetaObject;
        // Starts at the class's own properties and reads them through the meta-object, so a bool
        // flag added to the window state later is covered without a change here. A flag found set
        // means a recorded key also triggered something in the window.
        for (int index = meta.propertyOffset(); index < meta.propertyCount(); ++index) {
            const QMetaProperty property = meta.property(index);
            const QString name = QString::fromLatin1(property.name());
            if (property.typeId() == QMetaType::Bool && property.read(&window->windowState()).toBool()
                && name != u"showSettings" && name != u"presentingSheet" && name != u"showSidebar")
                flags.append(name);
        }
        return flags;
    }
};

// One row of the table: the keys to send after recording has started, then the state expected once
// the last of them has been handled.
struct RecordCase {
    const char *label;
    QList<RecorderKey> keys;
    QString stored;
    int posts;
    bool recording;
    QString shown;
    QString message;
};

TEST_F(ShortcutRecorderTest, EachKeyIsRecordedRefusedOrIgnored)
{
    const QString bare = u"Add Ctrl, Alt or Super (F1\u2013F12 may stand alone)"_s;
    // Stored as key code/modifier sum. The rows give 131072 for Shift and 262144 for Ctrl, and Alt
    // adds 524288, so Alt+Shift+K is 40/(524288 + 131072) = 40/655360. Shift by itself is not
    // enough for a letter, which is why Shift+K is still refused, while F5 is taken with no
    // modifier at all.
    const QList<RecordCase> cases{
        {"Alt+Shift+K", {kAltShiftK}, u"40/655360"_s, 1, false, u"Alt+Shift+K"_s, {}},
        {"modifiers alone and Caps Lock keep recording", {kShiftAlone, kCapsLock}, u"nothing"_s, 0, true,
         u"Press shortcut..."_s, {}},
        {"Caps Lock is not stored", {kCapsLock, kCtrlJ}, u"38/262144"_s, 1, false, u"Ctrl+J"_s, {}},
        {"Escape keeps the old combination", {kEscape}, u"nothing"_s, 0, false, u"Click to record"_s, {}},
        {"a bare key is refused until a modifier comes", {kBareK, kShiftK}, u"nothing"_s, 0, true,
         u"Press shortcut..."_s, bare},
        {"after a refusal Ctrl+K is taken", {kBareK, kCtrlK}, u"40/262144"_s, 1, false, u"Ctrl+K"_s, {}},
        {"F5 alone", {kF5}, u"96/0"_s, 1, false, u"F5"_s, {}},
        {"Shift+F5", {kShiftF5}, u"96/131072"_s, 1, false, u"Shift+F5"_s, {}},
        {"Ctrl+, is recorded, not answered", {kCtrlComma}, u"43/262144"_s, 1, false, u"Ctrl+,"_s, {}},
        {"a key without a mac code keeps recording", {kCtrlMenu}, u"nothing"_s, 0, true, u"Press shortcut..."_s, {}},
    };
    for (const RecordCase &recordCase : cases) {
        SCOPED_TRACE(recordCase.label);
        // SetUp runs once for the whole table, so each case clears the stored pair and the counter
        // itself.
        forget();
        openSheet();
        click(field());
        ASSERT_TRUE(recorder() && recorder()->isRecording());
        click(field());  // a click while recording does nothing
        ASSERT_TRUE(recorder()->isRecording());
        for (const RecorderKey &key : recordCase.keys)
            press(key);
        EXPECT_EQ(stored(), recordCase.stored);
        EXPECT_EQ(posts, recordCase.posts);
        EXPECT_EQ(recorder()->isRecording(), recordCase.recording);
        EXPECT_EQ(shown(), recordCase.shown);
        EXPECT_EQ(recorder()->message(), recordCase.message);
        EXPECT_TRUE(window->windowState().showSettings()) << "the sheet closed";
        EXPECT_EQ(otherFlags(), QStringList());
        // The next case starts with a new window and recorder, so a recording left running or a
        // refusal message does not carry over.
        closeWindow();
    }
}

TEST_F(ShortcutRecorderTest, ClearStoresNoCombination)
{
    // 786432 is 262144 + 524288, Ctrl and Alt together, and 38 is J.
    openSheet(std::pair(38, 786432));
    EXPECT_EQ(shown(), u"Ctrl+Alt+J"_s);
    click(findNamed(*view().quickWindow(), u"shortcutClearButton"_s));
    // Clearing writes two zeros instead of removing the entries, so a cleared shortcut can be told
    // apart from one never set, which would read "nothing".
    EXPECT_EQ(stored(), u"0/0"_s);
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(shown(), u"Click to record"_s);
    EXPECT_FALSE(findNamed(*view().quickWindow(), u"shortcutClearButton"_s)) << "no clear button without a combination";
}

TEST_F(ShortcutRecorderTest, TheFilterGoesWithStopAndWithTheView)
{
    // The probe belongs to no window, so a press sent to it is stopped only by a filter on the
    // whole application.
    PressProbe probe;
    // Sends one Shift press straight to the probe and tells whether it got there. Shift neither
    // ends nor completes a recording, so asking does not change the state being tested.
    const auto reaches = [&] {
        const int before = probe.presses;
        // A modifier alone: taken while recording, and recorded never.
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, 50, 0, 0);
        QCoreApplication::sendEvent(&probe, &down);
        return probe.presses > before;
    };
    openSheet();
    click(field());
    EXPECT_FALSE(reaches()) << "recording takes every key";
    press(kEscape);
    EXPECT_TRUE(reaches()) << "stopped";

    // The Escape above ended the recording but must not have closed the sheet, which is needed for
    // the second half.
    ASSERT_TRUE(window->windowState().showSettings());
    click(field());
    ASSERT_TRUE(recorder()->isRecording());
    // Closes the sheet in the middle of a recording, with no key to end it first.
    window->windowState().setShowSettings(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return field() == nullptr; }, 10000));
    // An object marked for deferred deletion lives until that event is handled. Forcing it here
    // makes sure that whatever went with the sheet is really destroyed before the probe is tried.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(reaches()) << "the sheet went";
    EXPECT_EQ(stored(), u"nothing"_s);
}

} // namespace
