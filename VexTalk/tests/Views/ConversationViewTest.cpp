// The conversation views under the offscreen platform, each loaded on its own over a view
// model with scripted services: the message list's scroll rules and rows, the typing
// indicator's tick, and the input area's field, buttons, status and chips.
#include "ViewModels/ViewModelFixture.h"

#include "Platform/Logger.h"
#include "Views/QuickItems.h"
#include "ViewModels/OCRTextFieldController.h"
#include "Views/PreviewRegistry.h"
#include "Views/PreviewRenderer.h"
#include "Views/QmlModule.h"

#include <QDir>
#include <QJSValue>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace std::chrono_literals;

namespace {

using Role = ChatMessage::MessageRole;

// Drives the real view model through the views and checks both ends: what the items show after a
// model change, and what the model holds after a key, a click or a row signal. The base fixture
// makes an indexed folder and a thread, and a test then scripts the services, seeds messages and
// shows one view. The input area fixture builds on it and shows its view during set-up. Scroll
// checks follow a fixed order: change the model, see the scroll begin, wait for it to end, render
// a frame, then measure. Qt warnings logged along the way fail the test.
const QString kQtLabel = u"com.morlenco.vextalk.Qt"_s;
// An upper limit, not a delay: each wait returns as soon as its condition holds, so the full ten
// seconds pass only when a test is about to fail.
constexpr int kWaitMs = 10000;

// The running QML timers at or below `root`.
int runningTimers(QObject *root)
{
    int running = 0;
    for (QObject *object : root->findChildren<QObject *>()) {
        // The timer's C++ class is private to Qt, so it is recognised by its class name instead of
        // by a cast.
        if (QByteArray(object->metaObject()->className()) == "QQmlTimer" && object->property("running").toBool())
            ++running;
    }
    return running;
}

// A map property as C++ reads it, whether QML holds it as a JavaScript value or not.
QVariantMap mapProperty(QObject *object, const char *name)
{
    const QVariant value = object->property(name);
    // A JavaScript object must first be turned into a variant; a plain map takes the second
    // branch. Either way a property that is no map gives an empty one.
    return value.canConvert<QJSValue>() ? value.value<QJSValue>().toVariant().toMap() : value.toMap();
}

ScriptedPiece token(const QString &text, std::chrono::milliseconds after = 0ms)
{
    return {ScriptedPiece::Kind::token, text, after, {}};
}

// The members are destroyed in reverse order, so the window goes before the engine that made its
// items and the model they are bound to. The log capture is declared ahead of all three and
// outlives them.
class ConversationViewTest : public ViewModelFixture {
protected:
    QString folder = QString::fromStdString((dir.path() / "project").string());
    LogCapture capture;
    std::unique_ptr<ChatViewModel> model;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *view = nullptr;

    void SetUp() override
    {
        // This directory is what makes the folder count as indexed, and without it the input field
        // is disabled. It has to exist before the folder becomes the active one.
        QDir().mkpath(folder + u"/.vexdig.db"_s);
        model = makeViewModel();
        model->setActiveFolderPath(folder);
        model->createNewThread();
        addVexTalkImportPath(engine);
    }

    void TearDown() override
    {
        // The window goes first, so that warnings logged while its items are torn down are also
        // among the records read next.
        window.reset();
        for (const LogRecord &record : capture.records(kQtLabel, LogLevel::Warning))
            ADD_FAILURE() << record.text.toStdString();
    }

    // Reads the thread selected at the moment of the call, so its result changes with every
    // selection. There must be a current thread; the set-up creates one.
    [[nodiscard]] QString threadId() const { return *model->currentThreadId(); }

