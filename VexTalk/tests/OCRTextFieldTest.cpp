// The chat input field under the offscreen platform: keys, edits, the binding, focus and
// image paste, with its callbacks recorded.
#include "OCRTestImages.h"

#include "Platform/AppEvents.h"
#include "Platform/Logger.h"
#include "Platform/Paths.h"
#include "Services/TextRecognitionError.h"
#include "ViewModels/OCRTextFieldController.h"
#include "Views/PreviewRegistry.h"
#include "Views/PreviewRenderer.h"
#include "Views/QmlModule.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <set>
#include <mutex>
#include <sys/stat.h>

namespace {

const QString kFieldLabel = QStringLiteral("com.morlenco.vextalk.OCRTextField.Coordinator");
const QUrl kFieldUrl(QLatin1String(PreviewRegistry::kModuleUrl) + QStringLiteral("Views/OCRTextField.qml"));
// An upper limit only: qWaitFor returns as soon as its condition holds.
constexpr int kWaitMs = 30000;

// The view model side of the binding.
class InputModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
public:
    [[nodiscard]] QString inputText() const { return m_text; }
    // An equal value emits nothing, so a write from the field that comes back through the binding
    // ends here instead of going round again.
    void setInputText(const QString &text)
    {
        if (text == m_text)
            return;
        m_text = text;
        emit inputTextChanged();
    }
signals:
    void inputTextChanged();

private:
    QString m_text;
};

// Counts callbacks since the last reset. The test tables fill it by position, so the order of the
// fields matters.
struct Calls {
    int submit = 0;
    int up = 0;
    int down = 0;
    int textChanged = 0;
};

// Stands in for the engine: the text of an image is chosen by its width; an image may be
// held until the test releases it; every call records the pasted files it sees.
class StandInRecognizer : public TextRecognizer {
public:
    struct SeenFile {
        QString name;
        mode_t mode;
    };

    // Keyed by image width; a width without an entry gives an empty result. Fill this and set
    // throwing before pasting, because recognize reads them away from the test's own thread.
    std::map<int, RecognizedText> results;
    bool throwing = false;

    RecognizedText recognize(const QImage &image, RecognitionLevel) const override
    {
        // Runs before the lock is taken because it locks the same mutex, which is not recursive.
        // It also comes before the wait, so the files are recorded even for an image that is held.
        recordFiles();
        std::unique_lock lock(m_mutex);
        // Returns at once when the width is not held. After 20 seconds it goes on as if released,
        // so a test that fails before its release cannot block the recognition for good.
        m_released.wait_for(lock, std::chrono::seconds(20), [&] { return !m_held.contains(image.width()); });
        if (throwing)
            throw TextRecognitionError(QStringLiteral("engine unavailable"));
        const auto found = results.find(image.width());
        return found == results.end() ? RecognizedText{} : found->second;
    }
    // Must come before the paste; an image whose recognition has already passed the wait is no
    // longer stopped.
    void hold(int width)
    {
        std::lock_guard lock(m_mutex);
        m_held.insert(width);
    }
    // The inner scope drops the lock before notifying, so a woken thread can take it straight
    // away. All waiters are woken because each one checks its own width.
    void release(int width)
    {
        {
            std::lock_guard lock(m_mutex);
            m_held.erase(width);
        }
        m_released.notify_all();
    }
    // Returns a copy made under the lock, so the caller can read it while recognition goes on.
    [[nodiscard]] QList<SeenFile> seenFiles() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    void recordFiles() const
    {
        const QString folder = Paths::privateTemporaryFolder();
        QList<SeenFile> seen;
        // The mask keeps only the permission bits. The zeroed stat buffer means a file that
        // vanishes after being listed is recorded with mode 0 instead of a random value.
        for (const QString &name : QDir(folder).entryList({QStringLiteral("pasted-image-*")}, QDir::Files)) {
            struct stat info {};
            ::stat(QFile::encodeName(folder + u'/' + name).constData(), &info);
            seen.append({name, info.st_mode & 0777});
        }
        // Locked only for the append; listing the folder and reading the modes need no shared
        // state.
        std::lock_guard lock(m_mutex);
        m_seen += seen;
    }

    // Guards m_held and m_seen. It is mutable, like the two other members marked so, because
    // recognize is const and still has to wait and record.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_released;
    std::set<int> m_held;
    mutable QList<SeenFile> m_seen;
};

// Lists what is in the folder at this moment, so a test can check that no pasted image is left
// behind.
QStringList pastedFiles()
{
    return QDir(Paths::privateTemporaryFolder()).entryList({QStringLiteral("pasted-image-*")}, QDir::Files);
}

