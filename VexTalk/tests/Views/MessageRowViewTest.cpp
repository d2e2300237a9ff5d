// Message rows under the offscreen platform over a view model with scripted services: the
// action bar by role and callback, the copy and its feedback, the bubble's shape by content,
// thumbnails, the result slots, the thinking panel's state across the answer's arrival and
// scrolling, editing in place and the time label at midnight.
#include "ViewModels/ViewModelFixture.h"

#include "Platform/Logger.h"
#include "Utilities/Clock.h"
#include "Views/PreviewRegistry.h"
#include "Views/PreviewRenderer.h"
#include "Views/QmlModule.h"
#include "Views/QuickItems.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

namespace {

using Role = ChatMessage::MessageRole;

// The label TearDown looks up in the captured log; a label that matches nothing would let warnings
// from the views pass unnoticed.
const QString kQmlMessages = u"com.morlenco.vextalk.Qt"_s;
// An upper limit for each wait and not a delay: a wait ends as soon as its condition holds.
constexpr int kRowWaitMs = 10000;

// A test first fills the message list, then calls show() to build the window, and finds rows by
// message id and their parts by object name. What a row remembers, such as hovering, editing or an
// open thinking panel, is read from the list model and not from the item.
class MessageRowViewTest : public ViewModelFixture {
protected:
    LogCapture capture;
    std::unique_ptr<ChatViewModel> model;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;

    void SetUp() override
    {
        model = makeViewModel();
        // listed() takes the id of the current thread without a check, so a thread has to exist
        // before the first message.
        model->createNewThread();
        addVexTalkImportPath(engine);
    }

    void TearDown() override
    {
        // Destroying the window before the log is read makes warnings from the teardown of the
        // rows count as well.
        window.reset();
        for (const LogRecord &record : capture.records(kQmlMessages, LogLevel::Warning))
            ADD_FAILURE() << record.text.toStdString();
    }

    [[nodiscard]] MessageListModel &list() const { return *model->messageModel(); }

    // Returns a copy of what was appended. Changing that copy changes no row until it is handed to
    // list().update(), which finds the message by its id.
    ChatMessage listed(Role role, const QString &content, std::optional<QString> thinking = std::nullopt)
    {
        ChatMessage message = makeMessage(*model->currentThreadId(), role, content);
        message.thinkingContent = std::move(thinking);
        list().append(message);
        return message;
    }