    // Stores `count` messages in `thread`, user and assistant in turn, and shows the thread.
    QList<ChatMessage> seed(int count, const QString &thread, const QString &prefix = u"Message"_s)
    {
        QList<ChatMessage> messages;
        for (int i = 0; i < count; ++i) {
            // Even indexes are the user's and odd ones the assistant's. The times lie one second
            // apart, so the messages have a definite order when the thread is read back.
            const ChatMessage message = makeMessage(thread, i % 2 ? Role::assistant : Role::user,
                                                    u"%1 %2: a sentence long enough to fill a line or two of its bubble."_s.arg(prefix).arg(i),
                                                    at("2024-05-01T10:00:00Z").addSecs(i));
            database->saveMessage(message);
            messages.append(message);
        }
        // The messages were written straight to the database, so the thread is selected afterwards
        // to bring them into the model.
        model->selectThread(thread);
        return messages;
    }

    void show(const QString &file, QSize size)
    {
        QStringList errors;
        window = PreviewRenderer::create(engine, QUrl(QLatin1String(PreviewRegistry::kModuleUrl) + file),
                                         {{u"viewModel"_s, QVariant::fromValue(model.get())}}, size, &errors);
        ASSERT_TRUE(window) << errors.join(u'\n').toStdString();
        view = window->contentItem()->childItems().value(0);
        ASSERT_TRUE(view);
        // Items can hold the active focus only in an active window, and the typing helpers depend
        // on that focus, so exposure alone is not enough.
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void showList(QSize size = QSize(600, 400)) { show(u"Views/MessageListView.qml"_s, size); }

    [[nodiscard]] QQuickItem *list() const { return findNamed(view, u"messageList"_s); }
    [[nodiscard]] double contentY() const { return list()->property("contentY").toDouble(); }
    [[nodiscard]] bool scrolling() const { return list()->property("scrolling").toBool(); }
    [[nodiscard]] QQuickItem *footer() const { return list()->property("footerItem").value<QQuickItem *>(); }
    [[nodiscard]] QQuickItem *indicator() const { return findNamed(footer(), u"typingIndicator"_s); }
    // The delegate of the message at `index`, while the list holds one. Found by walking the
    // items: asking the list from C++ would keep the delegate alive.
    [[nodiscard]] QQuickItem *row(int index) const
    {
        // The position is turned into a message id first, because the order of the child items
        // need not be the order of the rows. Hidden items are passed over, and null means that the
        // list holds no visible delegate for the message.
        const QString id = model->messages().value(index, makeMessage(QString(), Role::user, QString())).id;
        const QQuickItem *content = list()->property("contentItem").value<QQuickItem *>();
        for (QQuickItem *item : content->childItems()) {
            if (item->property("messageId").toString() == id && item->isVisible())
                return item;
        }
        return nullptr;
    }
    // How far the bottom edge of `item` lies above the bottom of the list's view.
    [[nodiscard]] double gapBelow(QQuickItem *item) const
    {
        // Zero means that the item ends exactly at the lower edge of the list. In a list 400 high,
        // an item ending at 380 gives 20, and one ending at 430, out of sight, gives -30.
        return list()->height() - item->mapToItem(list(), QPointF(0, item->height())).y();
    }
    // Passes at once when no scroll is running, so a test that expects a scroll has to check that
    // it began before calling this.
    void settle() const { ASSERT_TRUE(QTest::qWaitFor([&] { return !scrolling(); }, kWaitMs)); }
    // Grabbing the window lays out and draws a frame before it returns; the picture itself is of
    // no interest. Positions measured afterwards are those of the finished layout.
    void render() const { (void)window->grabWindow(); }
};

TEST_F(ConversationViewTest, AppendingScrollsFromWhereTheListWasToTheBottomAnchorAlsoPastATallRow)
{
    seed(30, threadId());
    showList();
    // A new list starts at the top.
    EXPECT_FALSE(scrolling());
    ASSERT_TRUE(row(0));
    EXPECT_NEAR(row(0)->mapToItem(list(), QPointF(0, 0)).y(), 16, 0.5);

    QString tall;
    // 160 lines reach the 2,000 pixels checked below as soon as a line is at least 12.5 pixels
    // high.
    for (int line = 0; line < 160; ++line)
        tall += u"Line %1 of a very long answer\n"_s.arg(line);
    ChatMessage cards = makeMessage(threadId(), Role::assistant, u"Found 5 results:"_s);
    cards.showResultCards = true;
    cards.searchResults = QList<SearchResult>();
    for (int i = 0; i < 5; ++i)
        cards.searchResults->append(SearchResult(u"/p/src/file%1.rs"_s.arg(i), 10 * i, u"fn step() {}\n"_s.repeated(i + 1), 0.95 - 0.1 * i));
    const struct {
        const char *name;
        ChatMessage message;
    } appended[] = {{"a short message", makeMessage(threadId(), Role::assistant, u"One more question."_s)},
                    {"a 2,000-pixel row", makeMessage(threadId(), Role::assistant, tall)},
                    {"a search answer with its cards", cards}};
    // The messages pile up in the same list. The seeded rows are 0 to 29, so the short message
    // becomes row 30, the tall one row 31 and the search answer row 32.
    for (const auto &c : appended) {
        SCOPED_TRACE(c.name);
        // Taken before the append and compared right after it, with no event loop in between, so
        // the animation has had no time to move the list.
        const double before = contentY();
        model->messageModel()->append(c.message);
        // The scroll starts from where the list was, not from a jump.
        EXPECT_TRUE(scrolling());
        EXPECT_DOUBLE_EQ(contentY(), before);
        settle();
        render();
        EXPECT_NEAR(gapBelow(footer()->property("bottomAnchor").value<QQuickItem *>()), 0, 1);
        EXPECT_EQ(list()->property("scrollTarget").toString(), u"bottom"_s);
        if (c.message.content == tall) {
            ASSERT_TRUE(row(31));
            EXPECT_GE(row(31)->height(), 2000);
        }
    }
}

// The first answer of a thread fits the list without its cards: the list must learn the row's
// height with them at once, as no later scroll follows when it finds nothing to scroll.
TEST_F(ConversationViewTest, AFirstSearchAnswerTallerThanTheListScrollsToItsCards)
{
    showList();
    model->messageModel()->append(makeMessage(threadId(), Role::user, u"lexer"_s));
    settle();
    ChatMessage answer = makeMessage(threadId(), Role::assistant, u"Found 5 results:"_s);
    answer.showResultCards = true;
    answer.searchResults = QList<SearchResult>();
    for (int i = 0; i < 5; ++i)
        answer.searchResults->append(SearchResult(u"/p/src/file%1.rs"_s.arg(i), 10 * i, u"fn step() {}"_s, 0.95 - 0.1 * i));
    model->messageModel()->append(answer);
    settle();
    render();
    EXPECT_NEAR(gapBelow(footer()->property("bottomAnchor").value<QQuickItem *>()), 0, 1);
    ASSERT_TRUE(row(1));
    // Confirms that the case is the intended one: the answer with its cards is taller than the
    // whole list, so reaching the bottom did need a scroll.
    EXPECT_GT(row(1)->height(), list()->height());
}

TEST_F(ConversationViewTest, DeletingARowInTheMiddleScrollsToTheBottom)
{
    const QList<ChatMessage> messages = seed(30, threadId());
    showList();
    // Row 12 has rows on both sides, so this is neither the loss of the last row nor of the first.
    // The scroll to the bottom follows although the count falls from 30 to 29.
    model->deleteMessage(messages[12].id);
    ASSERT_EQ(model->messages().size(), 29);
    EXPECT_TRUE(scrolling());
    settle();
    render();
    EXPECT_NEAR(gapBelow(footer()->property("bottomAnchor").value<QQuickItem *>()), 0, 1);
}

TEST_F(ConversationViewTest, NothingElseScrolls)
{
    seed(30, threadId());
    const ChatThread other = database->createThread(u"Other"_s, folder);
    seed(30, other.id, u"Other"_s);
    model->selectThread(threadId());
    showList();
    list()->setProperty("contentY", 300.0);
    render();

    // Another conversation of as many messages.
    model->selectThread(other.id);
    EXPECT_FALSE(scrolling());
    render();
    EXPECT_DOUBLE_EQ(contentY(), 300.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row(0) && row(0)->property("content").toString().startsWith(u"Other 0"_s); }, kWaitMs));

