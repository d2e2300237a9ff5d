// Updates in the real program: the background check against a signed feed that the fake
// server serves over TLS, the "Software Update" window answered with Return, the verified
// package revealed through the fake file manager on the desktop's bus; and the build's own
// configuration, which has no key and fetches nothing.
#include "Application/ProgramFixture.h"
#include "EventLoop.h"
#include "Services/UpdateTestSupport.h"
#include "fakes/FakeFileManager.h"

#include <QCryptographicHash>
#include <QFileInfo>

namespace {

using namespace Qt::Literals::StringLiterals;

// Adds a TLS server of static files to the program fixture, and two ways to see what the updater
// did: the program's log from inside and the server's request list from outside. The tests compare
// both, so a log line alone does not pass for a missing download.
class UpdateDesktop : public ProgramFixture {
protected:
    // Waits (60 s at most) until the program's log holds `text`.
    bool waitForLogLine(const QString &text)
    {
        return waitUntil([&] { return programLog().contains(text); }, std::chrono::seconds(60));
    }

    // The requests of the update server's files (the chat window may ask the same server for
    // its models).
    [[nodiscard]] std::vector<std::string> updateRequests() const
    {
        // Paths keep the order of the requests, and repeats are kept too. A comparison with an
        // exact list therefore also fails on a second fetch or on a package asked for before the
        // feed.
        std::vector<std::string> paths;
        for (const nlohmann::json &request : server().requests()) {
            const std::string requested = request["path"];
            if (requested == "/appcast.xml" || requested == "/VexTalk-0.2.0.deb")
                paths.push_back(requested);
        }
        return paths;
    }

