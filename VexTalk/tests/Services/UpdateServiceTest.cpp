// Runs inside scripts/with-desktop.sh: the update service against a feed and packages that
// the fake server serves over TLS on 127.0.0.1 (authority, certificate and signing key made
// by the test), the fake file manager on the test session bus.
#include "Platform/DesktopServices.h"
#include "Platform/Logger.h"
#include "Platform/Paths.h"
#include "Services/UpdateService.h"
#include "Services/UpdateTestSupport.h"
#include "ViewModels/UpdateDialogModel.h"
#include "Views/PreviewRenderer.h"
#include "Views/QmlModule.h"
#include "EventLoop.h"
#include "Views/QuickItems.h"
#include "fakes/FakeFileManager.h"
#include "fakes/FakeServer.h"
#include "fakes/RecordingUrlOpener.h"

#include "test_support/scoped_env.h"
#include "test_support/temp_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::json;
namespace fs = std::filesystem;

const QString kServiceLabel = u"com.morlenco.vextalk.UpdateService"_s;
// An upper bound for a whole network flow, not a pause: the waits end as soon as their condition
// holds.
constexpr auto kFlowLimit = std::chrono::seconds(60);

// One server and one home for one flow: the package (a script that leaves a marker when run)
// and the feed in the static folder, served over TLS; the cache folder of the service below
// the stage's own folder.
class UpdateStage {
public:
    // Members are initialised in the order of their declaration, not of this list: the folder
    // first, then the cache variable and the marker path that lie in it, and last the package,
    // whose script needs the marker path.
    UpdateStage()
        : m_cache("XDG_CACHE_HOME", (m_dir.path() / "cache").string()), marker(m_dir.path() / "package-ran"),
          package(markerPackage(marker))
    {
        // The package must be on disk before item() is called, because signing reads this file.
        m_dir.write("files/VexTalk-0.2.0.deb", package);
    }

    [[nodiscard]] fs::path packagePath() const { return m_dir.path() / "files/VexTalk-0.2.0.deb"; }
    fs::path write(const fs::path &relative, const std::string &content) const { return m_dir.write(relative, content); }
    void writeFeed(const std::string &document) const { m_dir.write("files/appcast.xml", document); }

    // A signed item of the package (or of `file`, served as the package).
    [[nodiscard]] FeedItem item(const std::string &version, const std::string &display, std::string attributes = {}) const
    {
        // Without given attributes the item gets a valid signature for its own version. Fault
        // cases pass their own attributes to break that match.
        if (attributes.empty())
            attributes = signPackage(packagePath(), version);
        // The address contains the port, which is 0 until start() has run, so items must be made
        // after the server is up.
        return {version, display, "https://127.0.0.1:" + std::to_string(m_port) + "/VexTalk-0.2.0.deb", attributes};
    }