    // A streaming row growing at the end of the list.
    model->messageModel()->append(makeMessage(other.id, Role::assistant, QString()));
    // The append itself does scroll. It has to be over before the position is recorded, or its
    // remaining movement would be taken for a scroll caused by the updates.
    settle();
    const int last = model->messageModel()->count() - 1;
    // A guarded pointer, which turns null if the delegate is destroyed. Comparing it with the row
    // after the updates shows that one item lived through all 50 and was not rebuilt.
    const QPointer<QQuickItem> streaming = row(last);
    ASSERT_TRUE(streaming);
    const double atEnd = contentY();
    ChatMessage growing = model->messages().last();
    for (int update = 0; update < 50; ++update) {
        growing.content += u"word%1 "_s.arg(update);
        ASSERT_TRUE(model->messageModel()->update(growing));
        // Lets the view react to each update separately, as it would to text that arrives in
        // pieces, instead of seeing only the final content.
        QCoreApplication::processEvents();
    }
    render();
    EXPECT_FALSE(scrolling());
    EXPECT_DOUBLE_EQ(contentY(), atEnd);
    EXPECT_EQ(row(last), streaming.data());
    EXPECT_TRUE(streaming->property("content").toString().endsWith(u"word49 "_s));
}

TEST_F(ConversationViewTest, LoadingStartScrollsToTheIndicatorInChatModeOnly)
{
    // The availability probe and the folder search are left waiting, so the request stays
    // loading with the question last and no answer row.
    seed(30, threadId());
    search->delay = std::chrono::minutes(5);
    showList();
    // Both requests append a question, which aims the scroll at "bottom". In chat mode the start
    // of loading then moves the target on to "typing"; in search mode the first target stays.
    const struct {
        SearchMode mode;
        const char *target;  // the question's row scrolls to "bottom" first
        bool indicatorShown;
    } cases[] = {{SearchMode::chat, "typing", true}, {SearchMode::search, "bottom", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(rawValue(c.mode).toStdString());
        model->setSearchMode(c.mode);
        model->setInputText(u"Where is the parser?"_s);
        model->send();
        ASSERT_TRUE(model->isLoading());
        EXPECT_EQ(list()->property("scrollTarget").toString(), QString::fromLatin1(c.target));
        settle();
        render();
        EXPECT_EQ(indicator()->isVisible(), c.indicatorShown);
        QQuickItem *target = c.indicatorShown ? indicator() : footer()->property("bottomAnchor").value<QQuickItem *>();
        EXPECT_NEAR(gapBelow(target), 0, 1);
        // Ends the request that would otherwise stay waiting, so that the next case starts from an
        // idle model.
        model->stopGeneration();
    }
}

TEST_F(ConversationViewTest, RowsOfferTheActionsOfTheirRoleAndNoneThatWouldStartASecondExchange)
{
    seed(4, threadId());
    ai->availability = true;
    settings.setStreamingEnabled(true);
    // Tall enough for all the rows to have delegates, since the check below looks at each of them:
    // four seeded ones, then six once a question and its answer have been added.
    showList(QSize(600, 800));
    const auto checkRows = [&](const char *state) {
        SCOPED_TRACE(state);
        const bool loading = model->isLoading();
        int streamingRows = 0;
        for (int i = 0; i < model->messageModel()->count(); ++i) {
            QQuickItem *item = row(i);
            ASSERT_TRUE(item) << i;
            const ChatMessage &message = model->messages()[i];
            const bool user = message.role == Role::user;
            const bool generating = model->generatingMessageId() == message.id;
            SCOPED_TRACE(i);
            EXPECT_EQ(item->property("isStreaming").toBool(), generating);
            EXPECT_EQ(item->property("canEdit").toBool(), user && !loading);
            EXPECT_EQ(item->property("canRegenerate").toBool(), !user && !loading);
            // Deleting is refused only for the row being generated, whereas editing and
            // regenerating are off for all rows while loading. During generation rows 0 to 4 can
            // thus still be deleted and row 5 cannot.
            EXPECT_EQ(item->property("canDelete").toBool(), !(loading && generating));
            streamingRows += item->property("isStreaming").toBool() ? 1 : 0;
        }
        EXPECT_EQ(streamingRows, model->generatingMessageId() ? 1 : 0);
    };
    checkRows("idle");

    // The stream gives one piece of text and then stalls, which holds the model in the generating
    // state until the test stops it.
    ai->streams.push_back({{token(u"It is in src/parse/"_s)}, {ScriptedEnding::Kind::stall, {}, 0ms}, false});
    model->setInputText(u"Where is the parser?"_s);
    model->send();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->generatingMessageId() && model->messages().last().content == u"It is in src/parse/"; }, kWaitMs));
    checkRows("generating");
    // The row being generated refuses its delete signal's call too.
    QMetaObject::invokeMethod(row(5), "deleteRequested");
    EXPECT_EQ(model->messageModel()->count(), 6);

    model->stopGeneration();
    checkRows("stopped");
    QSignalSpy removed(model->messageModel(), &QAbstractItemModel::rowsRemoved);
    // The same call on an ordinary row does delete, which shows that the refusal above came from
    // the row's state and not from a signal that leads nowhere. Six rows become five.
    QMetaObject::invokeMethod(row(1), "deleteRequested");
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(model->messageModel()->count(), 5);
}