    // The rows as the preview lays them out, or the whole message list.
    void show(const QString &file = u"Views/Previews/MessageRowPreview.qml"_s, QSize size = QSize(720, 600))
    {
        QStringList errors;
        window = PreviewRenderer::create(engine, QUrl(QLatin1String(PreviewRegistry::kModuleUrl) + file),
                                         {{u"viewModel"_s, QVariant::fromValue(model.get())}}, size, &errors);
        ASSERT_TRUE(window) << errors.join(u'\n').toStdString();
        // Key presses and active focus need an active window, so the helper waits for activation
        // and not just for the window to appear.
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // The visible row of the message `id`.
    [[nodiscard]] QQuickItem *row(const QString &id) const
    {
        // Other items inside a row may carry a messageId too, so the row is told apart by its
        // editRequested signal. The signature must be spelled in this normalized form to be found.
        return findItem(window->contentItem(), [&](QQuickItem *item) {
            return item->isVisible() && item->property("messageId").toString() == id
                   && item->metaObject()->indexOfSignal("editRequested(QString)") >= 0;
        });
    }
    // Visible here includes the visibility of the parents but not the opacity, so a part that is
    // still fading counts as present. Null means absent or hidden.
    [[nodiscard]] static QQuickItem *part(QQuickItem *row, const QString &name)
    {
        return findItem(row, [&](QQuickItem *item) { return item->isVisible() && item->objectName() == name; });
    }
    // The accessible names of the visible buttons of the row's action bar, in their order.
    [[nodiscard]] static QStringList actionNames(QQuickItem *row)
    {
        QStringList names;
        QQuickItem *bar = part(row, u"actionBar"_s);
        if (!bar)
            return names;
        // A std::function because the lambda calls itself. It stops at a hidden item, so buttons
        // below a hidden parent are left out too.
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (!item->isVisible())
                return;
            if (item->inherits("QQuickAbstractButton"))
                names.append(accessibleName(item));
            for (QQuickItem *child : item->childItems())
                walk(child);
        };
        walk(bar);
        return names;
    }
    void hover(QQuickItem *item) const
    {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseMove(window.get(), centre.toPoint());
    }
    // The point lies inside the window, near its lower left corner, so leaving the row is an
    // ordinary mouse move.
    void unhover() const { QTest::mouseMove(window.get(), QPoint(1, window->height() - 2)); }
    // Hovers the row's bubble until its action bar has grown in; whether it did.
    [[nodiscard]] bool showBar(QQuickItem *row) const
    {
        hover(part(row, u"bubble"_s));
        // The bar is looked up again on each try, as it may not exist yet. Waiting for full scale
        // and opacity matters to the callers: clicks and measured positions would be off while it
        // still grows.
        return QTest::qWaitFor([&] {
            QQuickItem *bar = part(row, u"actionBar"_s);
            return bar && bar->scale() == 1 && bar->opacity() == 1;
        }, kRowWaitMs);
    }
    // Grabbing the window makes it lay out and draw now, so that changes a layout puts off are in
    // place before the next check.
    void render() const { (void)window->grabWindow(); }
    // Reads the state kept under the message id, so it works even while the row has no item. An
    // unknown name gives false, so a misspelt one would let an EXPECT_FALSE pass.
    [[nodiscard]] bool rowFlag(const QString &id, const char *name) const
    {
        return list().rowStateMap(id).value(QString::fromLatin1(name)).toBool();
    }
};

TEST_F(MessageRowViewTest, TheActionBarShowsWhileHoveredWithTheButtonsOfTheRoleAndItsCallbacks)
{
    const ChatMessage question = listed(Role::user, u"Where is the lexer?"_s);
    const ChatMessage answer = listed(Role::assistant, u"In src/parse/Lexer.cpp."_s);
    show();
    const struct {
        const char *name;
        // A reference, so question and answer have to outlive the table.
        const ChatMessage &message;
        bool canRegenerate, canEdit, canDelete;
        QStringList shown;
    } cases[] = {
        {"user, all callbacks", question, true, true, true, {u"Copy message"_s, u"Edit message"_s, u"Delete message"_s}},
        {"assistant, all callbacks", answer, true, true, true,
         {u"Copy message"_s, u"Regenerate response"_s, u"Delete message"_s}},
        {"user without edit", question, true, false, true, {u"Copy message"_s, u"Delete message"_s}},
        {"assistant without regenerate", answer, false, true, true, {u"Copy message"_s, u"Delete message"_s}},
        {"user without delete", question, true, true, false, {u"Copy message"_s, u"Edit message"_s}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QQuickItem *item = row(c.message.id);
        ASSERT_TRUE(item);
        // The same two rows serve several cases, so each case sets all three flags and inherits
        // none from the one before.
        item->setProperty("canRegenerate", c.canRegenerate);
        item->setProperty("canEdit", c.canEdit);
        item->setProperty("canDelete", c.canDelete);
        unhover();
        // The old bar must be gone before the row is hovered again, or showBar() could succeed at
        // once on the bar of an earlier case.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !part(item, u"actionBar"_s); }, kRowWaitMs)) << "the bar went";
        ASSERT_TRUE(showBar(item));
        EXPECT_TRUE(rowFlag(c.message.id, "isHovering"));
        EXPECT_EQ(actionNames(item), c.shown);
        // The bar sits over the bubble's outer top corner.
        QQuickItem *bar = part(item, u"actionBar"_s);
        QQuickItem *bubble = part(item, u"bubble"_s);
        const QPointF barTop = bar->mapToItem(bubble, QPointF(0, 0));
        EXPECT_DOUBLE_EQ(barTop.y(), -8);
        // The bar reaches 8 past the bubble on its outer side. For a user row its left edge is at
        // -8; for an assistant row its right edge is, so with a bubble 200 wide and a bar 90 wide
        // x is 118, and 118 + 90 - 200 = 8.
        EXPECT_DOUBLE_EQ(c.message.role == Role::user ? barTop.x() : barTop.x() + bar->width() - bubble->width(),
                         c.message.role == Role::user ? -8 : 8);
    }
    unhover();
    // The flag must fall with the mouse move itself, while the bar may take longer to go.
    EXPECT_FALSE(rowFlag(question.id, "isHovering"));
}

TEST_F(MessageRowViewTest, CopyPutsOnlyTheAnswerOnTheClipboardAndTheFirstResetEndsTheFeedback)
{
    // The blanks and the line end around the answer must reach the clipboard unchanged, and the
    // reasoning must stay out of it.
    const ChatMessage answer = listed(Role::assistant, u"  The lexer is in src/parse/Lexer.cpp.\n"_s, u"Reading the sources"_s);
    show();
    QQuickItem *item = row(answer.id);
    ASSERT_TRUE(item);
    QGuiApplication::clipboard()->setText(u"before"_s);
    ASSERT_TRUE(showBar(item));
    QQuickItem *copy = part(item, u"copyButton"_s);
    // What each reset left behind, recorded as it runs.
    QList<bool> copiedAfterReset;
    // Recording inside the signal keeps the value after the first reset even if the second one
    // follows before the test looks again.
    QObject::connect(&list(), &MessageListModel::copiedFeedbackReset, window.get(),
                     [&] { copiedAfterReset.append(rowFlag(answer.id, "showCopied")); });
    clickItem(*window, copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), answer.content);
    EXPECT_TRUE(rowFlag(answer.id, "showCopied"));
    clickItem(*window, copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), answer.content);
    // On a slow machine the first reset could come before the second click. The overlap would then
    // not be tested, so the test fails with this message and does not pass by accident.
    ASSERT_TRUE(copiedAfterReset.isEmpty()) << "the first reset ran before the second click";
    render();
    EXPECT_EQ(copy->property("symbol").toString(), u"checkmark"_s);