    // Starts the server; the port is chosen before the feed is written (its addresses name it).
    void start(const json &routes = json::object())
    {
        FakeServerOptions options{.staticFolder = m_dir.path() / "files", .tlsCertificate = UpdateKeys::shared().certificate,
                                  .tlsKey = UpdateKeys::shared().certificateKey};
        // A scenario file is written only when a test gives routes; otherwise the server has just
        // the static folder to answer from.
        if (!routes.empty())
            options.scenario = m_dir.write("scenario.json", json{{"routes", routes}}.dump());
        m_server = std::make_unique<FakeServer>(options);
        m_port = m_server->port();
    }
    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] FakeServer &server() const { return *m_server; }

    // Needs a started server for the feed address. The running version is 0.1.0, so of the
    // versions used in these tests 0.2.0 and 0.1.5 are newer, and 0.0.9 is older. The test
    // authority is added as trusted, since no system store knows it.
    [[nodiscard]] UpdaterConfiguration configuration() const
    {
        return {.feedURL = m_server->url(u"/appcast.xml"_s).toString(),
                .publicKey = UpdateKeys::shared().publicKey,
                .runningVersion = u"0.1.0"_s,
                .extraAuthorities = QSslCertificate::fromPath(QString::fromStdString(UpdateKeys::shared().authority.string()))};
    }

    // Compares the whole path and counts every match, so 0 proves that the address was never asked
    // for.
    [[nodiscard]] int requestsFor(const std::string &path) const
    {
        int count = 0;
        for (const json &request : m_server->requests())
            count += request["path"] == path;
        return count;
    }
    [[nodiscard]] int downloadRequests() const { return requestsFor("/VexTalk-0.2.0.deb"); }
    // Hidden entries are included so that a leftover partial file is seen whatever its name. The
    // list is also empty when the folder was never created.
    [[nodiscard]] QStringList updatesFolderEntries() const
    {
        return QDir(Paths::updatesFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private:
    // The folder is declared first and so destroyed last, after the server that serves from it.
    // The cache variable points the service's downloads into this folder instead of the user's own
    // cache.
    test_support::TempDir m_dir;
    test_support::ScopedEnv m_cache;

public:
    // Stands between the two private parts because of the order of initialisation: it needs the
    // folder above, and the package below needs it.
    const fs::path marker;
    const std::string package;

private:
    std::unique_ptr<FakeServer> m_server;
    int m_port = 0;
};

// The service under test with the file revealer over the session bus; records whether
// canCheckForUpdates went false.
struct ServiceUnderTest {
    // The connection captures this object, so it must stay where it was built. wentBusy latches:
    // once a change to busy was seen it remains true, which later tells a finished check from one
    // that never began.
    explicit ServiceUnderTest(UpdaterConfiguration configuration) : service(std::move(configuration), revealer)
    {
        QObject::connect(&service, &UpdateService::canCheckForUpdatesChanged, &service, [this] {
            wentBusy = wentBusy || !service.canCheckForUpdates();
        });
    }
    [[nodiscard]] UpdateDialogModel &dialog() { return service.dialogModel(); }
    // Waits until the check has ended, or an update is offered.
    bool settle()
    {
        // Both conditions are needed, because an offer keeps the service busy until it is
        // answered. The wait relies on checkForUpdates() making the service busy before it
        // returns; otherwise it would end at once on the idle state.
        return waitUntil([this] { return service.canCheckForUpdates() || dialog().state() == u"available"; }, kFlowLimit);
    }

    // The order matters: the revealer refers to the opener and the service to the revealer, so the
    // service is destroyed first.
    RecordingUrlOpener opener;
    DBusFileRevealer revealer{opener};
    UpdateService service;
    bool wentBusy = false;
};

bool logged(const LogCapture &capture, LogLevel level, const QString &text)
{
    return capture.contains(kServiceLabel, level, text);
}

TEST(UpdateService, TheNewestOfThreeItemsIsOfferedThenDownloadedVerifiedAndRevealed)
{
    UpdateStage stage;
    stage.start();
    // The newest version stands in the middle, between an older one and one that is newer than the
    // running version but not the newest. Taking the first item, the last item or the first newer
    // one from the end would all fail.
    stage.writeFeed(appcastDocument({stage.item("0.0.9", "0.0.9"), stage.item("0.2.0", "0.2"), stage.item("0.1.5", "0.1.5")}));
    FakeFileManager fileManager;
    ASSERT_TRUE(fileManager.isRegistered());
    LogCapture capture;
    ServiceUnderTest flow(stage.configuration());
    EXPECT_TRUE(flow.service.canCheckForUpdates());

    flow.service.checkForUpdates();
    // Checked without running the event loop, so the service must turn busy within the call
    // itself.
    EXPECT_FALSE(flow.service.canCheckForUpdates());
    ASSERT_TRUE(flow.settle());
    EXPECT_TRUE(logged(capture, LogLevel::Info, u"Loaded appcast with 3 items"_s));
    EXPECT_TRUE(logged(capture, LogLevel::Info, u"Found update: 0.2"_s));
    EXPECT_EQ(flow.dialog().message(), u"VexTalk 0.2 is available. You have 0.1.0."_s);
    EXPECT_FALSE(flow.service.canCheckForUpdates());  // the offer is part of the check
    // An offer alone must not fetch anything; the download waits for the button.
    EXPECT_EQ(stage.downloadRequests(), 0);

    flow.dialog().primaryAction();  // Download
    EXPECT_EQ(flow.dialog().state(), u"downloading"_s);
    ASSERT_TRUE(waitUntil([&] { return flow.service.canCheckForUpdates(); }, kFlowLimit));
    // The service becomes free after a failure too, so the state decides; the dialog's message is
    // printed when it is the wrong one.
    ASSERT_EQ(flow.dialog().state(), u"verified"_s) << flow.dialog().message().toStdString();
    EXPECT_EQ(flow.dialog().message(), u"The update is downloaded and verified."_s);
    EXPECT_EQ(stage.requestsFor("/VexTalk-0.2.0.deb"), 1);

    const QString folder = Paths::updatesFolder();
    const QString path = folder + u"/VexTalk-0.2.0.deb"_s;
    EXPECT_EQ(flow.dialog().packagePath(), path);
    // The finished package is the sole entry, so no partial file was left beside it.
    EXPECT_EQ(stage.updatesFolderEntries(), QStringList{u"VexTalk-0.2.0.deb"_s});
    QFile downloaded(path);
    ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly));
    EXPECT_EQ(downloaded.readAll().toStdString(), stage.package);
    // The mask keeps the read, write and execute bits of owner, user, group and others. The
    // equality therefore also demands that group and others have none: mode 600 for the file and,
    // below, 700 for the folder.
    EXPECT_EQ(QFileInfo(path).permissions() & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                           | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);

    flow.dialog().primaryAction();  // Show in Files
    // The request travels over the session bus, so it arrives some time after the click.
    ASSERT_TRUE(waitUntil([&] { return !fileManager.shown.isEmpty(); }));
    EXPECT_EQ(fileManager.shown, QStringList{QUrl::fromLocalFile(path).toString()});
    EXPECT_FALSE(flow.dialog().isVisible());
    // Nothing was handed to the URL opener: the file manager on the bus took the request by
    // itself.
    EXPECT_TRUE(flow.opener.opened.isEmpty());
    EXPECT_TRUE(flow.wentBusy);
    EXPECT_TRUE(capture.records(kServiceLabel, LogLevel::Warning).isEmpty());
    // The package is a script that would create the marker, so its absence shows that nothing in
    // the flow ran it.
    EXPECT_FALSE(fs::exists(stage.marker));
}