TEST_F(ConversationViewTest, TheRowSignalsReachTheViewModel)
{
    seed(2, threadId());
    ai->availability = true;
    ai->reply = {{token(u"Regenerated."_s)}, {}, false};
    showList();
    QMetaObject::invokeMethod(row(1), "regenerateRequested");
    // The count is part of the condition because a regenerated answer takes the place of the old
    // one: the thread must end with two rows again, not three.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isLoading() && model->messageModel()->count() == 2; }, kWaitMs));
    EXPECT_EQ(messageTexts(*model).last(), u"Regenerated."_s);

    ai->reply = {{token(u"Edited answer."_s)}, {}, false};
    // Editing the question replaces its text and also fetches a new answer, so both texts differ
    // from the seeded ones at the end.
    QMetaObject::invokeMethod(row(0), "editRequested", Q_ARG(QString, u"Edited question"_s));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isLoading() && model->messageModel()->count() == 2; }, kWaitMs));
    EXPECT_EQ(messageTexts(*model), (QStringList{u"Edited question"_s, u"Edited answer."_s}));
}

TEST_F(ConversationViewTest, ARowStateIsFoundAgainAfterItsRowWasScrolledAway)
{
    const QList<ChatMessage> messages = seed(40, threadId());
    showList();
    // The state is stored in the model under the message's id, not in the delegate, and that is
    // what lets it outlive the row's item.
    model->messageModel()->setRowStateValue(messages[0].id, u"isEditing"_s, true);
    model->messageModel()->setRowStateValue(messages[0].id, u"editText"_s, u"draft"_s);
    const QPointer<QQuickItem> first = row(0);
    ASSERT_TRUE(first);
    EXPECT_TRUE(mapProperty(first, "rowState")[u"isEditing"_s].toBool());

    QMetaObject::invokeMethod(list(), "positionViewAtEnd");
    render();
    EXPECT_FALSE(row(0));
    // Waits until the first delegate is really destroyed. Were it merely out of sight, the state
    // found later could have been kept by the old item.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first; }, kWaitMs));
    QMetaObject::invokeMethod(list(), "positionViewAtBeginning");
    QQuickItem *again = row(0);
    ASSERT_TRUE(again);
    const QVariantMap state = mapProperty(again, "rowState");
    EXPECT_TRUE(state[u"isEditing"_s].toBool());
    EXPECT_EQ(state[u"editText"_s], u"draft"_s);
}

