// The per-folder manifest on real folders: its file form, loading forgivingly, saving safely,
// recording, pruning and hashing.
#include "Models/IndexingManifest.h"
#include "Utilities/Clock.h"

#include <QRegularExpression>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <test_support/run_command.h>
#include <test_support/temp_dir.h>

#include <filesystem>

namespace {

// The .123 makes the loss of milliseconds visible: after a save and a load the time is
// 14:05:09.000.
const QDateTime kStart = QDateTime::fromString(QStringLiteral("2025-03-01T14:05:09.123Z"), Qt::ISODateWithMs);

QString qpath(const std::filesystem::path &path)
{
    return QString::fromStdString(path.string());
}

// Reads the raw bytes from disk, so tests can tell what was written without relying on load.
std::string manifestText(const test_support::TempDir &dir)
{
    return test_support::read_file(dir.path() / ".vexdig.manifest.json");
}

// Both times must equal the current clock, so the caller needs a ManualClock that has not moved
// since the manifest was made.
void expectFresh(const IndexingManifest &manifest)
{
    EXPECT_EQ(manifest.version, 1);
    EXPECT_EQ(manifest.createdAt, Clock::now());
    EXPECT_EQ(manifest.updatedAt, Clock::now());
    EXPECT_TRUE(manifest.files.isEmpty());
}

TEST(IndexingManifest, AFolderWithoutAManifestLoadsFresh)
{
    ManualClock clock(kStart);
    test_support::TempDir dir;
    expectFresh(IndexingManifest::load(qpath(dir.path())));
    // A folder that does not exist is treated like one without a manifest, with no error.
    expectFresh(IndexingManifest::load(qpath(dir.path() / "missing")));
    // Loading only reads; it must not leave a file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".vexdig.manifest.json"));
}

TEST(IndexingManifest, SavedAndLoadedGivesTheSameManifestToTheSecond)
{
    ManualClock clock(kStart);
    test_support::TempDir dir;
    const auto image = dir.write("scan.png", "png");
    const auto pdf = dir.write("sub/report.pdf", "pdf");
    IndexingManifest manifest = IndexingManifest::load(qpath(dir.path()));
    // The half second gives the later times a fraction of .623, which differs from that of kStart.
    clock.advance(std::chrono::milliseconds(61'500));
    manifest.recordProcessed(qpath(pdf), QString(64, u'a'), qpath(pdf) + QStringLiteral(".txt"));
    manifest.recordProcessed(qpath(image), QString(64, u'b'), std::nullopt);
    clock.advance(std::chrono::seconds(3));
    // A trailing slash on the folder must lead to the same file that load finds without it.
    manifest.save(qpath(dir.path()) + u'/');
    // Saving stamps updatedAt on the object itself, with its milliseconds: 61.5 s plus 3 s after
    // the start.
    EXPECT_EQ(manifest.updatedAt, kStart.addMSecs(64'500));

    const IndexingManifest back = IndexingManifest::load(qpath(dir.path()));
    EXPECT_EQ(back.version, 1);
    // The file holds whole seconds, cut and not rounded: 09.123 becomes 09, and below 13.623
    // becomes 13 although rounding would give 14.
    EXPECT_EQ(back.createdAt, kStart.addMSecs(-123));
    EXPECT_EQ(back.updatedAt, kStart.addMSecs(64'500 - 623));
    ASSERT_EQ(back.files.keys(), manifest.files.keys());
    for (const QString &key : manifest.files.keys()) {
        const IndexingManifest::FileEntry &a = manifest.files[key];
        const IndexingManifest::FileEntry &b = back.files[key];
        EXPECT_EQ(b.filePath, a.filePath);
        EXPECT_EQ(b.contentHash, a.contentHash);
        EXPECT_EQ(b.extractedTextPath, a.extractedTextPath);
        // Times are compared by whole seconds, since the manifest in memory still has the
        // fractions that the file dropped. lastModified comes from the real files here, not from
        // the manual clock.
        EXPECT_EQ(b.indexedAt.toSecsSinceEpoch(), a.indexedAt.toSecsSinceEpoch());
        EXPECT_EQ(b.lastModified.toSecsSinceEpoch(), a.lastModified.toSecsSinceEpoch());
    }
    // An entry without extracted text must come back as absent, not as an empty path.
    EXPECT_FALSE(back.files[qpath(image)].extractedTextPath);
}

TEST(IndexingManifest, TheFileIsPrettySortedJsonWithWholeSecondDates)
{
    ManualClock clock(kStart);
    test_support::TempDir dir;
    IndexingManifest manifest = IndexingManifest::load(qpath(dir.path()));
    // Recorded out of order; the file sorts them.
    manifest.recordProcessed(QStringLiteral("/w/z.png"), QString(64, u'1'), std::nullopt);
    // Neither path is meant to exist, so lastModified falls back to the recording time and the
    // expected text can be fixed.
    manifest.recordProcessed(QStringLiteral("/w/a.pdf"), QString(64, u'2'), QStringLiteral("/w/a.pdf.txt"));
    manifest.save(qpath(dir.path()));
    const std::string h1(64, '1');
    const std::string h2(64, '2');
    // Keys are sorted at each level, slashes are not escaped and there is no newline at the end.
    // An entry without extracted text leaves the key out, as /w/z.png shows.
    EXPECT_EQ(manifestText(dir), "{\n"
                                 "  \"createdAt\": \"2025-03-01T14:05:09Z\",\n"
                                 "  \"files\": {\n"
                                 "    \"/w/a.pdf\": {\n"
                                 "      \"contentHash\": \"" + h2 + "\",\n"
                                 "      \"extractedTextPath\": \"/w/a.pdf.txt\",\n"
                                 "      \"filePath\": \"/w/a.pdf\",\n"
                                 "      \"indexedAt\": \"2025-03-01T14:05:09Z\",\n"
                                 "      \"lastModified\": \"2025-03-01T14:05:09Z\"\n"
                                 "    },\n"
                                 "    \"/w/z.png\": {\n"
                                 "      \"contentHash\": \"" + h1 + "\",\n"
                                 "      \"filePath\": \"/w/z.png\",\n"
                                 "      \"indexedAt\": \"2025-03-01T14:05:09Z\",\n"
                                 "      \"lastModified\": \"2025-03-01T14:05:09Z\"\n"
                                 "    }\n"
                                 "  },\n"
                                 "  \"updatedAt\": \"2025-03-01T14:05:09Z\",\n"
                                 "  \"version\": 1\n"
                                 "}");
    // load refuses fractions and offsets, as the next test shows, so a writer that used them would
    // produce manifests that load as empty.
    const QRegularExpression date(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)"));
    const Json json = parseJson(QByteArray::fromStdString(manifestText(dir)));
    for (const char *key : {"createdAt", "updatedAt"})
        EXPECT_TRUE(date.match(decodeString(json[key])).hasMatch()) << key;
}

TEST(IndexingManifest, ABrokenFileLoadsFreshAndStaysUntilTheNextSave)
{
    // A valid entry; the cases below either use it whole or damage one part of it.
    const std::string entry = R"("/w/a.png": {"contentHash": "h", "filePath": "/w/a.png", )"
                              R"("indexedAt": "2025-03-01T14:05:09Z", "lastModified": "2025-03-01T14:05:09Z"})";
    // Wraps the given entries in an otherwise valid manifest, so that a case fails for the one
    // thing it changes. createdAt is passed with its quotes, which lets a case put a bare number
    // there.
    const auto whole = [&](const std::string &files, const std::string &createdAt = "\"2025-03-01T14:05:09Z\"") {
        return R"({"createdAt": )" + createdAt + R"(, "updatedAt": "2025-03-01T14:05:09Z", "version": 1, "files": {)" +
               files + "}}";
    };
    // One bad value discards the whole manifest, not just its entry. Dates must have the exact
    // form written by save: 15:05:09+01:00 is the same instant as 14:05:09Z and is still refused.
    // A version of 1.5 is not cut to 1, a required hash may be neither missing nor null, and text
    // after the closing brace spoils the file.
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"not JSON", "{\"createdAt\": "},
        {"an array", "[]"},
        {"a date as a number", whole(entry, "1740837909")},
        {"a date with fractions", whole(entry, "\"2025-03-01T14:05:09.123Z\"")},
        {"a date with an offset", whole(entry, "\"2025-03-01T15:05:09+01:00\"")},
        {"a date without a zone", whole(entry, "\"2025-03-01T14:05:09\"")},
        {"no files", R"({"createdAt": "2025-03-01T14:05:09Z", "updatedAt": "2025-03-01T14:05:09Z", "version": 1})"},
        {"files as a list", R"({"createdAt": "2025-03-01T14:05:09Z", "updatedAt": "2025-03-01T14:05:09Z", "version": 1, "files": []})"},
        {"version as text", R"({"createdAt": "2025-03-01T14:05:09Z", "updatedAt": "2025-03-01T14:05:09Z", "version": "1", "files": {}})"},
        {"version as a fraction", R"({"createdAt": "2025-03-01T14:05:09Z", "updatedAt": "2025-03-01T14:05:09Z", "version": 1.5, "files": {}})"},
        {"an entry without its hash", whole(R"("/w/a.png": {"filePath": "/w/a.png", "indexedAt": "2025-03-01T14:05:09Z", "lastModified": "2025-03-01T14:05:09Z"})")},
        {"an entry with a null hash", whole(R"("/w/a.png": {"contentHash": null, "filePath": "/w/a.png", "indexedAt": "2025-03-01T14:05:09Z", "lastModified": "2025-03-01T14:05:09Z"})")},
        {"an entry as text", whole(R"("/w/a.png": "h")")},
        {"a sidecar as a number", whole(R"("/w/a.png": {"contentHash": "h", "extractedTextPath": 3, "filePath": "/w/a.png", "indexedAt": "2025-03-01T14:05:09Z", "lastModified": "2025-03-01T14:05:09Z"})")},
        {"not UTF-8", whole(std::string("\"/w/\xff.png\": ") + entry.substr(entry.find('{')))},
        {"text after the object", whole(entry) + " {}"},
        {"too deep", std::string(300, '[') + std::string(300, ']')},
    };
    ManualClock clock(kStart);
    for (const auto &c : cases) {
        // Each case gets a new folder, so no earlier manifest can influence it.
        test_support::TempDir dir;
        dir.write(".vexdig.manifest.json", c.text);
        expectFresh(IndexingManifest::load(qpath(dir.path())));
        // Loading must leave the broken bytes as they are, so nothing is lost until a save.
        EXPECT_EQ(manifestText(dir), c.text) << c.what;
    }

    // The same file made right loads, with unknown keys skipped and a null sidecar as none.
    test_support::TempDir dir;
    // The replace call swaps the opening brace for one followed by an unknown key, giving
    // {"other": {"x": 1}, "createdAt": ... at the top level. The entry has an unknown key of its
    // own.
    dir.write(".vexdig.manifest.json",
              whole(R"("/w/a.png": {"contentHash": "h", "extractedTextPath": null, "extra": [1], "filePath": "/w/a.png", )"
                    R"("indexedAt": "2025-03-01T14:05:09Z", "lastModified": "2025-03-01T14:05:09Z"})")
                  .replace(0, 1, "{\"other\": {\"x\": 1}, "));
    const IndexingManifest loaded = IndexingManifest::load(qpath(dir.path()));
    ASSERT_EQ(loaded.files.size(), 1);
    EXPECT_EQ(loaded.files.first().contentHash, QStringLiteral("h"));
    EXPECT_FALSE(loaded.files.first().extractedTextPath);
    EXPECT_EQ(loaded.createdAt, kStart.addMSecs(-123));

    // A broken file is replaced by the next save.
    test_support::TempDir broken;
    broken.write(".vexdig.manifest.json", "not json");
    IndexingManifest fresh = IndexingManifest::load(qpath(broken.path()));
    fresh.save(qpath(broken.path()));
    // A createdAt without its milliseconds shows that the value was read from the new file; a
    // fresh manifest would have the clock's full time.
    EXPECT_EQ(IndexingManifest::load(qpath(broken.path())).createdAt, kStart.addMSecs(-123));
    EXPECT_NE(manifestText(broken), "not json");
}

TEST(IndexingManifest, RecordingKeepsOneEntryPerPathTheLaterOne)
{
    ManualClock clock(kStart);
    test_support::TempDir dir;
    const auto source = dir.write("a.png", "x");
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    // The file clock may count from another epoch than Unix time, so the target is expressed as an
    // age: the file clock's now minus the seconds passed since 1,700,000,000. This uses the real
    // system time, which the manual clock does not change.
    std::filesystem::last_write_time(source, std::filesystem::file_time_type::clock::now() -
                                                 std::chrono::seconds(QDateTime::currentSecsSinceEpoch() - 1'700'000'000));
    IndexingManifest manifest = IndexingManifest::fresh();
    manifest.recordProcessed(qpath(source), QStringLiteral("first"), QStringLiteral("/s/1"));
    clock.advance(std::chrono::seconds(5));
    // The second recording replaces the entry as a whole: its missing text path clears "/s/1" and
    // does not leave it in place.
    manifest.recordProcessed(qpath(source), QStringLiteral("second"), std::nullopt);
    manifest.recordProcessed(QStringLiteral("/no/such/file.png"), QStringLiteral("third"), std::nullopt);
    ASSERT_EQ(manifest.files.size(), 2);
    const IndexingManifest::FileEntry &entry = manifest.files[qpath(source)];
    EXPECT_EQ(entry.filePath, qpath(source));
    EXPECT_EQ(entry.contentHash, QStringLiteral("second"));
    EXPECT_FALSE(entry.extractedTextPath);
    EXPECT_EQ(entry.indexedAt, Clock::now());
    // The age above was computed in whole seconds, so the result can be off by a fraction of one.
    EXPECT_LE(std::abs(entry.lastModified.secsTo(modified)), 1);
    // Without attributes the recording time stands in.
    EXPECT_EQ(manifest.files[QStringLiteral("/no/such/file.png")].lastModified, Clock::now());
    // Recording does not touch updatedAt, although the clock has moved five seconds; the stamp
    // belongs to save.
    EXPECT_EQ(manifest.updatedAt, kStart);
}

TEST(IndexingManifest, PruningDropsAndReturnsTheEntriesOfGoneFiles)
{
    test_support::TempDir dir;
    IndexingManifest manifest = IndexingManifest::fresh();
    for (const char *name : {"a.png", "b.pdf", "c.docx"})
        manifest.recordProcessed(qpath(dir.write(name, name)), QStringLiteral("h"), std::nullopt);
    // Pruning asks whether something exists at the path, not whether it is a regular file, so the
    // folder's entry stays.
    const auto folder = dir.mkdir("folder.png");
    manifest.recordProcessed(qpath(folder), QStringLiteral("h"), std::nullopt);
    // The link itself exists but its target does not. Pruning follows links, so this counts as
    // gone.
    std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "dangling.png");
    manifest.recordProcessed(qpath(dir.path() / "dangling.png"), QStringLiteral("h"), std::nullopt);
    // Removed after recording, so the manifest still has an entry for it when pruning starts.
    std::filesystem::remove(dir.path() / "b.pdf");

    const QList<IndexingManifest::FileEntry> removed = manifest.pruneDeletedFiles();
    ASSERT_EQ(removed.size(), 2);
    // The removed entries come back in path order, not in the order they were recorded.
    EXPECT_EQ(removed[0].filePath, qpath(dir.path() / "b.pdf"));
    EXPECT_EQ(removed[1].filePath, qpath(dir.path() / "dangling.png"));
    EXPECT_EQ(manifest.files.keys(),
              (QList<QString>{qpath(dir.path() / "a.png"), qpath(dir.path() / "c.docx"), qpath(folder)}));
    // The first call already took the entries out, so a second one finds nothing.
    EXPECT_TRUE(manifest.pruneDeletedFiles().isEmpty());
}

TEST(IndexingManifest, HashesAreTheSha256OfTheBytes)
{
    test_support::TempDir dir;
    // An empty file has a hash, the well-known SHA-256 of zero bytes in lower-case hex; it is not
    // treated as a failure.
    EXPECT_EQ(IndexingManifest::computeHash(qpath(dir.write("empty", ""))),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    // More than one read block, checked against the sha256sum program.
    std::string big;
    // The growing numbers keep the text from repeating, so a block that was skipped, read twice or
    // swapped would change the hash.
    for (int i = 0; big.size() < 300'000; ++i)
        big += std::to_string(i * 7919) + ' ';
    const auto fixture = dir.write("big.bin", big);
    const test_support::CommandResult sum = test_support::run_command({"sha256sum", fixture.string()});
    ASSERT_EQ(sum.status, 0);
    // The program prints the 64 hex digits first and the file name after them.
    EXPECT_EQ(IndexingManifest::computeHash(qpath(fixture)), QString::fromStdString(sum.out.substr(0, 64)));
    const auto copy = dir.write("copy.bin", big);
    // The name and path do not enter the hash, only the bytes.
    EXPECT_EQ(IndexingManifest::computeHash(qpath(copy)), IndexingManifest::computeHash(qpath(fixture)));
    // Flips the lowest bit of a single byte in the middle; the length stays the same.
    big[123'456] ^= 1;
    const auto changed = dir.write("changed.bin", big);
    EXPECT_NE(IndexingManifest::computeHash(qpath(changed)), IndexingManifest::computeHash(qpath(fixture)));

    const auto unreadable = dir.write("secret", "x");
    std::filesystem::permissions(unreadable, std::filesystem::perms::none);
    // Root can read a file despite its mode bits, so the check for this file is made only when
    // access is really denied.
    const bool canStillRead = ::access(unreadable.c_str(), R_OK) == 0;  // as root
    // Opening a pipe for reading normally waits until a writer appears. There is none here, so
    // computeHash has to turn it down without blocking, or the test would hang.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(IndexingManifest::computeHash(qpath(dir.path() / "pipe")), std::nullopt);
    // Folders and missing paths give no hash instead of the hash of empty content.
    EXPECT_EQ(IndexingManifest::computeHash(qpath(dir.mkdir("folder"))), std::nullopt);
    EXPECT_EQ(IndexingManifest::computeHash(qpath(dir.path() / "missing")), std::nullopt);
    if (!canStillRead) {
        EXPECT_EQ(IndexingManifest::computeHash(qpath(unreadable)), std::nullopt);
    }
}

TEST(IndexingManifest, ASaveReplacesALinkInsteadOfWritingThroughIt)
{
    test_support::TempDir outside;
    const auto victim = outside.write("victim.txt", "keep me");
    test_support::TempDir dir;
    // The link sits where the manifest belongs and leads to a file in another folder.
    std::filesystem::create_symlink(victim, dir.path() / ".vexdig.manifest.json");
    // Reading does follow the link, but "keep me" is not JSON, so the result is empty.
    EXPECT_TRUE(IndexingManifest::load(qpath(dir.path())).files.isEmpty());

    IndexingManifest manifest = IndexingManifest::fresh();
    manifest.recordProcessed(QStringLiteral("/w/a.png"), QStringLiteral("h"), std::nullopt);
    manifest.save(qpath(dir.path()));
    // Opening the manifest path for writing would have overwritten this target through the link.
    EXPECT_EQ(test_support::read_file(victim), "keep me");
    // symlink_status looks at the entry itself. A plain is_regular_file on the path would follow a
    // remaining link and pass wrongly.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.path() / ".vexdig.manifest.json")));
    EXPECT_EQ(IndexingManifest::load(qpath(dir.path())).files.size(), 1);
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(IndexingManifest, AFailedSaveIsSilentAndKeepsTheNewUpdateTime)
{
    ManualClock clock(kStart);
    test_support::TempDir dir;
    IndexingManifest manifest = IndexingManifest::fresh();
    clock.advance(std::chrono::seconds(9));
    // The folder does not exist: save reports nothing to the caller and does not create it.
    manifest.save(qpath(dir.path() / "missing"));
    // updatedAt moves even though nothing was written, so it does not prove that a save reached
    // the disk.
    EXPECT_EQ(manifest.updatedAt, Clock::now());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
    // A folder in the manifest's place is not replaced either.
    dir.mkdir(".vexdig.manifest.json");
    manifest.save(qpath(dir.path()));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / ".vexdig.manifest.json"));
    // A folder under the manifest's name reads like a missing manifest. The clock has not moved
    // since, so the fresh times still match.
    expectFresh(IndexingManifest::load(qpath(dir.path())));
}

} // namespace
