// Loads every QML file of the module (as listed by its qmldir), renders one frame and fails
// on any QML warning.
#include "Platform/Logger.h"
#include "Services/AISettings.h"
#include "Views/PreviewRegistry.h"
#include "Views/PreviewRenderer.h"
#include "Views/QmlModule.h"
#include "TestData.h"
#include "fakes/FakeServer.h"

#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QQuickWindow>

#include <gtest/gtest.h>

namespace {

// The log label under which problemsLoading looks for Qt's messages.
const QString kQtLabel = QStringLiteral("com.morlenco.vextalk.Qt");

struct ModuleFile {
    QString type;
    QString path;
    bool singleton = false;
};

// Keeps the lines of the form type, version, file. `singleton Theme 1.0 Theme.qml` loses its first
// word and is then read like `Theme 1.0 Theme.qml`; a line such as `module VexTalk` is skipped. If
// the qmldir cannot be opened the list is empty, which the caller has to check.
QList<ModuleFile> moduleFiles()
{
    QFile qmldir(QStringLiteral(":/qt/qml/VexTalk/qmldir"));
    if (!qmldir.open(QIODevice::ReadOnly))
        return {};
    QList<ModuleFile> files;
    for (const QByteArray &rawLine : qmldir.readAll().split('\n')) {
        QStringList parts = QString::fromUtf8(rawLine).split(u' ', Qt::SkipEmptyParts);
        const bool singleton = !parts.isEmpty() && parts[0] == u"singleton";
        if (singleton)
            parts.removeFirst();
        if (parts.size() == 3 && parts[2].endsWith(QStringLiteral(".qml")))
            files.append({parts[0], parts[2], singleton});
    }
    return files;
}

// Loads `url` with `fixture`, renders a frame; the warnings and errors it caused.
QStringList problemsLoading(const QUrl &url, const PreviewFixture &fixture, QSize size)
{
    // Starts before the engine exists, so that messages from the import and the load are included.
    LogCapture capture;
    QStringList problems;
    {
        // The inner block destroys the window and then the engine before the log is read, so
        // warnings given while they are torn down count too.
        QQmlEngine engine;
        addVexTalkImportPath(engine);
        // Load errors go straight into `problems`. Without a window there is no frame to render,
        // but the log is still searched.
        auto window = PreviewRenderer::createFromFixture(engine, url, fixture, size, &problems);
        if (window)
            (void)window->grabWindow();
    }
    for (const LogRecord &record : capture.records(kQtLabel, LogLevel::Warning))
        problems.append(record.text);
    return problems;
}

TEST(QmlLoad, EveryFileOfTheModuleLoadsWithoutWarnings)
{
    // The previews' requests go to the fake server, as in the screenshot run.
    FakeServer server({.scenario = testDataPath(u"fakes/preview_scenario.json").toStdString()});
    // Set before the first view is made, so that no preview starts without the fake server's
    // address. The server lives until the end of the test.
    qputenv(kPreviewServerVariable, server.url(QString()).toString().toUtf8());
    // Views made without a seed ask it too, never a model server of the machine.
    AISettings::shared().setCustomBaseURL(server.url(QString()).toString());
    const QList<ModuleFile> files = moduleFiles();
    // With an empty list the loop below would pass without having loaded anything.
    ASSERT_FALSE(files.isEmpty());
    for (const ModuleFile &file : files) {
        SCOPED_TRACE(file.path.toStdString());
        // Each fixture of every view registered for the file, at its size, or no properties.
        QList<std::pair<PreviewFixture, QSize>> fixtures;
        for (const PreviewView &view : PreviewRegistry::views()) {
            if (view.qmlFile != file.path)
                continue;
            // The default fixture comes first: a view with two others is loaded three times, at
            // the same size. A file may have several registered views, and their fixtures add up.
            for (const QString &path : QStringList{view.defaultFixture} + view.otherFixtures) {
                QString error;
                const auto parsed = PreviewRegistry::readFixture(path, &error);
                ASSERT_TRUE(parsed) << error.toStdString();
                fixtures.append({*parsed, view.size});
            }
        }
        if (fixtures.isEmpty())
            fixtures.append({PreviewFixture(), QSize(800, 600)});
        QUrl url(QLatin1String(PreviewRegistry::kModuleUrl) + file.path);
        if (file.singleton) {
            // A singleton is not creatable: an item that reads every property creates it.
            QFile wrapper(QDir::temp().filePath(QStringLiteral("vextalk-singleton-%1.qml").arg(file.type)));
            // Overwrites a wrapper that an earlier run left under the same name.
            ASSERT_TRUE(wrapper.open(QIODevice::WriteOnly));
            wrapper.write(QStringLiteral("import QtQuick\nimport VexTalk\nItem { property var probe: %1 }\n").arg(file.type).toUtf8());
            // Closing writes the buffered text out before the engine reads the file.
            wrapper.close();
            url = QUrl::fromLocalFile(wrapper.fileName());
        }
        // Each fixture gets a fresh engine inside problemsLoading, so nothing loaded for one is
        // reused for the next.
        for (const auto &[fixture, size] : fixtures) {
            const QStringList problems = problemsLoading(url, fixture, size);
            EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
        }
    }
}

// Shows that problemsLoading does catch a warning. If the log label or the capture stopped
// working, the test of the whole module would pass without seeing anything.
TEST(QmlLoad, ABrokenBindingFailsWithFileAndLine)
{
    const QUrl broken = QUrl::fromLocalFile(testDataPath(u"qml/BrokenBinding.qml"));
    const QStringList problems = problemsLoading(broken, PreviewFixture(), QSize(100, 100));
    ASSERT_FALSE(problems.isEmpty());
    // The file name with the line number ties the message to the binding that is meant to fail.
    EXPECT_TRUE(problems.join(u'\n').contains(QStringLiteral("BrokenBinding.qml:8"))) << problems.join(u'\n').toStdString();
}

TEST(QmlLoad, TheGalleryShowsItsFixtureText)
{
    const auto view = PreviewRegistry::find(QStringLiteral("ThemeGallery"));
    ASSERT_TRUE(view);
    QQmlEngine engine;
    addVexTalkImportPath(engine);
    QStringList errors;
    // Passes the property directly and not through a fixture file, so the text searched for below
    // can only come from this call.
    auto window = PreviewRenderer::create(engine, QUrl(QLatin1String(PreviewRegistry::kModuleUrl) + view->qmlFile),
                                          {{QStringLiteral("sampleText"), QStringLiteral("fixture ✅")}}, view->size, &errors);
    ASSERT_TRUE(window) << errors.join(u'\n').toStdString();
    const QStringList texts = PreviewRenderer::visibleTexts(*window);
    EXPECT_TRUE(texts.contains(QStringLiteral("fixture ✅")));
    // This text is not among the properties passed in, so it has to come from the gallery itself.
    EXPECT_TRUE(texts.contains(QStringLiteral("gearshape")));
}

} // namespace