TEST_F(ConversationViewTest, TheIndicatorStepsWithItsTimerWhileShownAndOnlyThen)
{
    seed(1, threadId());
    showList();
    ASSERT_FALSE(indicator()->isVisible());
    EXPECT_EQ(runningTimers(footer()), 0);

    // Three showings, because the phase must start from 0 and a single timer must run each time,
    // not just the first time. The availability probe is left unanswered, so the indicator stays
    // until the request is stopped.
    for (int showing = 1; showing <= 3; ++showing) {
        SCOPED_TRACE(showing);
        model->setInputText(u"Question %1"_s.arg(showing));
        model->send();
        ASSERT_TRUE(indicator()->isVisible());
        EXPECT_EQ(indicator()->property("animationPhase").toInt(), 0);
        EXPECT_EQ(runningTimers(footer()), 1);
        if (showing == 1) {
            QObject *timer = footer()->findChild<QObject *>(u"phaseTimer"_s);
            ASSERT_TRUE(timer);
            EXPECT_EQ(timer->property("interval").toInt(), 300);
            QSignalSpy fired(timer, SIGNAL(triggered()));
            // The phase wraps after three steps: from 0 it goes to 1, then 2, then back to 0. The
            // count is read before each wait, so every expected value belongs to a tick of its
            // own.
            for (const int expected : {1, 2, 0}) {
                const qsizetype seen = fired.count();
                ASSERT_TRUE(QTest::qWaitFor([&] { return fired.count() > seen; }, kWaitMs));
                EXPECT_EQ(indicator()->property("animationPhase").toInt(), expected);
            }
        }
        model->stopGeneration();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !indicator()->isVisible(); }, kWaitMs));
        EXPECT_EQ(runningTimers(footer()), 0);
    }
}