    // The first click's reset clears the checkmark although the second's is still to come.
    ASSERT_TRUE(QTest::qWaitFor([&] { return copiedAfterReset.size() == 2; }, kRowWaitMs));
    EXPECT_EQ(copiedAfterReset, (QList<bool>{false, false}));
    render();
    EXPECT_EQ(copy->property("symbol").toString(), u"doc.on.doc"_s);
}

TEST_F(MessageRowViewTest, TheBubbleShowsByItsContentAloneThumbnailsThatLoadAndTheResultSlots)
{
    // Blank content shows the dots whether or not the message is being generated.
    const ChatMessage blank = listed(Role::assistant, u"   "_s);
    // Three images, one path that is none.
    const QString folder = QString::fromStdString(dir.path().string());
    QStringList paths;
    // Two files are written and missing.png stays a mere path. With the empty broken.png added
    // below, the list has four paths, of which numbers 0 and 2 can be shown.
    for (const char *name : {"a.png", "missing.png", "c.jpg"}) {
        const QString path = folder + u'/' + QString::fromLatin1(name);
        if (QByteArray(name) != "missing.png") {
            // The picture is 2.5 times as wide as high, so thumbnails of 120 × 90 show that their
            // size is fixed and not taken from the image.
            QImage image(300, 120, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            ASSERT_TRUE(image.save(path));
        }
        paths.append(path);
    }
    // Opening for writing creates the file with no bytes in it: it exists but cannot be decoded,
    // unlike the missing one.
    QFile(folder + u"/broken.png"_s).open(QIODevice::WriteOnly);
    paths.append(folder + u"/broken.png"_s);
    ChatMessage withImages = makeMessage(*model->currentThreadId(), Role::assistant, u"Three pictures."_s);
    withImages.attachedImagePaths = paths;
    list().append(withImages);
    ChatMessage withResults = makeMessage(*model->currentThreadId(), Role::assistant, u"Two hits."_s);
    withResults.searchResults = QList<SearchResult>{SearchResult(u"src/a.rs"_s, 3, u"fn a()"_s, 0.9),
                                                    SearchResult(u"src/b.rs"_s, 8, u"fn b()"_s, 0.7)};
    list().append(withResults);
    show();

    for (const bool streaming : {false, true}) {
        SCOPED_TRACE(streaming);
        model->setGeneratingMessageId(streaming ? std::optional(blank.id) : std::nullopt);
        QQuickItem *item = row(blank.id);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->property("isStreaming").toBool(), streaming);
        EXPECT_TRUE(part(item, u"typingDots"_s));
        EXPECT_FALSE(part(item, u"answerText"_s));
    }

    QQuickItem *pictures = row(withImages.id);
    ASSERT_TRUE(pictures);
    ASSERT_TRUE(QTest::qWaitFor([&] { return part(pictures, u"thumbnailStrip"_s); }, kRowWaitMs));
    QQuickItem *strip = part(pictures, u"thumbnailStrip"_s);
    // Status 2 is Image.Loading. Once no thumbnail has it, each image has loaded or failed, and a
    // thumbnail not shown below is really left out and not just late.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return findItem(strip, [](QQuickItem *i) { return i->objectName() == u"thumbnail" && i->property("status").toInt() == 2; }) == nullptr;
    }, kRowWaitMs)) << "the images are still loading";
    QStringList shown;
    // Returning false visits each thumbnail, in order, so the size checks run for each visible one
    // and the names can be compared as a list.
    findItem(strip, [&](QQuickItem *thumbnail) {
        if (thumbnail->objectName() == u"thumbnail" && thumbnail->isVisible()) {
            shown.append(accessibleName(thumbnail));
            EXPECT_DOUBLE_EQ(thumbnail->width(), 120);
            EXPECT_DOUBLE_EQ(thumbnail->height(), 90);
        }
        return false;
    });
    EXPECT_EQ(shown, (QStringList{paths[0], paths[2]}));

    for (const bool cards : {false, true}) {
        SCOPED_TRACE(cards);
        withResults.showResultCards = cards;
        // The setting is changed on the live message, so the slots must swap in a row that is
        // already on screen.
        ASSERT_TRUE(list().update(withResults));
        QQuickItem *item = row(withResults.id);
        ASSERT_TRUE(item);
        EXPECT_EQ(bool(part(item, u"fileButtonSlot"_s)), !cards);
        EXPECT_EQ(bool(part(item, u"resultCardSlot"_s)), cards);
        EXPECT_FALSE(part(item, u"toolCallSlot"_s));
    }
    // A user message shows no results, images or thinking.
    const ChatMessage question = listed(Role::user, u"Question"_s, u"thought"_s);
    // This message was added after show(), so its row also has to appear in a running view. It
    // carries reasoning, which makes the missing thinking sections below mean something.
    QQuickItem *user = row(question.id);
    ASSERT_TRUE(user);
    for (const QString &name : {u"typingDots"_s, u"liveThinkingSection"_s, u"completedThinkingSection"_s, u"answerText"_s})
        EXPECT_FALSE(part(user, name)) << name.toStdString();
    EXPECT_TRUE(part(user, u"userText"_s));
}

