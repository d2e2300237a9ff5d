// vextalk-dev: developer commands.
//
//   vextalk-dev preview --view NAME [--fixture FILE] [--theme light|dark] [--size WxH]
//                       [--now ISO-TIME] (--out FILE.png | --dump-texts)
//                                   renders the view with the fixture's properties, in the
//                                   world of its seed (fresh folders, removed afterwards); --now
//                                   fixes the clock over the seed's "now"
//   vextalk-dev preview --list      prints "<view> <fixture>" per fixture of each registered view,
//                                   the default first
//
//   vextalk-dev seed --fixture FILE
//                                   writes the fixture seed's folders (below $HOME), defaults
//                                   (into the defaults file) and chat records (into the data
//                                   folder) for the real program to start on; the rest of the
//                                   seed is for previews only
//
//   vextalk-dev ask [--stream] QUESTION
//                                   asks the configured provider (the app's settings); with
//                                   --stream, answer fragments go to standard output as they
//                                   arrive, thinking fragments to standard error, and an
//                                   interrupted reply ends with "[interrupted: <reason>]" there
//
//   vextalk-dev sign-update KEY-FILE PACKAGE VERSION
//                                   prints the appcast enclosure attributes of PACKAGE as VERSION
//                                   (length="..." vt:sha256="..." vt:signature="..."), signed with
//                                   the PEM Ed25519 private key in KEY-FILE
//
// Exit status: 0 done, 1 rendering, writing or the request failed, 2 usage error or unknown view.
#include "Platform/DefaultsStore.h"
#include "Platform/Logger.h"
#include "Services/AIService.h"
#include "Services/Appcast.h"
#include "Services/ChatDatabase.h"
#include "Services/UpdateError.h"
#include "Utilities/Clock.h"
#include "Utilities/VexTalkError.h"
#include "Views/PreviewRegistry.h"
#include "Views/PreviewRenderer.h"
#include "Views/QmlModule.h"
#include "Views/ThemeSettings.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QFile>
#include <QDir>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickWindow>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <optional>

// Pulls the statically linked QML plugin into the program; without a reference to it the linker
// could drop it and the module's types would not be found.
Q_IMPORT_QML_PLUGIN(VexTalkPlugin)