// Adds keyboard and mouse input to the base fixture. The outer field carries the enabled flag and
// the placeholder, while the text item inside it takes the focus and the keys.
class InputAreaTest : public ConversationViewTest {
protected:
    void SetUp() override
    {
        ConversationViewTest::SetUp();
        show(u"Views/InputAreaView.qml"_s, QSize(1000, 170));
        field = findNamed(view, u"inputField"_s);
        ASSERT_TRUE(field);
        input = findNamed(field, u"textInput"_s);
        ASSERT_TRUE(input);
    }

    [[nodiscard]] QQuickItem *named(const QString &name) const { return findNamed(view, name); }
    [[nodiscard]] bool fieldEnabled() const
    {
        const bool enabled = field->property("isEnabled").toBool();
        // Each reading also checks that the inner text item agrees with the field's own flag, so a
        // field that only looks disabled fails here.
        EXPECT_EQ(input->isEnabled(), enabled);
        return enabled;
    }
    [[nodiscard]] QString shown() const { return input->property("text").toString(); }
    void type(const QString &text)
    {
        input->forceActiveFocus();
        // Sends one key click per character to the window, which passes it to the focused item;
        // hence the focus is set first. The text must stay within Latin-1.
        for (const char character : text.toLatin1())
            QTest::keyClick(window.get(), character);
    }
    void key(Qt::Key key) { QTest::keyClick(window.get(), key); }
    void click(QQuickItem *item)
    {
        // The click goes to the item's centre in scene coordinates, through the window, so it
        // takes the path of a real click and not a direct call.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
    }
    void sendByReturn(const QString &text)
    {
        type(text);
        key(Qt::Key_Return);
        // Returns only once the exchange is over, so the availability must be scripted beforehand;
        // an unanswered probe would keep the model loading until the wait fails.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isLoading(); }, kWaitMs));
    }

    QQuickItem *field = nullptr;
    QQuickItem *input = nullptr;
};