TEST(UpdateService, NoUpdateWhenNothingIsAboveTheRunningVersion)
{
    // Each row holds pairs of version and display text. The second row covers versions of
    // different length: "0.1" must count as equal to the running 0.1.0 and not as an update.
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> rows{
        {"the newest is the running version", {{"0.0.5", "0.0.5"}, {"0.1.0", "0.1"}}},
        {"the running version written shorter", {{"0.1", "0.1"}}},
        {"every item is older", {{"0.0.9", "0.0.9"}, {"0.0.1", "0.0.1"}}},
    };
    for (const auto &[name, versions] : rows) {
        SCOPED_TRACE(name);
        // A new server, folder and feed for each row, so the counts and the folder contents below
        // belong to this row alone.
        UpdateStage stage;
        stage.start();
        std::vector<FeedItem> items;
        for (const auto &[version, display] : versions)
            items.push_back(stage.item(version, display));
        stage.writeFeed(appcastDocument(items));
        LogCapture capture;
        ServiceUnderTest flow(stage.configuration());
        flow.service.checkForUpdates();
        ASSERT_TRUE(flow.settle());
        EXPECT_TRUE(flow.service.canCheckForUpdates());
        // The service is also free before a check starts, so this is what shows that one really
        // took place.
        EXPECT_TRUE(flow.wentBusy);
        EXPECT_TRUE(logged(capture, LogLevel::Info, u"No update available: VexTalk 0.1.0 is the newest version"_s));
        EXPECT_TRUE(capture.records(kServiceLabel, LogLevel::Warning).isEmpty());
        EXPECT_EQ(flow.dialog().state(), u"upToDate"_s);
        EXPECT_EQ(flow.dialog().message(), u"You're up to date."_s);
        EXPECT_EQ(stage.downloadRequests(), 0);
        EXPECT_TRUE(stage.updatesFolderEntries().isEmpty());
    }
}