namespace {

// Returns the usage exit status, so that a command can report a mistake and leave in one
// statement.
int usage(const QString &message)
{
    std::fprintf(stderr, "vextalk-dev: %s\n", message.toUtf8().constData());
    return 2;
}

QString knownViews()
{
    QStringList names;
    for (const PreviewView &view : PreviewRegistry::views())
        names.append(view.name);
    return names.join(QStringLiteral(", "));
}

// Checks the options and reads the fixture before any QML engine exists, so usage mistakes end
// with status 2 and only creating the window or writing the image ends with 1.
int preview(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOptions({
        {QStringLiteral("view"), QStringLiteral("The registered view to render."), QStringLiteral("NAME")},
        {QStringLiteral("fixture"), QStringLiteral("Fixture JSON (default: the view's own)."), QStringLiteral("FILE")},
        {QStringLiteral("theme"), QStringLiteral("light or dark."), QStringLiteral("SCHEME")},
        {QStringLiteral("size"), QStringLiteral("Window size WxH (default: the view's)."), QStringLiteral("WxH")},
        {QStringLiteral("now"), QStringLiteral("The clock's time, ISO 8601."), QStringLiteral("TIME")},
        {QStringLiteral("out"), QStringLiteral("The PNG to write."), QStringLiteral("FILE")},
        {QStringLiteral("dump-texts"), QStringLiteral("Print the visible texts instead of writing a PNG.")},
        {QStringLiteral("list"), QStringLiteral("List the registered views and their fixtures.")},
    });
    // parse, unlike process, reports a bad option to the caller instead of ending the program,
    // which keeps the exit status in our hands.
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    // Handled before the view is looked up, since listing needs neither a view nor an output.
    if (parser.isSet(QStringLiteral("list"))) {
        for (const PreviewView &view : PreviewRegistry::views()) {
            for (const QString &fixture : QStringList{view.defaultFixture} + view.otherFixtures)
                std::printf("%s %s\n", view.name.toUtf8().constData(), fixture.toUtf8().constData());
        }
        return 0;
    }
    const auto view = PreviewRegistry::find(parser.value(QStringLiteral("view")));
    if (!view)
        return usage(QStringLiteral("unknown view \"%1\"; known views: %2").arg(parser.value(QStringLiteral("view")), knownViews()));
    const bool dumpTexts = parser.isSet(QStringLiteral("dump-texts"));
    const QString out = parser.value(QStringLiteral("out"));
    // One output is required. If both are given, the texts are printed and no file is written.
    if (!dumpTexts && out.isEmpty())
        return usage(QStringLiteral("give --out FILE.png or --dump-texts"));

    QSize size = view->size;
    if (parser.isSet(QStringLiteral("size"))) {
        const QStringList parts = parser.value(QStringLiteral("size")).split(u'x');
        // The flags start out false, so a value without exactly two parts fails the check below:
        // "960" and "960x720x2" are rejected like "960xabc", while "960x720" gives 960 by 720.
        // Each side must lie between 1 and 8192.
        bool okWidth = false;
        bool okHeight = false;
        if (parts.size() == 2)
            size = QSize(parts[0].toInt(&okWidth), parts[1].toInt(&okHeight));
        if (!okWidth || !okHeight || size.width() <= 0 || size.height() <= 0 || size.width() > 8192 || size.height() > 8192)
            return usage(QStringLiteral("--size wants WxH, for example 960x720"));
    }
    const QString theme = parser.value(QStringLiteral("theme"));
    if (!theme.isEmpty() && theme != u"light" && theme != u"dark")
        return usage(QStringLiteral("--theme wants light or dark"));
    // Set before the window is created, so the first rendering already has the requested scheme;
    // without the option the shared setting stays as it is.
    if (!theme.isEmpty())
        ThemeSettings::shared().setDark(theme == u"dark");
    // Stays empty without --now. Declared ahead of the engine and the window, it is destroyed
    // after them, so the fixed time holds for as long as they live.
    std::optional<ManualClock> clock;
    if (parser.isSet(QStringLiteral("now"))) {
        // A time with a trailing Z is UTC; one without an offset is read as local time.
        const QDateTime now = QDateTime::fromString(parser.value(QStringLiteral("now")), Qt::ISODateWithMs);
        if (!now.isValid())
            return usage(QStringLiteral("--now wants an ISO 8601 time such as 2024-05-01T12:00:00Z"));
        clock.emplace(now);
    }

    // An explicit fixture replaces the view's default one, and a fixture that cannot be read
    // counts as a usage error.
    const QString fixturePath = parser.isSet(QStringLiteral("fixture")) ? parser.value(QStringLiteral("fixture")) : view->defaultFixture;
    QString fixtureError;
    std::optional<PreviewFixture> fixture = PreviewRegistry::readFixture(fixturePath, &fixtureError);
    if (!fixture)
        return usage(fixtureError);
    // --now fixes the clock over the seed's.
    if (clock && fixture->seed)
        fixture->seed->now.reset();

    QQmlEngine engine;
    addVexTalkImportPath(engine);
    QStringList errors;
    auto window = PreviewRenderer::createFromFixture(engine, QUrl(QLatin1String(PreviewRegistry::kModuleUrl) + view->qmlFile),
                                          *fixture, size, &errors);
    if (!window) {
        std::fprintf(stderr, "vextalk-dev: cannot create %s:\n%s\n", view->name.toUtf8().constData(),
                     errors.join(u'\n').toUtf8().constData());
        return 1;
    }
    // Grabbed in both modes, but a null image matters only when a PNG is to be written.
    const QImage image = window->grabWindow();
    if (dumpTexts) {
        for (const QString &text : PreviewRenderer::visibleTexts(*window))
            std::printf("%s\n", text.toUtf8().constData());
        return 0;
    }
    // The format is named explicitly, so the file is a PNG whatever its suffix.
    if (image.isNull() || !image.save(out, "PNG")) {
        std::fprintf(stderr, "vextalk-dev: cannot write %s\n", out.toUtf8().constData());
        return 1;
    }
    return 0;
}

// Flushes after every piece: answer fragments then show up as they arrive, and the output on the
// two streams keeps its order on a terminal.
void write(FILE *stream, const QString &text)
{
    std::fputs(text.toUtf8().constData(), stream);
    std::fflush(stream);
}

// The exit status of one question; failures are reported here, since QCoro::waitFor does
// not pass exceptions on.
QCoro::Task<int> answer(AIService *service, QString question, bool streaming)
{
    try {
        if (!streaming) {
            auto request = service->generateResponse(question, {}, QString(), {}, CancelToken());
            write(stdout, co_await std::move(request) + u'\n');
            co_return 0;
        }
        auto stream = service->generateStreamingResponse(
            question, {}, QString(), {}, {}, [](const QString &text) { write(stdout, text); },
            [](const QString &text) { write(stderr, text); }, CancelToken());
        const StreamEnd end = co_await std::move(stream);
        // Ends the streamed text with a line break, which also puts the interruption note on a
        // line of its own when both streams share a terminal.
        write(stdout, QStringLiteral("\n"));
        // An interrupted reply is not a failure here: the part received is already printed, the
        // reason goes to standard error and the status stays 0.
        if (end.interruption)
            write(stderr, QStringLiteral("[interrupted: %1]\n").arg(*end.interruption));
        co_return 0;
    } catch (const VexTalkError &error) {
        write(stderr, QStringLiteral("vextalk-dev: %1\n").arg(error.description()));
        co_return 1;
    }
}

int ask(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("stream"), QStringLiteral("Print the answer as it arrives.")});
    parser.addPositionalArgument(QStringLiteral("question"), QStringLiteral("The question to ask."));
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    // The words are joined with single spaces, so a question needs no quotes: ask what is new
    // sends "what is new". A word that starts with a dash is taken for an option unless "--" comes
    // before it.
    const QString question = parser.positionalArguments().join(u' ');
    if (question.isEmpty())
        return usage(QStringLiteral("ask wants a question"));
    AIService service;
    auto task = answer(&service, question, parser.isSet(QStringLiteral("stream")));
    // Runs an event loop until the task finishes, which the network replies need; it relies on the
    // application object made in main.
    return QCoro::waitFor(task);
}

