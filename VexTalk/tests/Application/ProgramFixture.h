// The real `vextalk` on the throw-away desktop, for one WINDOWS test: a home of its own (the
// first-run wizard done and the provider Ollama at a FakeServer on 127.0.0.1 answering the
// test's scenario, unless it starts as a first run; an active folder, a chat store seeded
// through ChatDatabase), the fixture model cache for `vexdig`, the accessibility bridge on for
// the UI reader; the chat database and defaults.json read back from disk, its standard output
// kept; exactly that process stopped at the end.
//
//   class HeaderDesktop : public ProgramFixture {};
//   TEST_F(HeaderDesktop, ...) {
//       seed({.threads = {...}});
//       start();
//       ASSERT_TRUE(ui().waitFor(u"label"_s, u"Not indexed"_s));
//       pressKeys(u"ctrl+n"_s);
//   }
#pragma once

#include "Platform/DefaultsStore.h"
#include "Services/ChatDatabase.h"
#include "Utilities/VexTalkError.h"
#include "Services/VexdigTestSupport.h"
#include "ToolRun.h"
#include "UiTree.h"
#include "fakes/FakeServer.h"
#include "test_paths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QThread>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <test_support/run_command.h>
#include <test_support/scoped_env.h>
#include <test_support/temp_dir.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

