// Runs the hot key over the window system's backend and the process's defaults, for the tests
// that press real keys on the throw-away desktop. Prints one line per event on standard
// output: "state active" or "state inactive: <why>" after the start and after each change,
// "pressed <ms>" and "released <ms>" with the monotonic clock in milliseconds, "pong" for
// "ping". Reads commands, one a line, on standard input: "set CODE MODIFIERS" stores a
// combination and posts "shortcutDidChange" (as the recorder does), "ping", answered once
// the key events that had arrived have been handled and any release they began has been
// confirmed or let go. Ends at the end of its input.
#include "Platform/AppEvents.h"
#include "Platform/DefaultsStore.h"
#include "Platform/Logger.h"
#include "Services/HotKeyManager.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

void say(const QString &line)
{
    std::cout << line.toStdString() << std::endl;
}

QString at()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void reportState(const HotKeyManager &hotKeys)
{
    say(hotKeys.isActive() ? QStringLiteral("state active") : QStringLiteral("state inactive: ") + hotKeys.lastError());
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    Logger::configure(qEnvironmentVariable("VEXTALK_LOG", QStringLiteral("debug")));
    HotKeyManager &hotKeys = HotKeyManager::shared();
    hotKeys.onHotkeyPressed = [] { say(QStringLiteral("pressed ") + at()); };
    hotKeys.onHotkeyReleased = [] { say(QStringLiteral("released ") + at()); };
    hotKeys.startMonitoring();
    reportState(hotKeys);

    QSocketNotifier input(fileno(stdin), QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        std::string line;
        if (!std::getline(std::cin, line)) {
            input.setEnabled(false);
            hotKeys.stopMonitoring();
            QCoreApplication::quit();
            return;
        }
        const QStringList words = QString::fromStdString(line).split(u' ', Qt::SkipEmptyParts);
        if (words.size() == 3 && words[0] == u"set") {
            DefaultsStore::shared().setValues({{QStringLiteral("CustomShortcutKeyCode"), words[1].toLongLong()},
                                               {QStringLiteral("CustomShortcutModifiers"), words[2].toLongLong()}});
            AppEvents::shared().post(QStringLiteral("shortcutDidChange"));
            reportState(hotKeys);
        } else if (words.value(0) == u"ping") {
            // The keys that have arrived first; then past the release debounce of the last of
            // them (a coarse timer may fire up to 5 % late, a precise one of twice its length
            // fires after it).
            QCoreApplication::processEvents();
            QTimer::singleShot(2 * HotKeyManager::releaseDebounceInterval, Qt::PreciseTimer, &app,
                               [] { say(QStringLiteral("pong")); });
        }
    });
    return app.exec();
}
