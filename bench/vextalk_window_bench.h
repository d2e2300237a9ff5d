// The chat window offscreen for the VexTalk view benchmarks: a fresh home and the software
// renderer (set before the application is made), the real chat view model and window over a
// chat database in that home, frames rendered on demand, and a plain Qt Quick view of the same
// size for the references.
#pragma once

#include "Application/AppDelegate.h"
#include "Platform/DefaultsStore.h"
#include "Platform/DesktopServices.h"
#include "Platform/Logger.h"
#include "Platform/MemorySecretStore.h"
#include "Services/AISettings.h"
#include "Services/ChatDatabase.h"
#include "ViewModels/ChatViewModel.h"
#include "Views/QmlModule.h"
#include "Views/QuickItems.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

namespace WindowBench {

using SteadyClock = std::chrono::steady_clock;

inline double secondsSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// A private home with its XDG folders, the offscreen platform and the software renderer, for
// the whole process; before the QApplication.
inline QTemporaryDir &prepareEnvironment()
{
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vextalk-bench-XXXXXX"));
    const QByteArray root = QFile::encodeName(home.path());
    for (const char *sub : {"config", "data", "cache", "runtime", "project/.vexdig.db"})
        QDir(home.path()).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(home.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ::setenv("HOME", root.constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
    ::setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root + "/runtime").constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    ::unsetenv("VEXTALK_THEME");
    return home;
}

// The indexed folder of the private home.
inline QString projectFolder() { return prepareEnvironment().path() + QStringLiteral("/project"); }

// Runs the events a running event loop would, deferred deletions included (without `exec` Qt
// keeps those for later, so replaced views would pile up and go on reacting to their models).
inline void processPendingEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs the event loop until `done` holds, `limit` at most; whether it holds.
inline bool runEventsUntil(const std::function<bool()> &done, std::chrono::seconds limit = std::chrono::seconds(60))
{
    const QDeadlineTimer deadline(limit);
    while (!done() && !deadline.hasExpired())
        processPendingEvents();
    return done();
}

// Renders one frame of `view` now.
inline void renderFrame(QQuickWidget &view) { (void)view.grabFramebuffer(); }

// Moves `list` to its end, then up one viewport at a time to its top with a frame at each
// step; the seconds it took and the number of steps.
inline std::pair<double, int> scrollThrough(QQuickWidget &view, QQuickItem *list)
{
    const auto start = SteadyClock::now();
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    renderFrame(view);
    int steps = 0;
    for (; steps < 100000; ++steps) {
        const double top = list->property("originY").toDouble() - list->property("topMargin").toDouble();
        const double y = list->property("contentY").toDouble();
        if (y <= top + 0.5)
            break;
        list->setProperty("contentY", std::max(top, y - list->height()));
        renderFrame(view);
    }
    return {secondsSince(start), steps};
}

// The chat view model over `services` and the window showing it, on the indexed folder.
struct ChatSession {
    explicit ChatSession(AISettings &settings, ChatServices services = {})
        : defaults(prepareEnvironment().path() + QStringLiteral("/config/bench-defaults.json")),
          model(std::move(services), database, defaults, settings, QtFileDialogs::shared(),
                ChatViewModel::Timings{.focusDelay = std::chrono::milliseconds(0)}),
          window(model)
    {
        model.setActiveFolderPath(projectFolder());
        window.show();
        runEventsUntil([&] { return window.view()->rootObject() != nullptr && window.isVisible(); });
    }

    [[nodiscard]] QQuickItem *messageList() const
    {
        return findItem(window.view()->rootObject(), [](QQuickItem *item) { return item->objectName() == u"messageList"; });
    }
    // The rows the list has made, on screen or in its cache.
    [[nodiscard]] int createdRows() const
    {
        QQuickItem *list = messageList();
        if (!list)
            return 0;
        int rows = 0;
        for (QQuickItem *item : list->property("contentItem").value<QQuickItem *>()->childItems())
            rows += item->property("messageId").isValid() ? 1 : 0;
        return rows;
    }

    ChatDatabase database;
    DefaultsStore defaults;
    ChatViewModel model;
    ChatWindow window;
};

// Provider settings over a private defaults file and an in-memory keyring.
struct Settings {
    DefaultsStore defaults{prepareEnvironment().path() + QStringLiteral("/config/bench-settings.json")};
    MemorySecretStore secrets;
    AISettings settings{defaults, secrets};
};

// A plain Qt Quick view of `size` showing the QML `source` (its root sized to the view; the
// module VexTalk can be imported).
inline std::unique_ptr<QQuickWidget> plainView(const QByteArray &source, QSize size)
{
    auto view = std::make_unique<QQuickWidget>();
    addVexTalkImportPath(*view->engine());
    view->setResizeMode(QQuickWidget::SizeRootObjectToView);
    auto *component = new QQmlComponent(view->engine(), view.get());
    component->setData(source, QUrl());
    view->setContent(QUrl(), component, component->create());
    view->resize(size);
    view->show();
    runEventsUntil([&] { return view->isVisible(); });
    return view;
}

// The reference of the list benchmarks: a ListView of Text delegates over `texts` in a view of
// the window's size, made afresh for each opening as the window makes its list.
struct PlainTextList {
    static constexpr const char *kSource = R"(
        import QtQuick
        Rectangle {
            id: root
            color: "white"
            property var texts: []
            property alias shown: loader.active
            Loader {
                id: loader
                anchors.fill: parent
                active: false
                sourceComponent: ListView {
                    objectName: "messageList"
                    spacing: 16
                    model: root.texts
                    delegate: Text {
                        required property string modelData
                        width: ListView.view.width - 32
                        x: 16
                        text: modelData
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    )";
    std::unique_ptr<QQuickWidget> view;

    PlainTextList(const QStringList &texts, QSize size) : view(plainView(kSource, size))
    {
        view->rootObject()->setProperty("texts", texts);
    }

    double open()
    {
        view->rootObject()->setProperty("shown", false);
        processPendingEvents();
        renderFrame(*view);
        const auto start = SteadyClock::now();
        view->rootObject()->setProperty("shown", true);
        renderFrame(*view);
        return secondsSince(start);
    }
    [[nodiscard]] QQuickItem *list() const
    {
        return findItem(view->rootObject(), [](QQuickItem *item) { return item->objectName() == u"messageList"; });
    }
};

// A window benchmark's main: the private environment, the application, warnings only in the
// log, then the registered benchmarks; `beforeExit` drops what they kept while the application
// still exists.
inline int runWindowBenchmarks(int argc, char **argv, const std::function<void()> &beforeExit = {})
{
    prepareEnvironment();
    QApplication app(argc, argv);
    Logger::configure(QStringLiteral("warning"));
    Logger::installQtMessageRouting();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (beforeExit)
        beforeExit();
    return 0;
}

} // namespace WindowBench