TEST_F(MessageRowViewTest, TheThinkingPanelKeepsItsStateAcrossTheAnswerAndScrolling)
{
    // Thirty rows make the list much taller than the 500 high window, so that the answer's row can
    // later be scrolled far enough away to be destroyed.
    for (int i = 0; i < 30; ++i)
        listed(i % 2 ? Role::assistant : Role::user, u"Message %1 long enough to take a line of its bubble."_s.arg(i));
    ChatMessage answer = listed(Role::assistant, QString(), u"Reading"_s);
    show(u"Views/Previews/MessageListViewPreview.qml"_s, QSize(720, 500));
    QQuickItem *listView = findNamed(window->contentItem(), u"messageList"_s);
    ASSERT_TRUE(listView);
    // A list view makes items just for the rows in or near its view, so the last message has no
    // row to find until the list is scrolled there.
    QMetaObject::invokeMethod(listView, "positionViewAtEnd");
    render();

    // Made without content: the live panel is open and follows the growing reasoning.
    QQuickItem *item = row(answer.id);
    ASSERT_TRUE(item);
    ASSERT_TRUE(part(item, u"liveThinkingSection"_s));
    EXPECT_TRUE(rowFlag(answer.id, "showThinking"));
    ASSERT_TRUE(part(item, u"thinkingPanel"_s));
    QQuickItem *scroller = part(item, u"thinkingScroller"_s);
    ASSERT_TRUE(scroller);
    // The end is the content height less the visible height: with 1600 of content and 150 visible
    // it is 1450. The maximum with 0 covers content shorter than the panel, and a difference below
    // 1 allows for rounding.
    const auto atEnd = [&] {
        const double end = scroller->property("contentHeight").toDouble() - scroller->height();
        return std::abs(scroller->property("contentY").toDouble() - std::max(0.0, end)) < 1;
    };
    for (int line = 0; line < 100; ++line) {
        *answer.thinkingContent += u"\nStep %1 of the reasoning about the lexer."_s.arg(line);
        ASSERT_TRUE(list().update(answer));
        if (line == 50)
            scroller->setProperty("contentY", 0.0);  // scrolled up by hand
        QCoreApplication::processEvents();
    }
    // The panel stops growing at 150 and scrolls from there on; without that limit there would be
    // nothing to follow.
    EXPECT_DOUBLE_EQ(scroller->height(), 150);
    EXPECT_TRUE(QTest::qWaitFor(atEnd, kRowWaitMs)) << "the end of the reasoning is not in view";

    // The answer arrives: the completed section, still open.
    answer.content = u"It is in src/parse/Lexer.cpp."_s;
    answer.thinkingDuration = 4.2;
    // The item found before the update is used on below, so the update has to change the row in
    // place and not replace it.
    ASSERT_TRUE(list().update(answer));
    ASSERT_TRUE(part(item, u"completedThinkingSection"_s));
    EXPECT_FALSE(part(item, u"liveThinkingSection"_s));
    EXPECT_TRUE(part(item, u"completedThinkingPanel"_s));
    EXPECT_TRUE(PreviewRenderer::visibleTexts(*window).contains(u"Thought for 4.2s"_s));

    // Closed there, it stays closed, also when the row is made anew.
    clickItem(*window, part(item, u"completedThinkingHeader"_s));
    EXPECT_FALSE(rowFlag(answer.id, "showThinking"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !part(item, u"completedThinkingPanel"_s); }, kRowWaitMs));
    // A QPointer turns null when its item is destroyed. This proves that the row found later is a
    // new one, which can know of the closed panel just through the state kept in the list.
    const QPointer<QQuickItem> before = item;
    QMetaObject::invokeMethod(listView, "positionViewAtBeginning");
    render();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !before; }, kRowWaitMs)) << "the row was not let go";
    QMetaObject::invokeMethod(listView, "positionViewAtEnd");
    render();
    // The old item pointer is dead by now, so the row has to be looked up afresh.
    QQuickItem *again = row(answer.id);
    ASSERT_TRUE(again);
    ASSERT_TRUE(part(again, u"completedThinkingSection"_s));
    EXPECT_FALSE(part(again, u"completedThinkingPanel"_s));
}