class OCRTextFieldTest : public ::testing::Test {
protected:
    // Binds the model and the callbacks before any key is sent, and focuses the input only once
    // the window is active, since the simulated keys go to the window and reach the item that has
    // focus there.
    void SetUp() override
    {
        addVexTalkImportPath(engine);
        QStringList errors;
        window = PreviewRenderer::create(engine, kFieldUrl, {}, QSize(400, 40), &errors);
        ASSERT_TRUE(window) << errors.join(u'\n').toStdString();
        // value(0) gives null for an empty list, so a view without content fails the assertion
        // below instead of reading out of range.
        QQuickItem *root = window->contentItem()->childItems().value(0);
        ASSERT_TRUE(root);
        controller = root->property("controller").value<OCRTextFieldController *>();
        input = root->findChild<QQuickItem *>(QStringLiteral("textInput"));
        ASSERT_TRUE(controller && input);
        controller->bindText(&model, QStringLiteral("inputText"));
        controller->setCallbacks({[this] { ++calls.submit; }, [this] { ++calls.up; }, [this] { ++calls.down; },
                                  [this] { ++calls.textChanged; }});
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        input->forceActiveFocus();
        ASSERT_TRUE(input->hasActiveFocus());
    }

    // The text as displayed, which differs from the model's text when that contains line breaks.
    [[nodiscard]] QString shown() const { return input->property("text").toString(); }
    [[nodiscard]] int cursor() const { return input->property("cursorPosition").toInt(); }
    void setCursor(int position) { input->setProperty("cursorPosition", position); }
    // Sends one key click per character, so each one counts as a separate edit. Meant for plain
    // ASCII.
    void type(const char *text)
    {
        for (; *text; ++text)
            QTest::keyClick(window.get(), *text);
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(window.get(), key, modifiers); }
    // Replaces the clipboard content first, so no text from an earlier test is left to paste. It
    // returns before recognition has finished; callers wait for the result.
    void pasteImage(const QImage &image)
    {
        QGuiApplication::clipboard()->setImage(image);
        key(Qt::Key_V, Qt::ControlModifier);
    }
    // Call this before pasting. The test keeps its own reference, so it can still release an image
    // after the controller is gone.
    std::shared_ptr<StandInRecognizer> standIn()
    {
        auto recognizer = std::make_shared<StandInRecognizer>();
        controller->setTextRecognizer(recognizer);
        return recognizer;
    }

    // Declared before the window, so it is destroyed after it: the QML items must not outlive
    // their engine.
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    // This and input belong to the window's item tree and dangle once the window is reset.
    OCRTextFieldController *controller = nullptr;
    QQuickItem *input = nullptr;
    InputModel model;
    Calls calls;
};

TEST_F(OCRTextFieldTest, ReturnEnterAndTheArrowsGoToTheirCallbacksAndAreConsumed)
{
    struct Case {
        const char *name;
        QString text;
        Qt::Key key;
        Calls expected;
    };
    const Case cases[] = {
        {"Return in an empty field", QString(), Qt::Key_Return, {1, 0, 0, 0}},
        {"Enter", u"ready"_qs, Qt::Key_Enter, {1, 0, 0, 0}},
        {"Up", u"hello world"_qs, Qt::Key_Up, {0, 1, 0, 0}},
        {"Down", u"hello world"_qs, Qt::Key_Down, {0, 0, 1, 0}},
    };
    // The second pass clears the callbacks: the keys must still leave text and cursor alone and
    // must not fail on a missing callback.
    for (const bool withCallbacks : {true, false}) {
        if (!withCallbacks)
            controller->setCallbacks({});
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (withCallbacks ? "" : ", no callbacks"));
            calls = {};
            model.setInputText(c.text);
            // Starts in the middle, at 5 for the 11 characters of "hello world", so an arrow key
            // that still moved the cursor to either end would be noticed.
            setCursor(int(c.text.size() / 2));
            key(c.key);
            EXPECT_EQ(model.inputText(), c.text);
            EXPECT_EQ(shown(), c.text);
            EXPECT_EQ(cursor(), c.text.size() / 2);
            const Calls expected = withCallbacks ? c.expected : Calls{};
            EXPECT_EQ(calls.submit, expected.submit);
            EXPECT_EQ(calls.up, expected.up);
            EXPECT_EQ(calls.down, expected.down);
            // Also shows that setting the text through the model above was not reported as an
            // edit.
            EXPECT_EQ(calls.textChanged, 0);
        }
    }
}