// Works in the order folders, defaults, chat records, and stops at the first VexTalkError with
// status 1. Steps already done are not undone, so a failure at the records leaves the folders and
// defaults in place.
int seed(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("fixture"), QStringLiteral("Fixture JSON with a seed."), QStringLiteral("FILE")}});
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    const QString path = parser.value(QStringLiteral("fixture"));
    if (path.isEmpty())
        return usage(QStringLiteral("seed wants --fixture FILE"));
    QString error;
    const std::optional<PreviewFixture> fixture = PreviewRegistry::readFixture(path, &error);
    if (!fixture)
        return usage(error);
    // A fixture without a seed is fine for previews but gives this command nothing to write, so it
    // is a usage error.
    if (!fixture->seed)
        return usage(path + QStringLiteral(": the fixture has no seed"));
    try {
        for (const PreviewSeed::Folder &folder : fixture->seed->folders) {
            // The path is relative to the home folder: "Documents/notes" becomes Documents/notes
            // below it.
            const QDir made(QDir::homePath() + u'/' + folder.path);
            // mkpath creates missing parents and succeeds for a folder that already exists, so
            // seeding twice is no error here. An indexed folder also gets a .vexdig.db directory,
            // left empty.
            if (!made.mkpath(QStringLiteral(".")) || (folder.indexed && !made.mkpath(QStringLiteral(".vexdig.db"))))
                throw VexTalkError(QStringLiteral("cannot make the folder %1").arg(made.path()));
        }
        DefaultsStore::shared().setValues(fixture->seed->defaults);
        ChatDatabase::shared().insertRecords(fixture->seed->database);
    } catch (const VexTalkError &failure) {
        std::fprintf(stderr, "vextalk-dev: %s\n", failure.description().toUtf8().constData());
        return 1;
    }
    return 0;
}