TEST_F(InputAreaTest, TheFieldIsDisabledWhileLoadingOrUnindexed)
{
    EXPECT_EQ(field->property("placeholder").toString(), u"Ask anything about your documents... (Ctrl+V to paste images)"_s);
    EXPECT_TRUE(fieldEnabled());
    model->setInputText(u"Where is the parser?"_s);
    model->send();  // the availability probe waits
    ASSERT_TRUE(model->isLoading());
    EXPECT_FALSE(fieldEnabled());
    model->stopGeneration();
    EXPECT_TRUE(fieldEnabled());
    // Takes away what marks the folder as indexed. The model is then told to look again, and the
    // field turns off although nothing is loading.
    QDir(folder + u"/.vexdig.db"_s).removeRecursively();
    model->refreshFolderIndexed();
    EXPECT_FALSE(fieldEnabled());
    EXPECT_EQ(field->property("placeholder").toString(), u"Ask anything about your documents... (Ctrl+V to paste images)"_s);
}

TEST_F(InputAreaTest, TheStopButtonShowsExactlyWhileAMessageIsBeingGenerated)
{
    QQuickItem *send = named(u"sendButton"_s);
    QQuickItem *stop = named(u"stopButton"_s);
    ASSERT_TRUE(send && stop);
    // Icon-only buttons: their tooltip is their accessible name.
    for (QQuickItem *button : {send, stop})
        EXPECT_EQ(QQmlProperty::read(button, u"Accessible.name"_s, qmlContext(button)).toString(),
                  button == send ? u"Send message"_s : u"Stop generation"_s);
    // The stop button is never disabled, only hidden, and the two buttons swap places. The send
    // button needs both some text and an idle model, so of the five states checked only "with
    // text" enables it.
    const auto check = [&](const char *state, bool stopShown, bool sendEnabled) {
        SCOPED_TRACE(state);
        EXPECT_EQ(stop->isVisible(), stopShown);
        EXPECT_EQ(send->isVisible(), !stopShown);
        EXPECT_TRUE(stop->isEnabled());
        EXPECT_EQ(send->isEnabled(), sendEnabled);
    };
    check("empty", false, false);
    model->setInputText(u"Where is the parser?"_s);
    check("with text", false, true);

    settings.setStreamingEnabled(true);
    ai->streams.push_back({{token(u"It is in src/parse/"_s)}, {ScriptedEnding::Kind::stall, {}, 0ms}, false});
    model->send();
    check("loading without a message", false, false);
    ASSERT_FALSE(ai->pending.empty());
    // Answers the probe by hand, which separates two states that both count as loading: before the
    // answer there is no message to stop, and after it the stream creates one.
    ai->pending.back()->answer(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->generatingMessageId() && model->messages().last().content == u"It is in src/parse/"; }, kWaitMs));
    check("generating", true, false);

    click(stop);
    check("stopped", false, false);
    EXPECT_FALSE(model->isLoading());
    EXPECT_TRUE(model->messages().last().content.endsWith(u"*Generation stopped*"_s));
}

TEST_F(InputAreaTest, TheSearchStatusShowsWhileAFolderSearchRuns)
{
    QQuickItem *status = named(u"searchStatus"_s);
    ASSERT_TRUE(status);
    const auto shows = [&] {
        render();
        const bool visible = status->isVisible();
        // Compares the item's flag with the texts actually visible in the window, so that the two
        // cannot drift apart unnoticed.
        EXPECT_EQ(PreviewRenderer::visibleTexts(*window).contains(u"Searching..."_s), visible);
        return visible;
    };
    EXPECT_FALSE(shows());
    model->setInputText(u"chat question"_s);
    model->send();  // chat mode, loading
    ASSERT_TRUE(model->isLoading());
    EXPECT_FALSE(shows());
    model->stopGeneration();

    model->setSearchMode(SearchMode::search);
    search->delay = std::chrono::minutes(5);
    model->setInputText(u"parser"_s);
    model->send();
    ASSERT_TRUE(model->isLoading());
    EXPECT_TRUE(shows());
    EXPECT_FALSE(named(u"sendButton"_s)->isEnabled());
    // Indexing progress hides the status even though the search is still loading, and clearing the
    // progress brings it back without a new search.
    model->setIndexingProgress(IndexingProgress{IndexingProgress::Phase::semanticChunking, u"Chunking"_s, 3, 10, 0.4});
    EXPECT_FALSE(shows());
    model->setIndexingProgress(std::nullopt);
    EXPECT_TRUE(shows());
    model->stopGeneration();
    EXPECT_FALSE(shows());
}