TEST_F(OCRTextFieldTest, TypingWritesTheBindingAndReportsEachEdit)
{
    // One report per key: three for "abc", and a fourth for the Backspace below.
    type("abc");
    EXPECT_EQ(model.inputText(), u"abc"_qs);
    EXPECT_EQ(calls.textChanged, 3);
    key(Qt::Key_Backspace);
    EXPECT_EQ(model.inputText(), u"ab"_qs);
    EXPECT_EQ(calls.textChanged, 4);
    key(Qt::Key_Left);  // not an edit
    EXPECT_EQ(calls.textChanged, 4);
}

TEST_F(OCRTextFieldTest, ChangesByTheProgramAreShownWithoutAnEditReport)
{
    model.setInputText(u"from the model"_qs);
    EXPECT_EQ(shown(), u"from the model"_qs);
    setCursor(4);
    model.setInputText(u"from the model"_qs);
    // setInputText returned early on the equal value above, so the signal is sent by hand to reach
    // the field. Had the field set its text again, the cursor would be expected to move from 4.
    emit model.inputTextChanged();  // an unchanged value arrives again
    EXPECT_EQ(cursor(), 4);
    controller->setEnabled(false);
    EXPECT_FALSE(input->isEnabled());
    // Disabling stops input by the user, not updates from the model.
    model.setInputText(u"while disabled"_qs);
    EXPECT_EQ(shown(), u"while disabled"_qs);
    EXPECT_EQ(calls.textChanged, 0);
}

TEST_F(OCRTextFieldTest, LineBreaksStayInTheTextWhateverTheFieldShows)
{
    model.setInputText(u"abc\n\nHELLO"_qs);
    EXPECT_FALSE(shown().contains(u'\n'));
    input->setProperty("cursorPosition", shown().size());
    // The edit is made in the displayed text, where the breaks are replaced. Writing that text
    // back as it stands would lose them, so the model must end with both breaks intact and the "!"
    // after them.
    type("!");
    EXPECT_EQ(model.inputText(), u"abc\n\nHELLO!"_qs);
}

TEST_F(OCRTextFieldTest, TheFocusEventFocusesAFieldInAWindowOnly)
{
    // SetUp has already focused the input, so the focus is dropped first; otherwise the event
    // would prove nothing.
    input->setFocus(false);
    ASSERT_FALSE(input->hasActiveFocus());
    AppEvents::shared().post(QStringLiteral("focusInputField"));
    // Checked right after posting without running the event loop, so the event has to be handled
    // within the call.
    EXPECT_TRUE(input->hasActiveFocus());

    QQmlComponent component(&engine, kFieldUrl);
    // Created from the same QML but never placed in a window, so it has nowhere to take the focus.
    std::unique_ptr<QObject> detached(component.create());
    ASSERT_TRUE(detached);
    auto *detachedInput = detached->findChild<QQuickItem *>(QStringLiteral("textInput"));
    ASSERT_TRUE(detachedInput);
    AppEvents::shared().post(QStringLiteral("focusInputField"));
    EXPECT_FALSE(detachedInput->hasActiveFocus());
}

TEST_F(OCRTextFieldTest, CtrlVWithTextOnlyPastesTheText)
{
    model.setInputText(u"say "_qs);
    // Position 4 is the end of "say ", so the pasted word has to follow the blank.
    setCursor(4);
    QGuiApplication::clipboard()->setText(u"hello"_qs);
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(model.inputText(), u"say hello"_qs);
}

TEST_F(OCRTextFieldTest, APastedScreenshotsTextIsAppendedAfterABlankLine)
{
    model.setInputText(u"abc"_qs);
    LogCapture capture;
    pasteImage(renderTextImage({QStringLiteral("HELLO WORLD")}));
    EXPECT_EQ(model.inputText(), u"abc"_qs);  // not pasted as text
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.inputText() != u"abc"_qs; }, kWaitMs));
    ASSERT_TRUE(model.inputText().startsWith(u"abc\n\n"_qs)) << model.inputText().toStdString();
    // Skips the five characters of "abc" and the two line breaks, leaving only recognised text.
    const QStringList words = upperCaseWords(model.inputText().mid(5));
    EXPECT_TRUE(words.contains(u"HELLO"_qs) && words.contains(u"WORLD"_qs)) << model.inputText().toStdString();
    // Inserting recognised text changes the model but does not count as an edit by the user.
    EXPECT_EQ(calls.textChanged, 0);
    EXPECT_TRUE(capture.contains(kFieldLabel, LogLevel::Info, u"Image pasted, starting OCR..."_qs));
    // Only the folder is compared, since the rest of the path is the generated file name.
    EXPECT_TRUE(capture.contains(kFieldLabel, LogLevel::Info, u"Saved temp image: "_qs + Paths::privateTemporaryFolder()));
    EXPECT_TRUE(capture.contains(kFieldLabel, LogLevel::Info, u"OCR extracted "_qs));
    EXPECT_TRUE(QTest::qWaitFor([] { return pastedFiles().isEmpty(); }, kWaitMs));

    // An image without text leaves the text and a blank line.
    model.setInputText(u"abc"_qs);
    // The separator is added before the empty result, so "abc" becomes "abc" followed by two line
    // breaks.
    pasteImage(renderTextImage({}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.inputText() == u"abc\n\n"_qs; }, kWaitMs)) << model.inputText().toStdString();
}