    // The fake server over TLS with the static folder "server" of the home.
    void startUpdateServer()
    {
        // The folder has to exist before a test writes its feed and package, since std::ofstream
        // creates no directories.
        QDir().mkpath(path(u"server"_s));
        startServer(nullptr, {.staticFolder = path(u"server"_s).toStdString(),
                              .tlsCertificate = UpdateKeys::shared().certificate,
                              .tlsKey = UpdateKeys::shared().certificateKey});
    }
};

// Hashes with the external tool, so the check does not lean on the program's own hashing. The tool
// prints the hash, blanks and the file name; section 0 at the blank is the hash. A failed run
// gives a fixed text instead, which would be equal for two failed runs, so the caller has to rule
// it out before it compares.
std::string sha256Sum(const QString &file)
{
    QProcess sum;
    sum.start(u"sha256sum"_s, {file});
    if (!sum.waitForFinished(30000) || sum.exitStatus() != QProcess::NormalExit || sum.exitCode() != 0)
        return "<sha256sum failed>";
    return QString::fromUtf8(sum.readAllStandardOutput()).section(u' ', 0, 0).toStdString();
}

TEST_F(UpdateDesktop, TheBackgroundCheckOffersTheUpdateAndReturnDownloadsVerifiesAndRevealsIt)
{
    // The package is built from this path, and the last check of the test expects that no file has
    // appeared there.
    const std::filesystem::path marker = path(u"package-ran"_s).toStdString();
    const std::filesystem::path package = path(u"server/VexTalk-0.2.0.deb"_s).toStdString();
    startUpdateServer();
    {
        // The order is fixed: the server must already run, because its address goes into the feed,
        // and the package must be on disk before it is signed. The temporary stream closes the
        // file at the end of its statement, so signPackage gets the path of a complete file.
        std::ofstream(package) << markerPackage(marker);
        const std::string url = server().url(u"/VexTalk-0.2.0.deb"_s).toString().toStdString();
        std::ofstream(path(u"server/appcast.xml"_s).toStdString())
            << appcastDocument({{"0.2.0", "0.2", url, signPackage(package, "0.2.0")}});
    }
    // The program takes its environment when it is started, so these three have to be set before
    // start().
    setEnvironment(u"VEXTALK_UPDATE_FEED_URL"_s, server().url(u"/appcast.xml"_s).toString());
    setEnvironment(u"VEXTALK_UPDATE_PUBLIC_KEY"_s, QString::fromLatin1(UpdateKeys::shared().publicKey.toBase64()));
    setEnvironment(u"VEXTALK_UPDATE_CA_FILE"_s, QString::fromStdString(UpdateKeys::shared().authority.string()));
    // Registered before the program runs, so that the request to show the file finds this object
    // on the bus.
    FakeFileManager fileManager;
    ASSERT_TRUE(fileManager.isRegistered());
    captureLog(u"info"_s);
    start();

    ASSERT_TRUE(waitForWindow({u"Software Update"_s})) << programLog().toStdString();
    ASSERT_TRUE(ui().waitFor(u"label"_s, u"VexTalk 0.2 is available. You have 0.1.0."_s));
    ASSERT_TRUE(ui().waitFor(u"push button"_s, u"Download"_s));
    // Return goes to the window without a click on a button, so this also shows that Download is
    // what the key triggers.
    ASSERT_TRUE(pressKeys(u"Return"_s));
    ASSERT_TRUE(ui().waitFor(u"label"_s, u"The update is downloaded and verified."_s)) << programLog().toStdString();
    ASSERT_TRUE(pressKeys(u"Return"_s));  // Show in Files
    ASSERT_TRUE(waitUntil([&] { return !fileManager.shown.isEmpty(); }, std::chrono::seconds(30)));

    const QString downloaded = path(u".cache/com.morlenco.vextalk/updates/VexTalk-0.2.0.deb"_s);
    EXPECT_EQ(fileManager.shown, QStringList{QUrl::fromLocalFile(downloaded).toString()});
    // In Qt's permission bits 0x7777 covers owner, user, group and others. A file of mode 0600
    // read by its owner gives 0x6000 for the owner plus 0x0600 for the user, 0x6600 in all; a
    // single group or other bit would break the equality.
    EXPECT_EQ(QFileInfo(downloaded).permissions() & 0x7777,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    const std::string expected = sha256Sum(QString::fromStdString(package.string()));
    // Without this check two failed runs of the tool would pass as equal hashes.
    ASSERT_NE(expected, "<sha256sum failed>");
    EXPECT_EQ(sha256Sum(downloaded), expected);
    const QString log = programLog();
    EXPECT_TRUE(log.contains(u"INFO com.morlenco.vextalk.UpdateService: Loaded appcast with 1 items"_s)) << log.toStdString();
    EXPECT_TRUE(log.contains(u"INFO com.morlenco.vextalk.UpdateService: Found update: 0.2"_s));
    EXPECT_FALSE(log.contains(u"Update aborted"_s));
    EXPECT_EQ(updateRequests(), (std::vector<std::string>{"/appcast.xml", "/VexTalk-0.2.0.deb"}));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(UpdateDesktop, ABadSignatureIsRefusedBeforeAnythingIsOffered)
{
    const std::filesystem::path package = path(u"server/VexTalk-0.2.0.deb"_s).toStdString();
    startUpdateServer();
    {
        std::ofstream(package) << markerPackage(path(u"package-ran"_s).toStdString());
        const std::string url = server().url(u"/VexTalk-0.2.0.deb"_s).toString().toStdString();
        // The feed is built as in the test above except for the one changed byte of the signature,
        // so the refusal can be put down to that byte.
        std::ofstream(path(u"server/appcast.xml"_s).toStdString())
            << appcastDocument({{"0.2.0", "0.2", url, withFlippedSignatureByte(signPackage(package, "0.2.0"))}});
    }
    setEnvironment(u"VEXTALK_UPDATE_FEED_URL"_s, server().url(u"/appcast.xml"_s).toString());
    setEnvironment(u"VEXTALK_UPDATE_PUBLIC_KEY"_s, QString::fromLatin1(UpdateKeys::shared().publicKey.toBase64()));
    setEnvironment(u"VEXTALK_UPDATE_CA_FILE"_s, QString::fromStdString(UpdateKeys::shared().authority.string()));
    captureLog(u"info"_s);
    start();
    // The wait comes first because the checks below are about things that must not have happened;
    // they mean something only once the check has ended.
    ASSERT_TRUE(waitForLogLine(u"ERROR com.morlenco.vextalk.UpdateService: Update aborted: the update's signature is not valid"_s))
        << programLog().toStdString();
    EXPECT_TRUE(programLog().contains(u"Loaded appcast with 1 items"_s));
    EXPECT_FALSE(programLog().contains(u"Found update"_s));
    // Only the feed was fetched, so the refusal came before any download of the package.
    EXPECT_EQ(updateRequests(), std::vector<std::string>{"/appcast.xml"});
    EXPECT_FALSE(QFileInfo::exists(path(u".cache/com.morlenco.vextalk/updates/VexTalk-0.2.0.deb"_s)));
}

TEST_F(UpdateDesktop, TheBuildsOwnConfigurationHasNoKeyAndFetchesNothing)
{
    // No VEXTALK_UPDATE variable is set in this test, so the program runs on its built-in
    // configuration. The server is started so that its request list can show that neither file was
    // asked for.
    startUpdateServer();
    captureLog(u"info"_s);
    start();
    ASSERT_TRUE(waitForLogLine(u"Update aborted: updates are not configured in this build"_s)) << programLog().toStdString();
    const QString log = programLog();
    for (const QString &line : {u"INFO com.morlenco.vextalk.UpdateService: Update service initialized (built-in appcast updater)"_s,
                                u"INFO com.morlenco.vextalk: Update service initialized (release build)"_s,
                                u"INFO com.morlenco.vextalk.UpdateService: Checking for updates in background..."_s,
                                u"ERROR com.morlenco.vextalk.UpdateService: Update aborted: updates are not configured in this build"_s})
        EXPECT_TRUE(log.contains(line)) << line.toStdString();
    EXPECT_TRUE(updateRequests().empty());
}

} // namespace