class ProgramFixture : public ::testing::Test {
protected:
    ProgramFixture()
    {
        for (const char *sub : {".config/com.morlenco.vextalk", ".local/share", ".cache", "runtime"})
            m_home.mkdir(sub);
        QFile::setPermissions(path("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_home.mkdir("project");
        VexdigTest::useModelCache(VexdigTest::fixtureModelCache());
    }

    ~ProgramFixture() override { stop(); }

    // Below the program's home.
    [[nodiscard]] QString path(const QString &relative) const
    {
        return QDir(QString::fromStdString(m_home.path().string())).filePath(relative);
    }
    // The active folder: "project" in the home, without an index at first.
    [[nodiscard]] QString folder() const { return path(QStringLiteral("project")); }
    [[nodiscard]] QString defaultsPath() const { return path(QStringLiteral(".config/com.morlenco.vextalk/defaults.json")); }

    // Stores records in the program's chat database; before start().
    void seed(const ChatRecords &records)
    {
        const test_support::ScopedEnv data("XDG_DATA_HOME", path(QStringLiteral(".local/share")).toStdString());
        ChatDatabase database;
        database.insertRecords(records);
    }

    // Before start(): an indexed working folder, streamed answers and one empty thread "t-1" to
    // talk in.
    void seedStreamingConversation()
    {
        QDir().mkpath(folder() + QStringLiteral("/.vexdig.db"));
        setDefault(QStringLiteral("ai_streaming"), true);
        const QDateTime created = QDateTime::fromString(QStringLiteral("2025-03-01T09:00:00.000Z"), Qt::ISODateWithMs);
        seed({.threads = {{.id = QStringLiteral("t-1"), .title = QStringLiteral("New Chat"), .folderPath = folder(),
                           .isPinned = false, .createdAt = created, .updatedAt = created}}});
    }

    // A default beyond those start() writes; before start().
    void setDefault(const QString &key, DefaultsValue value) { m_extraDefaults.emplace_back(key, std::move(value)); }

    // Before start(): a first run. start() writes neither the finished first-run wizard nor the
    // provider settings (what the home's defaults already hold stays) and waits for the
    // program's first window, the wizard or the chat window.
    void startAsFirstRun() { m_firstRun = true; }

    // Before start(): the program logs at `level` ("info") into a file that programLog() reads,
    // instead of "warning" to the test's standard error.
    void captureLog(const QString &level) { m_logLevel = level; }
    [[nodiscard]] QString programLog() const
    {
        QFile log(path(QStringLiteral("vextalk.log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    // Before start(): starts the fake server with `scenario` ({"routes": ...}; none: its
    // plausible answers) and `options` (static files, TLS), so its address can go into the
    // program's environment. start() starts a plain one when none was started.
    void startServer(const nlohmann::json &scenario = nullptr, FakeServerOptions options = {})
    {
        if (!scenario.is_null())
            options.scenario = m_home.write("scenario.json", scenario.dump());
        m_server = std::make_unique<FakeServer>(options);
    }

    // A variable of the program's environment; before start().
    void setEnvironment(const QString &name, const QString &value) { m_extraEnvironment.emplace_back(name, value); }

    // Starts the fake server with `scenario` (unless startServer() did), writes the defaults and
    // starts the program; waits (30 s at most) for its window.
    void start(const nlohmann::json &scenario = nullptr)
    {
        if (!m_server)
            startServer(scenario);
        {
            DefaultsStore defaults(defaultsPath());
            if (!m_firstRun) {
                defaults.setValues({{QStringLiteral("HasCompletedOnboarding"), true},
                                    {QStringLiteral("OnboardingVersion"), qint64(1)},
                                    {QStringLiteral("ai_provider"), QStringLiteral("Ollama")},
                                    {QStringLiteral("ai_base_url"), m_server->url(QString()).toString()}});
            }
            defaults.setValues({{QStringLiteral("lastActiveFolderPath"), folder()}});
            defaults.setValues(m_extraDefaults);
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), path(QString()));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral(".config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral(".local/share")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral(".cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        environment.insert(QStringLiteral("VEXTALK_LOG"), m_logLevel.value_or(QStringLiteral("warning")));
        environment.remove(QStringLiteral("VEXTALK_THEME"));
        for (const char *update : {"VEXTALK_UPDATE_FEED_URL", "VEXTALK_UPDATE_PUBLIC_KEY", "VEXTALK_UPDATE_CA_FILE"})
            environment.remove(QString::fromLatin1(update));
        for (const auto &[name, value] : m_extraEnvironment)
            environment.insert(name, value);
        m_program.setProcessEnvironment(environment);
        // Standard output stays readable (the tests read what the program prints there).
        if (m_logLevel) {
            m_program.setProcessChannelMode(QProcess::SeparateChannels);
            m_program.setStandardErrorFile(path(QStringLiteral("vextalk.log")));
        } else {
            m_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        }
        m_output.clear();
        m_program.start(QString::fromUtf8(VEXTALK_PROGRAM), {});
        ASSERT_TRUE(m_program.waitForStarted(30000));
        const QStringList titles = m_firstRun ? QStringList{QStringLiteral("VexTalk"), QStringLiteral("Welcome to VexTalk")}
                                              : QStringList{QStringLiteral("VexTalk")};
        ASSERT_TRUE(waitForWindow(titles)) << "the window of vextalk did not show";
    }

    // The program's shown windows by X id, with their titles ("VexTalk"). (xdotool's own
    // search by name also takes a window whose class matches.)
    [[nodiscard]] QMap<QString, QString> shownWindows() const
    {
        QMap<QString, QString> windows;
        for (const QString &id : xdotoolLines({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                               QString::number(m_program.processId()), QStringLiteral("--name"), QStringLiteral(".")})) {
            const QStringList title = xdotoolLines({QStringLiteral("getwindowname"), id});
            windows.insert(id, title.value(0));
        }
        return windows;
    }
    // Waits (30 s at most) for a shown window of the program titled one of `titles`;
    // pressKeys() then types into it.
    bool waitForWindow(const QStringList &titles)
    {
        const QDeadlineTimer deadline(std::chrono::seconds(30));
        for (;;) {
            const QMap<QString, QString> windows = shownWindows();
            for (auto it = windows.begin(); it != windows.end(); ++it) {
                if (titles.contains(it.value())) {
                    m_window = it.key();
                    return true;
                }
            }
            if (deadline.hasExpired() || m_program.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(200);
        }
    }

    // Stops the program (and only it); waits for its end.
    void stop()
    {
        if (m_program.state() == QProcess::NotRunning)
            return;
        m_program.terminate();
        if (!m_program.waitForFinished(30000)) {
            m_program.kill();
            m_program.waitForFinished(30000);
        }
    }

    // Everything the program has printed on standard output so far.
    [[nodiscard]] QString standardOutput()
    {
        m_output += m_program.readAllStandardOutput();
        return QString::fromUtf8(m_output);
    }
    // Waits (30 s at most) until the standard output holds `text`.
    bool waitForOutput(const QString &text)
    {
        const QDeadlineTimer deadline(std::chrono::seconds(30));
        while (!standardOutput().contains(text)) {
            if (deadline.hasExpired() || m_program.state() == QProcess::NotRunning)
                return false;
            m_program.waitForReadyRead(200);
        }
        return true;
    }

    [[nodiscard]] qint64 processId() const { return m_program.processId(); }
    [[nodiscard]] const QString &windowId() const { return m_window; }
    [[nodiscard]] UiTree ui() const { return UiTree(m_program.processId()); }
    [[nodiscard]] FakeServer &server() const { return *m_server; }

    // Clicks what `pick` finds in a reading once the reader sees it in the same place twice
    // running (the window has taken its layout); `what` names it in a failure.
    void clickSettled(const std::function<std::optional<UiObject>(const QList<UiObject> &)> &pick, const QString &what) const
    {
        std::optional<UiObject> target;
        bool settled = false;
        ui().waitUntil(
            [&](const QList<UiObject> &reading) {
                const std::optional<UiObject> now = pick(reading);
                settled = target && now && now->rect == target->rect;
                target = now;
                return settled;
            },
            &settled);
        ASSERT_TRUE(settled) << what.toStdString();
        ASSERT_TRUE(ui().click(*target));
    }
    void clickSettledButton(const QString &name) const
    {
        clickSettled([&](const QList<UiObject> &reading) { return UiTree::find(reading, QStringLiteral("push button"), name); }, name);
    }

    // Activates the window and types `keys` (xdotool names: "ctrl+n", "ctrl+backslash").
    bool pressKeys(const QString &keys) const
    {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"),
                      {QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_window, QStringLiteral("key"),
                       QStringLiteral("--clearmodifiers"), keys});
        return xdotool.waitForFinished(30000) && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
    }
    // Types `text` into whatever holds the keyboard focus.
    static bool typeText(const QString &text)
    {
        return runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text})
            .has_value();
    }
    // Whether an editable text of the window comes to hold `text`.
    [[nodiscard]] bool showsFieldText(const QString &text) const
    {
        bool shown = false;
        ui().waitUntil(
            [&](const QList<UiObject> &reading) {
                return std::any_of(reading.begin(), reading.end(), [&](const UiObject &object) {
                    return object.role == QStringLiteral("text") && object.text == text;
                });
            },
            &shown);
        return shown;
    }
    // Waits until no `role` named `name` is on screen.
    [[nodiscard]] bool waitGone(const QString &role, const QString &name) const
    {
        bool gone = false;
        ui().waitUntil([&](const QList<UiObject> &reading) { return !UiTree::find(reading, role, name); }, &gone);
        return gone;
    }
    // The API key the keyring holds for `destination`; nothing when it holds none.
    static std::optional<std::string> keyringLookup(const QString &destination)
    {
        const auto result = test_support::run_command({"secret-tool", "lookup", "service", "com.morlenco.vextalk", "account",
                                                       "ai_api_key", "destination", destination.toStdString()});
        if (result.status != 0)
            return std::nullopt;
        return result.out;
    }

    // The chat database and the defaults as the program left them on disk. A store the program
    // is writing to at that moment is read again (for 30 s at most).
    template<typename Read>
    auto readStore(Read &&read) const -> decltype(read(std::declval<ChatDatabase &>()))
    {
        const test_support::ScopedEnv data("XDG_DATA_HOME", path(QStringLiteral(".local/share")).toStdString());
        const QDeadlineTimer deadline(std::chrono::seconds(30));
        for (;;) {
            try {
                ChatDatabase database;
                return read(database);
            } catch (const VexTalkError &) {
                if (deadline.hasExpired())
                    throw;
                QThread::msleep(100);
            }
        }
    }
    [[nodiscard]] QList<ChatThread> storedThreads() const
    {
        return readStore([](ChatDatabase &database) { return database.getAllThreads(); });
    }
    [[nodiscard]] QList<ChatMessage> storedMessages(const QString &threadId) const
    {
        return readStore([&](ChatDatabase &database) { return database.getMessages(threadId); });
    }
    [[nodiscard]] std::optional<DefaultsValue> storedDefault(const QString &key) const
    {
        return DefaultsStore(defaultsPath()).value(key);
    }

private:
    // The lines xdotool prints; none when it fails.
    static QStringList xdotoolLines(const QStringList &arguments)
    {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), arguments);
        if (!xdotool.waitForFinished(30000) || xdotool.exitStatus() != QProcess::NormalExit || xdotool.exitCode() != 0)
            return {};
        return QString::fromUtf8(xdotool.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }

    test_support::TempDir m_home;
    std::vector<std::pair<QString, DefaultsValue>> m_extraDefaults;
    std::vector<std::pair<QString, QString>> m_extraEnvironment;
    std::optional<QString> m_logLevel;
    bool m_firstRun = false;
    std::unique_ptr<FakeServer> m_server;
    QProcess m_program;
    QByteArray m_output;
    QString m_window;
};