// Signs a statement made of the version, package size and digest, not the package bytes
// themselves. The printed length and digest are the values that were signed, so whoever checks the
// signature can rebuild the same statement from them.
int signUpdate(const QStringList &arguments)
{
    // The program name still stands at index 0, so three operands make four entries.
    if (arguments.size() != 4)
        return usage(QStringLiteral("sign-update wants KEY-FILE PACKAGE VERSION"));
    const QString &version = arguments[3];
    if (!parseVersion(version))
        return usage(QStringLiteral("the version \"%1\" is not 1 to 4 dotted numbers").arg(version));
    QFile key(arguments[1]);
    QFile package(arguments[2]);
    if (!key.open(QIODevice::ReadOnly))
        return usage(arguments[1] + QStringLiteral(": ") + key.errorString());
    if (!package.open(QIODevice::ReadOnly))
        return usage(arguments[2] + QStringLiteral(": ") + package.errorString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Hashes from the open file up to its end without loading the whole package into memory; false
    // means that reading failed.
    if (!hash.addData(&package)) {
        std::fprintf(stderr, "vextalk-dev: %s: %s\n", qPrintable(arguments[2]), qPrintable(package.errorString()));
        return 1;
    }
    // Lower-case hexadecimal, used unchanged in both the statement and the output; changing its
    // form in one place alone would break the match.
    const QByteArray sha256 = hash.result().toHex();
    try {
        const QByteArray signature = signStatement(signedStatement(version, package.size(), sha256), key.readAll());
        std::printf("length=\"%lld\" vt:sha256=\"%s\" vt:signature=\"%s\"\n", static_cast<long long>(package.size()),
                    sha256.constData(), signature.toBase64().constData());
    } catch (const UpdateError &failure) {
        std::fprintf(stderr, "vextalk-dev: %s\n", failure.description().toUtf8().constData());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Created for every command, since previews need a GUI and the question's wait needs an event
    // loop. It also removes Qt's own options, such as -platform, before the arguments are read
    // below.
    QApplication app(argc, argv);
    // Set before any command touches settings or data, because Qt builds its application-specific
    // folders from this name.
    QApplication::setApplicationName(QStringLiteral("VexTalk"));
    Logger::configure(qEnvironmentVariable("VEXTALK_LOG", QStringLiteral("info")));
    Logger::installQtMessageRouting();
    QStringList arguments = QApplication::arguments();
    // value gives an empty string when no command was typed, so a bare call falls through to the
    // usage text.
    const QString command = arguments.value(1);
    if (command != u"preview" && command != u"ask" && command != u"seed" && command != u"sign-update")
        return usage(QStringLiteral("usage: vextalk-dev preview --view NAME [--fixture FILE] [--theme light|dark] "
                                    "[--size WxH] [--now ISO-TIME] (--out FILE.png | --dump-texts) | preview --list | "
                                    "seed --fixture FILE | ask [--stream] QUESTION | sign-update KEY-FILE PACKAGE VERSION"));
    // Drops the command but keeps the program name, because QCommandLineParser skips the first
    // entry: "vextalk-dev seed --fixture a.json" is passed on as "vextalk-dev --fixture a.json".
    arguments.removeAt(1);
    if (command == u"seed")
        return seed(arguments);
    if (command == u"sign-update")
        return signUpdate(arguments);
    // The check above leaves only ask and preview at this point; a new command needs its own
    // branch before this line, or it would run as a preview.
    return command == u"ask" ? ask(arguments) : preview(arguments);
}
