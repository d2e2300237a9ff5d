// Pasting a screenshot into the input field from the X clipboard, with real key presses:
// xclip owns the clipboard with a PNG, xdotool presses Ctrl+V in the field's window.
#include "OCRTestImages.h"

#include "Platform/AppEvents.h"
#include "ViewModels/OCRTextFieldController.h"
#include "Views/PreviewRegistry.h"
#include "Views/PreviewRenderer.h"
#include "Views/QmlModule.h"

#include <QProcess>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString kTitle = QStringLiteral("VexTalk input field test");

// Runs a short tool to its end (at most 60 s: a loaded machine is slow); its exit status, -1 when it did not finish.
int runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(2000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

TEST(OCRPasteDesktop, CtrlVWithAPngOnTheClipboardInsertsItsWords)
{
    QTemporaryDir folder;
    const QString png = folder.filePath(QStringLiteral("clip.png"));
    ASSERT_TRUE(renderTextImage({QStringLiteral("CLIPBOARD SCREENSHOT")}).save(png));

    QQmlEngine engine;
    addVexTalkImportPath(engine);
    QStringList errors;
    auto window = PreviewRenderer::create(engine, QUrl(QLatin1String(PreviewRegistry::kModuleUrl) + QStringLiteral("Views/OCRTextField.qml")),
                                          {{QStringLiteral("text"), QStringLiteral("see")}}, QSize(480, 40), &errors);
    ASSERT_TRUE(window) << errors.join(u'\n').toStdString();
    window->setTitle(kTitle);
    auto *controller = window->contentItem()->childItems().value(0)->property("controller").value<OCRTextFieldController *>();
    ASSERT_TRUE(controller);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 30000));  // a busy machine maps windows slowly
    AppEvents::shared().post(QStringLiteral("focusInputField"));

    // xclip serves the clipboard until it is stopped; it is ours to stop.
    QProcess clip;
    clip.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                         QStringLiteral("-t"), QStringLiteral("image/png"), QStringLiteral("-i"), png});
    ASSERT_TRUE(clip.waitForStarted(30000));
    const auto stopClip = qScopeGuard([&] {
        clip.kill();
        clip.waitForFinished(5000);
    });
    // xclip takes the selection some time after it has started.
    const auto offersPng = [] {
        QProcess targets;
        targets.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                                QStringLiteral("TARGETS"), QStringLiteral("-o")});
        return targets.waitForFinished(5000) && targets.readAllStandardOutput().contains("image/png");
    };
    ASSERT_TRUE(QTest::qWaitFor(offersPng, 30000));

    ASSERT_EQ(runTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
                                                   u'^' + kTitle + u'$', QStringLiteral("windowactivate"), QStringLiteral("--sync")}),
              0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isActive(); }, 30000));
    AppEvents::shared().post(QStringLiteral("focusInputField"));
    ASSERT_EQ(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+v")}), 0);

    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->text() != u"see"; }, 30000)) << controller->text().toStdString();
    ASSERT_TRUE(controller->text().startsWith(QStringLiteral("see\n\n"))) << controller->text().toStdString();
    const QStringList words = upperCaseWords(controller->text());
    EXPECT_TRUE(words.contains(u"CLIPBOARD"_qs) && words.contains(u"SCREENSHOT"_qs)) << controller->text().toStdString();
}

} // namespace