TEST_F(OCRTextFieldTest, PastingIntoAnEmptyFieldSetsExactlyTheRecognisedText)
{
    auto recognizer = standIn();
    const QImage image = renderTextImage({u"x"_qs});
    recognizer->results[image.width()] = {{u"first line"_qs, u"second line"_qs}, std::nullopt};
    pasteImage(image);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model.inputText().isEmpty(); }, kWaitMs));
    // No blank line comes first, because there is no earlier text to separate from.
    EXPECT_EQ(model.inputText(), u"first line\nsecond line"_qs);
    EXPECT_EQ(shown(), u"first line\u21B5second line"_qs);
}

TEST_F(OCRTextFieldTest, TheTemporaryFileIsPrivateWhileRecognisingAndGoneAfterwards)
{
    auto recognizer = standIn();
    const QImage image = renderTextImage({u"x"_qs});
    recognizer->results[image.width()] = {{u"done"_qs}, std::nullopt};
    pasteImage(image);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.inputText() == u"done"_qs; }, kWaitMs));
    const auto seen = recognizer->seenFiles();
    // The list was taken when recognition began, so one entry shows that the image was on disk at
    // that time and that no other pasted image was.
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen[0].name.endsWith(u".png"_qs)) << seen[0].name.toStdString();
    // Readable and writable by the owner only; the folder check below asks the same of the
    // directory, with 0700.
    EXPECT_EQ(seen[0].mode, 0600u);
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(Paths::privateTemporaryFolder()).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    // Checked without waiting: the file has to be gone by the time the text appears.
    EXPECT_TRUE(pastedFiles().isEmpty());
}

TEST_F(OCRTextFieldTest, ARecognitionFailureLeavesTheTextAndNoFile)
{
    auto recognizer = standIn();
    recognizer->throwing = true;
    model.setInputText(u"abc"_qs);
    LogCapture capture;
    pasteImage(renderTextImage({u"x"_qs}));
    // The text stays as it was, so the logged error is the only sign that recognition has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !capture.records(kFieldLabel, LogLevel::Error).isEmpty(); }, kWaitMs));
    EXPECT_TRUE(capture.contains(kFieldLabel, LogLevel::Error, u"OCR failed: engine unavailable"_qs));
    EXPECT_EQ(model.inputText(), u"abc"_qs);
    EXPECT_TRUE(pastedFiles().isEmpty());
}

TEST_F(OCRTextFieldTest, TwoPastesInsertInTheOrderTheyFinish)
{
    auto recognizer = standIn();
    const QImage slow = renderTextImage({u"slow"_qs});
    const QImage quick = renderTextImage({u"quick paste"_qs});
    ASSERT_NE(slow.width(), quick.width());
    recognizer->results[slow.width()] = {{u"SLOW"_qs}, std::nullopt};
    recognizer->results[quick.width()] = {{u"QUICK"_qs}, std::nullopt};
    // Held before either paste, so the first image cannot finish before the second.
    recognizer->hold(slow.width());
    pasteImage(slow);
    pasteImage(quick);
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.inputText() == u"QUICK"_qs; }, kWaitMs)) << model.inputText().toStdString();
    type("!");  // typing goes on meanwhile
    recognizer->release(slow.width());
    // The late result is added to the text as it is now, not as it was at its paste: QUICK went
    // into an empty field, "!" was typed, and SLOW follows after a blank line.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.inputText() == u"QUICK!\n\nSLOW"_qs; }, kWaitMs)) << model.inputText().toStdString();
}

TEST_F(OCRTextFieldTest, AFieldThatGoesAwayDuringRecognitionIsLeftAlone)
{
    auto recognizer = standIn();
    const QImage image = renderTextImage({u"x"_qs});
    // Keeps recognition running until the window is gone, so the result arrives with no field left
    // to take it.
    recognizer->hold(image.width());
    pasteImage(image);
    window.reset();  // the field and its controller go
    recognizer->release(image.width());
    // With the field gone, the removal of the file is what can still be observed; it must not
    // depend on the controller being alive.
    EXPECT_TRUE(QTest::qWaitFor([] { return pastedFiles().isEmpty(); }, kWaitMs));
}

} // namespace

#include "OCRTextFieldTest.moc"