TEST_F(MessageRowViewTest, EditingInPlace)
{
    const QString stored = u"  Where is the lexer?\n"_s;
    const ChatMessage question = listed(Role::user, stored);
    show();
    QQuickItem *item = row(question.id);
    ASSERT_TRUE(item);
    // The signal is declared in QML and has no C++ member to point to, so the spy takes it by its
    // text signature.
    QSignalSpy edits(item, SIGNAL(editRequested(QString)));
    // The edit button exists just while the bar shows, hence the hover first; the pointer is moved
    // away at the end. A failed assertion in here leaves the lambda and not the test.
    const auto startEditing = [&] {
        ASSERT_TRUE(showBar(item));
        ASSERT_TRUE(part(item, u"editButton"_s));
        clickItem(*window, part(item, u"editButton"_s));
        ASSERT_TRUE(part(item, u"editingView"_s));
        unhover();
    };
    startEditing();
    QQuickItem *editor = part(item, u"messageEditor"_s);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->property("text").toString(), stored) << "the untrimmed content";
    EXPECT_FALSE(editor->hasActiveFocus()) << "not focused by itself";
    QQuickItem *save = part(item, u"saveEditButton"_s);
    ASSERT_TRUE(save);

    // Text of blanks and line breaks alone counts as empty, so there is nothing to save.
    editor->setProperty("text", u" \n "_s);
    EXPECT_FALSE(save->isEnabled());
    // Return makes a new line and saves nothing.
    editor->setProperty("text", u"first"_s);
    editor->forceActiveFocus();
    // Position 5 is behind the last letter of "first", so Return gives "first" and a line break;
    // further left it would split the word.
    editor->setProperty("cursorPosition", 5);
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_EQ(editor->property("text").toString(), u"first\n"_s);
    EXPECT_EQ(edits.count(), 0);
    EXPECT_TRUE(rowFlag(question.id, "isEditing"));

    // Cancel leaves the message and empties the buffer.
    clickItem(*window, part(item, u"cancelEditButton"_s));
    EXPECT_FALSE(rowFlag(question.id, "isEditing"));
    // Compares equal to a null as well as to an empty text, so the buffer may be either.
    EXPECT_EQ(list().rowState(question.id).editText, QString());
    EXPECT_EQ(model->messages().first().content, stored);
    EXPECT_FALSE(part(item, u"editingView"_s));
    EXPECT_EQ(edits.count(), 0);

    // Save hands on the trimmed text with its inner line break.
    startEditing();
    // The editing view was closed in between and may have been built anew, so the earlier editor
    // and button pointers are not used again.
    editor = part(item, u"messageEditor"_s);
    editor->setProperty("text", u"  a\nb  "_s);
    save = part(item, u"saveEditButton"_s);
    EXPECT_TRUE(save->isEnabled());
    clickItem(*window, save);
    // Fatal, because the next line reads the first recorded signal and needs it to be there.
    ASSERT_EQ(edits.count(), 1);
    EXPECT_EQ(edits[0].at(0).toString(), u"a\nb"_s);
    EXPECT_FALSE(rowFlag(question.id, "isEditing"));
    EXPECT_EQ(list().rowState(question.id).editText, QString());
}

TEST_F(MessageRowViewTest, TheTimeLabelTurnsToYesterdayAtMidnight)
{
    // The clock is set up before the message and the row are made, so that both live under the
    // manual time from the start.
    ManualClock clock(at("2025-03-12T23:58:00Z"));
    listed(Role::assistant, u"Late answer."_s);
    ChatMessage message = model->messages().last();
    // The creation time is replaced by a fixed one on the same day as the clock. It is expected as
    // 3:07 PM, so the test counts on times being shown in UTC.
    message.createdAt = at("2025-03-12T15:07:00Z");
    ASSERT_TRUE(list().update(message));
    show();
    QQuickItem *label = part(row(message.id), u"timeLabel"_s);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->property("text").toString(), u"3:07 PM"_s);
    // One minute leads to 23:59, still the same day, so the label must not turn early.
    clock.advance(std::chrono::minutes(1));
    EXPECT_EQ(label->property("text").toString(), u"3:07 PM"_s);
    // Two more minutes lead to 00:01 of the next day. The label must have changed when advance()
    // returns, with no update of the message and no new window.
    clock.advance(std::chrono::minutes(2));
    EXPECT_EQ(label->property("text").toString(), u"Yesterday"_s);
}

} // namespace