// A fault of the feed, the server or the configuration, and where the flow must stop.
struct Fault {
    const char *name;
    // Runs after the server has started and the configuration was built, so it can use the port,
    // write files and change single settings.
    std::function<void(UpdateStage &, UpdaterConfiguration &)> arrange;
    QString reason;  // the start of the reason after "Update aborted: "
    // Handed to the server at its start, before arrange runs. A file named in a route is written
    // by arrange, still ahead of the first request.
    json routes = json::object();
    bool download = false;  // the fault shows in the download: "Download" is pressed
};

// Changes one bit of the middle byte and keeps the length, so a length check cannot notice it. The
// text must not be empty.
std::string withByteChanged(std::string text)
{
    text[text.size() / 2] = char(text[text.size() / 2] ^ 0x20);
    return text;
}

// Every row runs the same flow and must end alike: one error in the log, the same reason in the
// dialog, an empty updates folder and a service ready for another check. Rows without the download
// flag have to fail before anything is offered; the others are offered first and fail after
// Download is pressed.
TEST(UpdateService, EveryFaultAbortsTheUpdateAndKeepsNothing)
{
    // A feed that is valid in every respect, so that in the rows using it the fault lies solely in
    // what they change besides.
    const auto goodFeed = [](UpdateStage &stage, UpdaterConfiguration &) {
        stage.writeFeed(appcastDocument({stage.item("0.2.0", "0.2")}));
    };
    // Puts the given answer under the package's address, so that the route replies in place of the
    // intact file in the static folder.
    const auto packageRoute = [](const json &response) { return json{{"GET /VexTalk-0.2.0.deb", {response}}}; };
    const std::vector<Fault> faults{
        {"one byte of the signature flipped",
         [](UpdateStage &stage, UpdaterConfiguration &) {
             // Signs the right file for the right version and then damages the signature, leaving
             // everything else about the item correct.
             const std::string attributes = withFlippedSignatureByte(signPackage(stage.packagePath(), "0.2.0"));
             stage.writeFeed(appcastDocument({stage.item("0.2.0", "0.2", attributes)}));
         },
         u"the update's signature is not valid"_s},
        {"a signature made for 0.0.1 on an item claiming 9.0.0",
         [](UpdateStage &stage, UpdaterConfiguration &) {
             // The signature is genuine and fits the file, but not the version that the item
             // claims. The version must be part of what is signed, or an old package could pass as
             // a new one.
             stage.writeFeed(appcastDocument({stage.item("9.0.0", "9.0", signPackage(stage.packagePath(), "0.0.1"))}));
         },
         u"the update's signature is not valid"_s},
        {"fewer bytes than signed",
         [&](UpdateStage &stage, UpdaterConfiguration &config) {
             goodFeed(stage, config);
             // The signature still covers the full package, so the served copy ends 7 bytes before
             // the signed length.
             stage.write("short.deb", stage.package.substr(0, stage.package.size() - 7));
         },
         u"the download is shorter than its signed length"_s, packageRoute({{"body_file", "short.deb"}}), true},
        {"fewer bytes than the head announces",
         [&](UpdateStage &stage, UpdaterConfiguration &config) {
             goodFeed(stage, config);
             // The body is the same short one, but the head now promises 4096 bytes. The expected
             // reason is only the start "the download", so the row does not fix how the broken
             // transfer is worded.
             stage.write("short.deb", stage.package.substr(0, stage.package.size() - 7));
         },
         u"the download"_s, packageRoute({{"body_file", "short.deb"}, {"content_length", 4096}}), true},
        {"more bytes than signed",
         [&](UpdateStage &stage, UpdaterConfiguration &config) {
             goodFeed(stage, config);
             // The genuine package comes first and is followed by 100000 extra bytes, so only the
             // length tells the two apart at the start.
             stage.write("long.deb", stage.package + std::string(100000, '#'));
         },
         u"the download is longer than its signed length"_s, packageRoute({{"body_file", "long.deb"}}), true},
        {"the signed length with one byte changed",
         [&](UpdateStage &stage, UpdaterConfiguration &config) {
             goodFeed(stage, config);
             // The length matches the signed one, which leaves the hash as the check that has to
             // catch the change.
             stage.write("changed.deb", withByteChanged(stage.package));
         },
         u"the download's SHA-256 does not match its signed value"_s, packageRoute({{"body_file", "changed.deb"}}), true},
        {"an https package address that redirects to http", goodFeed,
         u"the download could not be completed: The server redirected to an address that is not https"_s,
         packageRoute({{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:9/VexTalk-0.2.0.deb"}}}}), true},
        {"an http package address",
         [](UpdateStage &stage, UpdaterConfiguration &) {
             // The item is properly signed and only its address is altered, so it is still
             // offered. The address is refused when the download is asked for, hence the download
             // flag on this row.
             FeedItem item = stage.item("0.2.0", "0.2");
             item.url = "http://127.0.0.1:" + std::to_string(stage.port()) + "/VexTalk-0.2.0.deb";
             stage.writeFeed(appcastDocument({item}));
         },
         u"the download address is not an https address"_s, json::object(), true},
        {"a feed that is not well-formed XML",
         [](UpdateStage &stage, UpdaterConfiguration &) { stage.writeFeed(R"(<rss version="2.0"><channel><item></channel></rss>)"); },
         u"the update feed is not well-formed XML"_s},
        {"a feed with a DOCTYPE and an entity",
         [](UpdateStage &stage, UpdaterConfiguration &) {
             // The document is well-formed, so it is the declaration itself that must be refused,
             // before the entity can supply a title.
             stage.writeFeed(R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY v "9.0.0">]><rss version="2.0"><channel><title>&v;</title></channel></rss>)");
         },
         u"the update feed has a document type declaration"_s},
        {"a feed answered with HTTP 404",
         [](UpdateStage &stage, UpdaterConfiguration &config) { config.feedURL = stage.server().url(u"/missing.xml"_s).toString(); },
         u"the update feed answered with HTTP status 404"_s},
        {"a feed over 1 MiB",
         [](UpdateStage &stage, UpdaterConfiguration &) {
             // The limit is 1048576 bytes. A comment with 1100000 letters exceeds it while the
             // feed stays well-formed with a valid item, so size is the one thing wrong.
             std::string document = appcastDocument({stage.item("0.2.0", "0.2")});
             document.insert(document.find("<rss"), "<!--" + std::string(1100000, 'x') + " -->\n");
             stage.writeFeed(document);
         },
         u"the update feed could not be loaded: The answer is larger than 1048576 bytes."_s},
        {"an http feed address",
         [](UpdateStage &stage, UpdaterConfiguration &config) {
             // Points at the port of the running server, so a request made in spite of the scheme
             // would be seen in the check at the end of the loop.
             config.feedURL = u"http://127.0.0.1:%1/appcast.xml"_s.arg(stage.port());
         },
         u"the update feed address is not an https address"_s},
        {"a certificate from an authority that is not trusted",
         [&](UpdateStage &stage, UpdaterConfiguration &config) {
             goodFeed(stage, config);
             // Without the test authority the server's certificate has no trusted issuer. The
             // expected reason stops after the colon, as the rest is the detail of the failed
             // connection.
             config.extraAuthorities.clear();
         },
         u"the update feed could not be loaded: "_s},
        {"no public key",
         [&](UpdateStage &stage, UpdaterConfiguration &config) {
             goodFeed(stage, config);
             config.publicKey.clear();
         },
         u"updates are not configured in this build"_s},
    };
    for (const Fault &fault : faults) {
        SCOPED_TRACE(fault.name);
        UpdateStage stage;
        stage.start(fault.routes);
        UpdaterConfiguration configuration = stage.configuration();
        // Has to come after the configuration is made, because some rows alter it, and before the
        // service is built from it.
        fault.arrange(stage, configuration);
        LogCapture capture;
        ServiceUnderTest flow(configuration);
        flow.service.checkForUpdates();
        ASSERT_TRUE(flow.settle());
        if (fault.download) {
            // Must stop here on another state: the primary button means something different in
            // each one, so pressing it would test the wrong action.
            ASSERT_EQ(flow.dialog().state(), u"available"_s);
            flow.dialog().primaryAction();
            ASSERT_TRUE(waitUntil([&] { return flow.service.canCheckForUpdates(); }, kFlowLimit));
        } else {
            EXPECT_FALSE(logged(capture, LogLevel::Info, u"Found update: "_s));
            EXPECT_EQ(stage.downloadRequests(), 0);
        }
        EXPECT_TRUE(flow.service.canCheckForUpdates());
        EXPECT_TRUE(flow.wentBusy);
        const QList<LogRecord> errors = capture.records(kServiceLabel, LogLevel::Error);
        // Exactly one error for each abort, so a fault is not reported twice on its way out. The
        // assertion also guards the indexing below.
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].text.startsWith(u"Update aborted: "_s + fault.reason)) << errors[0].text.toStdString();
        EXPECT_EQ(flow.dialog().state(), u"failed"_s);
        // The 16 characters removed are "Update aborted: ", so the dialog must show the very
        // reason that was logged, with its own prefix.
        EXPECT_EQ(flow.dialog().message(), u"Update failed: "_s + errors[0].text.mid(16));
        EXPECT_TRUE(stage.updatesFolderEntries().isEmpty()) << stage.updatesFolderEntries().join(u' ').toStdString();
        EXPECT_FALSE(fs::exists(stage.marker));
        const QString reason = fault.reason;
        // These two kinds of fault can be known from the configuration alone, so the service must
        // give up without sending a single request.
        if (reason.startsWith(u"the update feed address"_s) || reason.startsWith(u"updates are not configured"_s)) {
            EXPECT_TRUE(stage.server().requests().empty());
        }
    }
}

TEST(UpdateService, EachCheckAskedForLogsItsLineAndACallDuringACheckStartsNoOther)
{
    UpdateStage stage;
    // The feed's head is held back for half a second, which keeps the first check open while the
    // second call is made. The answer is an empty feed, so each check ends by itself without an
    // offer.
    stage.start({{"GET /appcast.xml", {{{"head_delay", 0.5}, {"lines", {appcastDocument({})}}}}}});
    LogCapture capture;
    ServiceUnderTest flow(stage.configuration());
    flow.service.checkForUpdates();
    flow.service.checkForUpdates();  // during the first
    ASSERT_TRUE(flow.settle());
    flow.service.checkForUpdates();
    // Waits for the second request as well as for the idle state, so that the counts below are
    // taken after the last check has finished.
    ASSERT_TRUE(waitUntil([&] { return stage.requestsFor("/appcast.xml") == 2 && flow.service.canCheckForUpdates(); }, kFlowLimit));
    int lines = 0;
    for (const LogRecord &record : capture.records(kServiceLabel, LogLevel::Info))
        lines += record.text == u"Checking for updates..."_s;
    // Three calls give three lines, but the one made during a running check sends nothing, so
    // there are two requests.
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(stage.requestsFor("/appcast.xml"), 2);
    EXPECT_TRUE(logged(capture, LogLevel::Info, u"Loaded appcast with 0 items"_s));
}

TEST(UpdateService, ABackgroundCheckShowsTheDialogOnlyWhenItFindsAnUpdate)
{
    UpdateStage stage;
    stage.start();
    stage.writeFeed(appcastDocument({stage.item("0.1.0", "0.1")}));
    LogCapture capture;
    {
        ServiceUnderTest flow(stage.configuration());
        // Latches every moment of visibility, so a dialog that opens briefly and closes again
        // would also fail the test.
        bool shown = false;
        QObject::connect(&flow.dialog(), &UpdateDialogModel::visibleChanged, [&] { shown = shown || flow.dialog().isVisible(); });
        flow.service.checkForUpdatesInBackground();
        ASSERT_TRUE(flow.settle());
        EXPECT_TRUE(logged(capture, LogLevel::Info, u"Checking for updates in background..."_s));
        EXPECT_TRUE(logged(capture, LogLevel::Info, u"No update available: VexTalk 0.1.0 is the newest version"_s));
        EXPECT_FALSE(shown);
        // In a quiet check the window is not even created, which is a stronger demand than a
        // hidden one.
        EXPECT_FALSE(flow.service.dialogWindow());
    }
    // Replaces the feed in the same folder; the server keeps running. The first service is already
    // destroyed, so the next check starts from a new one.
    stage.writeFeed(appcastDocument({stage.item("0.2.0", "0.2")}));
    ServiceUnderTest flow(stage.configuration());
    flow.service.checkForUpdatesInBackground();
    ASSERT_TRUE(flow.settle());
    EXPECT_TRUE(flow.dialog().isVisible());
    EXPECT_EQ(flow.dialog().state(), u"available"_s);
    ASSERT_TRUE(flow.service.dialogWindow());
}

// The dialog's QML over a model, as the app shows it.
struct DialogUnderTest {
    explicit DialogUnderTest(UpdateDialogModel &model)
    {
        addVexTalkImportPath(engine);
        QStringList errors;
        window = PreviewRenderer::create(engine, QUrl(u"qrc:/qt/qml/VexTalk/Views/UpdateDialog.qml"_s),
                                         {{u"model"_s, QVariant::fromValue(&model)}}, QSize(460, 240), &errors);
        // A constructor cannot use the fatal assertions, so it only records the failure with the
        // QML errors. Callers must assert the window themselves before using it.
        EXPECT_TRUE(window) << errors.join(u'\n').toStdString();
    }
    [[nodiscard]] QQuickItem *item(const char *name) const
    {
        return findNamed(window->contentItem(), QString::fromLatin1(name));
    }
    // Gives an empty text for a missing as well as a hidden button, so a row without a second
    // button can simply expect an empty string.
    [[nodiscard]] QString buttonText(const char *name) const
    {
        QQuickItem *button = item(name);
        return button && button->isVisible() ? button->property("text").toString() : QString();
    }
    void click(const char *name) const { clickItem(*window, item(name)); }

    // Declared before the window so that it is destroyed after it: the window's QML objects need a
    // living engine.
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
};

// Sets the model directly to each state, without service or network, and compares what the
// rendered window shows.
TEST(UpdateDialog, EachStateShowsItsTextAndButtons)
{
    struct Row {
        QString state;
        QString message;
        QString primary;
        QString secondary;
        bool progress;
    };
    const Row rows[] = {
        {u"checking"_s, u"Checking for updates…"_s, u"Cancel"_s, {}, true},
        {u"available"_s, u"VexTalk 0.2 is available. You have 0.1.0."_s, u"Download"_s, u"Later"_s, false},
        {u"downloading"_s, u"Downloading VexTalk 0.2…"_s, u"Cancel"_s, {}, true},
        {u"verified"_s, u"The update is downloaded and verified."_s, u"Show in Files"_s, u"Close"_s, false},
        {u"upToDate"_s, u"You're up to date."_s, u"OK"_s, {}, false},
        {u"failed"_s, u"Update failed: the update's signature is not valid"_s, u"OK"_s, {}, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.state.toStdString());
        UpdateDialogModel model;
        // All rows get the same values, and the state decides which of them appear in the text.
        model.presentPreview(row.state, {{u"displayVersion"_s, u"0.2"_s}, {u"runningVersion"_s, u"0.1.0"_s},
                                         {u"received"_s, 1500000}, {u"total"_s, 3000000},
                                         {u"reason"_s, u"the update's signature is not valid"_s}});
        DialogUnderTest dialog(model);
        ASSERT_TRUE(dialog.window);
        EXPECT_TRUE(PreviewRenderer::visibleTexts(*dialog.window).contains(row.message));
        EXPECT_EQ(dialog.buttonText("updatePrimaryButton"), row.primary);
        EXPECT_EQ(dialog.buttonText("updateSecondaryButton"), row.secondary);
        // The bar must exist in every state and is merely hidden in some; a null item would
        // otherwise be used on the next line.
        ASSERT_TRUE(dialog.item("updateProgressBar"));
        EXPECT_EQ(dialog.item("updateProgressBar")->isVisible(), row.progress);
        if (row.state == u"downloading") {
            // 1500000 of 3000000 bytes: the sizes are given in decimal megabytes, and a zero after
            // the point is dropped.
            EXPECT_TRUE(PreviewRenderer::visibleTexts(*dialog.window).contains(u"1.5 MB of 3 MB"_s));
        }
    }
}

// Clicks the real button over the service's own model, so it covers the path from the QML to the
// end of the check. Declining must free the service at once, without a wait and without a request
// for the package.
TEST(UpdateDialog, LaterDeclinesTheOfferAndEndsTheCheck)
{
    UpdateStage stage;
    stage.start();
    stage.writeFeed(appcastDocument({stage.item("0.2.0", "0.2")}));
    ServiceUnderTest flow(stage.configuration());
    flow.service.checkForUpdates();
    ASSERT_TRUE(flow.settle());
    DialogUnderTest dialog(flow.dialog());
    ASSERT_TRUE(dialog.window);
    EXPECT_EQ(dialog.buttonText("updateSecondaryButton"), u"Later"_s);
    dialog.click("updateSecondaryButton");
    EXPECT_FALSE(flow.dialog().isVisible());
    EXPECT_TRUE(flow.service.canCheckForUpdates());
    EXPECT_EQ(stage.downloadRequests(), 0);
}

TEST(UpdateDialog, CancelDuringADownloadDeletesThePartialFile)
{
    UpdateStage stage;
    // The package arrives a line every 0.3 s.
    std::vector<std::string> lines(40, std::string(2000, 'x'));
    std::string slowPackage;
    // Rebuilds the bytes that the server will send, each line with its line break: 40 times 2001,
    // or 80040 bytes. The signature made from this copy then fits the download, so cancelling is
    // the sole reason for it to end.
    for (const std::string &line : lines)
        slowPackage += line + "\n";
    const fs::path slow = stage.write("slow.deb", slowPackage);
    stage.start({{"GET /VexTalk-0.2.0.deb", {{{"lines", lines}, {"line_delay", 0.3}}}}});
    stage.writeFeed(appcastDocument({stage.item("0.2.0", "0.2", signPackage(slow, "0.2.0"))}));
    LogCapture capture;
    ServiceUnderTest flow(stage.configuration());
    flow.service.checkForUpdates();
    ASSERT_TRUE(flow.settle());
    DialogUnderTest dialog(flow.dialog());
    ASSERT_TRUE(dialog.window);
    dialog.click("updatePrimaryButton");  // Download
    // Progress above zero means that data has arrived, so the cancellation hits a started download
    // and not one still waiting for its answer.
    ASSERT_TRUE(waitUntil([&] { return flow.dialog().progress() > 0; }, kFlowLimit));
    EXPECT_EQ(stage.updatesFolderEntries().size(), 1);  // the partial file
    EXPECT_EQ(dialog.buttonText("updatePrimaryButton"), u"Cancel"_s);
    dialog.click("updatePrimaryButton");
    // The download is wound down after the click, so the service becoming free is the sign that
    // the folder can be examined.
    ASSERT_TRUE(waitUntil([&] { return flow.service.canCheckForUpdates(); }, kFlowLimit));
    EXPECT_FALSE(flow.dialog().isVisible());
    EXPECT_TRUE(stage.updatesFolderEntries().isEmpty());
    // Cancelling is logged like any other abort, but the dialog just closes and shows no failure.
    EXPECT_TRUE(logged(capture, LogLevel::Error, u"Update aborted: the download was cancelled"_s));
    EXPECT_FALSE(fs::exists(stage.marker));
}

} // namespace