TEST_F(InputAreaTest, TheChipRowComesWithTheFirstAttachmentAboveTheFieldAndGoesWithTheLast)
{
    QQuickItem *chips = named(u"chipRow"_s);
    ASSERT_TRUE(chips);
    EXPECT_FALSE(chips->isVisible());
    // Kept from before the first attachment, to show at the end that the field returns to exactly
    // this place and the empty row leaves no gap.
    const double fieldTop = field->y();
    const AttachedFile notes{u"A1"_s, u"notes.md"_s, u"/work/notes.md"_s, 2048, u"text/markdown"_s, at("2024-05-01T10:00:00Z")};
    model->setAttachedFiles({notes});
    render();
    EXPECT_TRUE(chips->isVisible());
    EXPECT_LT(chips->y() + chips->height(), field->y());
    EXPECT_DOUBLE_EQ(chips->height(), 32);
    EXPECT_TRUE(PreviewRenderer::visibleTexts(*window).contains(u"notes.md"_s));
    model->setAttachedFiles({});
    render();
    EXPECT_FALSE(chips->isVisible());
    EXPECT_DOUBLE_EQ(field->y(), fieldTop);
}

TEST_F(InputAreaTest, ReturnAndTheSendButtonSend)
{
    ai->availability = true;
    ai->reply = {{token(u"In src/parse."_s)}, {}, false};
    sendByReturn(u"Where is the parser?"_s);
    EXPECT_EQ(messageTexts(*model), (QStringList{u"Where is the parser?"_s, u"In src/parse."_s}));
    EXPECT_EQ(shown(), QString());
    ASSERT_EQ(ai->replyRequests.size(), 1u);
    EXPECT_EQ(ai->replyRequests[0].query, u"Where is the parser?"_s);

    ai->reply = {{token(u"In src/lex."_s)}, {}, false};
    type(u"And the lexer?"_s);
    EXPECT_EQ(model->inputText(), u"And the lexer?"_s);
    click(named(u"sendButton"_s));
    // Waits for four messages as well as for the end of loading: two exchanges of a question and
    // an answer each. The second question is then at index 2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isLoading() && model->messages().size() == 4; }, kWaitMs));
    EXPECT_EQ(messageTexts(*model)[2], u"And the lexer?"_s);
}

TEST_F(InputAreaTest, TheArrowsWalkTheHistoryAndAnEditEndsTheWalk)
{
    ai->availability = true;
    sendByReturn(u"first"_s);
    sendByReturn(u"second"_s);
    input->forceActiveFocus();
    key(Qt::Key_Up);
    EXPECT_EQ(shown(), u"second"_s);
    key(Qt::Key_Up);
    EXPECT_EQ(shown(), u"first"_s);
    key(Qt::Key_Down);
    EXPECT_EQ(shown(), u"second"_s);

    key(Qt::Key_Up);
    ASSERT_EQ(shown(), u"first"_s);
    // Index 0 is the oldest entry, "first". The index is checked before typing so that the -1
    // below is known to come from the edit.
    ASSERT_EQ(model->historyIndex(), 0);
    type(u"!"_s);
    EXPECT_EQ(model->inputText(), u"first!"_s);
    EXPECT_EQ(model->historyIndex(), -1);
    EXPECT_EQ(model->tempInput(), QString());
    // The edit ended the walk, so this one starts afresh from the newest entry, "second", instead
    // of going on from "first".
    key(Qt::Key_Up);
    EXPECT_EQ(shown(), u"second"_s);
}

} // namespace
