// The readers of vexdig's output, the argument vectors, the choice of road for indexing, the
// executable lookup and the hit filters: everything of the runner that needs no child process.
#include "Services/HybridSearchEngine.h"
#include "Services/VexdigParser.h"
#include "Services/VexdigService.h"

#include "Platform/Logger.h"
#include "Services/VexdigTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Phase = VexdigService::IndexProgress::Phase;
using Progress = VexdigService::IndexProgress;
using Lines = VexdigService::ProgressLines;

// Feeds one line to the parser and returns what the handler received; nullopt means the handler
// was not called. The result is read straight after the call, so the handler has to run before
// parseProgressLine returns.
std::optional<Progress> readLine(const QString &line, Lines lines = Lines::index)
{
    std::optional<Progress> report;
    int calls = 0;
    VexdigService::parseProgressLine(
        line, [&](const Progress &p) { report = p, ++calls; }, lines);
    // Without this check a second report for the same line would go unnoticed, since it would
    // overwrite the first.
    EXPECT_LE(calls, 1) << line.toStdString();
    return report;
}

// Expected report of a phase header: both counts stay empty, and the message goes through fromUtf8
// because it holds emoji.
Progress header(Phase phase, const char *message, double fraction)
{
    return {phase, QString::fromUtf8(message), {}, {}, fraction};
}

// Pins the table of the index command. Each row's fraction is a fixed step, not worked out from
// the count: in the order of a run they rise 0.1, 0.15, 0.2, 0.4, 0.45, 0.65, 0.7, 0.85, so a
// progress bar fed with them does not move backwards.
TEST(VexdigProgressReader, LinesOfTheIndexCommand)
{
    struct Case {
        const char *name;
        QString line;
        std::optional<Progress> report;
    };
    // Reports are reworded rather than copied: "Found 12 indexable files in 0.31s" becomes "Found
    // 12 documents" with 12 as the file count, and the duration is dropped. Colour codes must go
    // before matching, or the 7 wrapped in escapes would not be found. A count that does not fit
    // 64 bits gives no report instead of a clamped one. A date suppresses the line only at its
    // start, as in a log record; the one in "(run of 2025-03-01)" does no harm.
    const Case cases[] = {
        {"phase 1", QStringLiteral("Phase 1: File Discovery"),
         header(Phase::fileDiscovery, "📂 Discovering files...", 0.1)},
        {"files found", QStringLiteral("✅ Found 12 indexable files in 0.31s"),
         Progress{Phase::fileDiscovery, QStringLiteral("✅ Found 12 documents"), 12, {}, 0.15}},
        {"phase 2", QStringLiteral("Phase 2: Semantic Chunking"),
         header(Phase::semanticChunking, "🔄 Chunking documents...", 0.2)},
        {"chunks created", QStringLiteral("✅ Created 340 chunks in 1.20s"),
         Progress{Phase::semanticChunking, QStringLiteral("✅ Created 340 chunks"), {}, 340, 0.4}},
        {"phase 3", QStringLiteral("Phase 3: Embedding Generation"),
         header(Phase::embeddingGeneration, "🧠 Generating embeddings...", 0.45)},
        {"embeddings generated", QStringLiteral("✅ Generated 340 embeddings in 2.5s"),
         Progress{Phase::embeddingGeneration, QStringLiteral("✅ Generated 340 embeddings"), {}, 340, 0.65}},
        {"phase 4", QStringLiteral("Phase 4: Vector Storage"),
         header(Phase::vectorStorage, "💾 Building search index...", 0.7)},
        {"chunks inserted", QStringLiteral("✅ Inserted 340 chunks into vector store"),
         Progress{Phase::vectorStorage, QStringLiteral("✅ Inserted 340 chunks into database"), {}, 340, 0.85}},
        {"colour around the count", QStringLiteral("\x1b[32m✅ Found \x1b[1;33m7\x1b[0m indexable files\x1b[0m"),
         Progress{Phase::fileDiscovery, QStringLiteral("✅ Found 7 documents"), 7, {}, 0.15}},
        {"spaces, tabs and a no-break space around", QStringLiteral(" \t\u00a0Phase 4: Vector Storage\t "),
         header(Phase::vectorStorage, "💾 Building search index...", 0.7)},
        {"a header with a count decides as the header", QStringLiteral("Phase 2: Semantic Chunking Created 5 chunks"),
         header(Phase::semanticChunking, "🔄 Chunking documents...", 0.2)},
        // The found-row decides even without digits: the later rows are not tried.
        {"found without digits", QStringLiteral("Found many indexable files, Created 5 chunks"), std::nullopt},
        {"a count beyond 64 bits", QStringLiteral("✅ Created 1234567890123456789012345 chunks"), std::nullopt},
        {"digits of another script", QStringLiteral("✅ Created ٣٤ chunks"), std::nullopt},
        {"empty", QString(), std::nullopt},
        {"blank", QStringLiteral(" \t "), std::nullopt},
        {"a line feed is not trimmed away", QStringLiteral("\n"), std::nullopt},
        {"other text", QStringLiteral("🔄 Inserting 340 chunks..."), std::nullopt},
        {"case matters", QStringLiteral("phase 1: file discovery"), std::nullopt},
        // Log records begin with a time stamp of any year, colours and all.
        {"log record of 2026", QStringLiteral("2026-01-02T03:04:05.123456Z  INFO vexdig: Found 3 indexable files"),
         std::nullopt},
        {"coloured log record",
         QStringLiteral("\x1b[2m2031-12-17T04:37:14.688712Z\x1b[0m \x1b[32m INFO\x1b[0m vexdig: Created 5 chunks"),
         std::nullopt},
        {"a date inside a counter line", QStringLiteral("✅ Created 5 chunks (run of 2025-03-01)"),
         Progress{Phase::semanticChunking, QStringLiteral("✅ Created 5 chunks"), {}, 5, 0.4}},
        // The sync lines are not read on the index road.
        {"sync line on the index road", QStringLiteral("🔄 Syncing database..."), std::nullopt},
    };
    // Optionals are compared whole, so a nullopt row passes only if the handler stayed silent, and
    // a missing report fails a row that expects one.
    for (const Case &c : cases)
        EXPECT_EQ(readLine(c.line), c.report) << c.name;
}

// Pins the extra lines that are read with Lines::sync. File lines all report the same 0.5, because
// the number of files still to come is not in the line, and the closing lines report 0.9.
TEST(VexdigProgressReader, LinesOfTheSync)
{
    struct Case {
        const char *name;
        QString line;
        std::optional<Progress> report;
    };
    // The surrounding blanks are trimmed but the rest of the line becomes the message, path
    // included. "2 file(s) synced" fills neither count. The reply row is a raw string, so its \n
    // is a backslash and a letter and the whole reply is one line; it contains both "Already up to
    // date" and a phase header, yet must not be taken for progress.
    const Case cases[] = {
        {"start", QStringLiteral("\x1b[33m🔄 Syncing database...\x1b[0m"),
         header(Phase::fileDiscovery, "🔄 Syncing database...", 0.1)},
        {"changed file", QStringLiteral("  📝 /p/notes/new.txt"),
         Progress{Phase::embeddingGeneration, QStringLiteral("📝 /p/notes/new.txt"), {}, {}, 0.5}},
        {"deleted file", QStringLiteral("  🗑️  /p/old.txt (deleted)"),
         Progress{Phase::embeddingGeneration, QStringLiteral("🗑️  /p/old.txt (deleted)"), {}, {}, 0.5}},
        {"files synced", QStringLiteral("  ✅ 2 file(s) synced"),
         Progress{Phase::vectorStorage, QStringLiteral("✅ 2 file(s) synced"), {}, {}, 0.9}},
        {"nothing to do", QStringLiteral("  ✅ Already up to date"),
         Progress{Phase::vectorStorage, QStringLiteral("✅ Already up to date"), {}, {}, 0.9}},
        // The table of the index command comes first on this road too.
        {"insert during the sync", QStringLiteral("✅ Inserted 3 chunks into vector store"),
         Progress{Phase::vectorStorage, QStringLiteral("✅ Inserted 3 chunks into database"), {}, 3, 0.85}},
        {"the reply that ends the sync",
         QStringLiteral(R"({"query":"sync","results":[{"content":"Already up to date\nPhase 1: File Discovery"}]})"),
         std::nullopt},
        {"other text", QStringLiteral("  🔨 Rebuilding index..."), std::nullopt},
    };
    // Lines::sync has to be passed here, since readLine defaults to the index road, where a sync
    // line gives no report.
    for (const Case &c : cases)
        EXPECT_EQ(readLine(c.line, Lines::sync), c.report) << c.name;
}

TEST(VexdigProgressReader, NoHandlerNoReport)
{
    // Nothing to observe but that it neither throws nor crashes.
    VexdigService::parseProgressLine(QStringLiteral("Phase 1: File Discovery"), {});
    // Both lines are ones that do give a report in the tables above, so the parser gets as far as
    // having something to hand over. This one needs Lines::sync for that.
    VexdigService::parseProgressLine(QStringLiteral("  ✅ Already up to date"), {}, Lines::sync);
}

// The number is taken from capture group 1 of the first match; whatever prevents that gives
// nullopt, not zero, so a caller can tell "no number" from a count of 0.
TEST(VexdigProgressReader, ExtractNumber)
{
    struct Case {
        QString text;
        QString pattern;
        std::optional<qint64> number;
    };
    // "Found 12 and 13" gives 12, the first match. 9223372036854775807 is the largest qint64 and
    // is still accepted, while one more is refused. With "Found (x)?(\d+)" the digits land in
    // group 2, and group 1 took no part, so the 12 is not used.
    const Case cases[] = {
        {QStringLiteral("Found 12 and 13"), QStringLiteral("(\\d+)"), 12},
        {QStringLiteral("Found 9223372036854775807"), QStringLiteral("Found (\\d+)"), 9223372036854775807LL},
        {QStringLiteral("Found 9223372036854775808"), QStringLiteral("Found (\\d+)"), std::nullopt},
        {QStringLiteral("Found 12"), QStringLiteral("Found \\d+"), std::nullopt},       // no group
        {QStringLiteral("Found 12"), QStringLiteral("Found (x)?(\\d+)"), std::nullopt},  // group 1 unused
        {QStringLiteral("Found 12"), QStringLiteral("Found ((\\d+)"), std::nullopt},    // does not compile
        {QStringLiteral("nothing"), QStringLiteral("Found (\\d+)"), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VexdigService::extractNumber(c.text, c.pattern), c.number) << c.text.toStdString();
}

// Pins which replies are accepted and how a hit is translated. The parser is strict about the keys
// it reads and indifferent to others, and it gives all hits or none: one bad entry turns the whole
// reply into a parseError.
TEST(VexdigParser, Replies)
{
    struct Case {
        const char *name;
        QByteArray reply;
        // Path, line, chunk and score of each hit. An empty list is a successful search without
        // hits and differs from an absent list, which expects an exception.
        std::optional<QList<std::tuple<QString, std::optional<qint64>, QString, double>>> hits;  // none: parseError
    };
    // Start lines count from 0 in the reply and from 1 in the result: 0 becomes 1 and 41 becomes
    // 42. A negative start, or the largest qint64, where adding one would overflow, leaves the
    // line empty but keeps the hit. Number types matter as well: a score of 1 is read as 1.0,
    // whereas a start line of 2.0 or true is refused. White space around the object is allowed,
    // any other text is not. The last row nests 300 arrays to go past the depth limit.
    const Case cases[] = {
        {"two hits with extra keys at both levels",
         R"({"query":"q","timing":{"search_ms":3},"results":[)"
         R"({"path":"/p/a.rs","start_line":0,"end_line":4,"kind":"Function","content":"fn a","score":0.9},)"
         R"({"path":"/p/b.md","start_line":41,"content":"B","score":1,"signature":null}]})"
         "\n",
         QList<std::tuple<QString, std::optional<qint64>, QString, double>>{
             {QStringLiteral("/p/a.rs"), 1, QStringLiteral("fn a"), 0.9},
             {QStringLiteral("/p/b.md"), 42, QStringLiteral("B"), 1.0}}},
        {"negative start line gives no line",
         R"({"query":"q","results":[{"path":"/p/a","start_line":-1,"content":"","score":0.5}]})",
         QList<std::tuple<QString, std::optional<qint64>, QString, double>>{
             {QStringLiteral("/p/a"), std::nullopt, QString(), 0.5}}},
        {"largest start line gives no line",
         R"({"query":"q","results":[{"path":"/p/a","start_line":9223372036854775807,"content":"","score":0.5}]})",
         QList<std::tuple<QString, std::optional<qint64>, QString, double>>{
             {QStringLiteral("/p/a"), std::nullopt, QString(), 0.5}}},
        {"empty results", " {\"query\":\"q\",\"results\":[]}\r\n\t",
         QList<std::tuple<QString, std::optional<qint64>, QString, double>>{}},
        {"text before the object", "⚠️  warning\n{\"query\":\"q\",\"results\":[]}", std::nullopt},
        {"text after the object", "{\"query\":\"q\",\"results\":[]}\nmore", std::nullopt},
        {"no store yet", "❌ No database found!\n   Run vexdig index first\n", std::nullopt},
        {"empty reply", "", std::nullopt},
        {"null score", R"({"query":"q","results":[{"path":"/a","start_line":0,"content":"","score":null}]})",
         std::nullopt},
        {"start line 2.0", R"({"query":"q","results":[{"path":"/a","start_line":2.0,"content":"","score":1}]})",
         std::nullopt},
        {"start line true", R"({"query":"q","results":[{"path":"/a","start_line":true,"content":"","score":1}]})",
         std::nullopt},
        {"score as text", R"({"query":"q","results":[{"path":"/a","start_line":0,"content":"","score":"1"}]})",
         std::nullopt},
        {"missing content", R"({"query":"q","results":[{"path":"/a","start_line":0,"score":1}]})", std::nullopt},
        {"one bad entry fails all",
         R"({"query":"q","results":[{"path":"/a","start_line":0,"content":"","score":1},{"path":7}]})", std::nullopt},
        {"entry not an object", R"({"query":"q","results":[3]})", std::nullopt},
        {"missing query", R"({"results":[]})", std::nullopt},
        {"null query", R"({"query":null,"results":[]})", std::nullopt},
        {"results not an array", R"({"query":"q","results":{}})", std::nullopt},
        {"an array at the top", R"([{"query":"q","results":[]}])", std::nullopt},
        {"not UTF-8", "{\"query\":\"\xff\",\"results\":[]}", std::nullopt},
        {"nested too deep", QByteArray(300, '[') + QByteArray(300, ']'), std::nullopt},
    };
    for (const Case &c : cases) {
        // A new capture for each row, so the count of error records below belongs to this reply
        // alone.
        LogCapture capture;
        // The record checked after a successful parse is written at debug level.
        Logger::configure(QStringLiteral("debug"));
        if (!c.hits) {
            try {
                (void)VexdigParser::parseSearchResults(c.reply);
                // Reached only when the call returned normally. The failure is recorded and the
                // loop goes on to the next row.
                ADD_FAILURE() << c.name << ": no error";
            } catch (const VexdigService::ServiceError &error) {
                EXPECT_EQ(error.kind(), VexdigService::ServiceError::Kind::parseError) << c.name;
                EXPECT_TRUE(error.description().startsWith(QStringLiteral("Parse error: "))) << c.name;
                const auto errors = capture.records(QStringLiteral("com.morlenco.vextalk.parser"), LogLevel::Error);
                // Exactly one record per failed reply; the check also guards the access to
                // errors[0] below.
                ASSERT_EQ(errors.size(), 1) << c.name;
                EXPECT_TRUE(errors[0].text.startsWith(QStringLiteral("Failed to parse JSON: "))) << c.name;
            }
            continue;
        }
        const QList<SearchResult> results = VexdigParser::parseSearchResults(c.reply);
        // Stops here on a different number of hits, because the loop below indexes the expected
        // list with the positions of the actual one.
        ASSERT_EQ(results.size(), c.hits->size()) << c.name;
        for (qsizetype i = 0; i < results.size(); ++i) {
            const auto &[path, line, chunk, score] = c.hits->at(i);
            EXPECT_EQ(results[i].filePath, path) << c.name;
            // Both sides are optional, so a hit without a line must be matched by nullopt and not
            // by 0.
            EXPECT_EQ(results[i].lineNumber, line) << c.name;
            EXPECT_EQ(results[i].chunk, chunk) << c.name;
            EXPECT_DOUBLE_EQ(results[i].score, score) << c.name;
        }
        // The record is expected for an empty result too, then reading "Parsed 0 search results".
        EXPECT_TRUE(capture.contains(QStringLiteral("com.morlenco.vextalk.parser"), LogLevel::Debug,
                                     QStringLiteral("Parsed %1 search results").arg(results.size())))
            << c.name;
    }
    // Undoes the debug level set in the loop, so tests that run later in the same program do not
    // inherit it.
    Logger::configure(QStringLiteral("info"));
}

// Checks two things the table leaves open: the exact wording for bad UTF-8, and that ids are new
// for each parse.
TEST(VexdigParser, NotUtf8AndFreshIds)
{
    // The byte 0xC3 opens a two-byte sequence, but a quote follows it, so the text is cut off in
    // mid-character. In the table 0xFF is wrong on its own, as it never occurs in UTF-8.
    try {
        (void)VexdigParser::parseSearchResults("{\"query\":\"\xc3\",\"results\":[]}");
        ADD_FAILURE() << "no error";
    } catch (const VexdigService::ServiceError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("Parse error: reply is not valid UTF-8"));
    }
    const QByteArray reply = R"({"query":"q","results":[{"path":"/a","start_line":0,"content":"x","score":1}]})";
    // The same bytes are parsed twice and must give different ids, so an id cannot be used to
    // recognise a hit from an earlier search.
    EXPECT_NE(VexdigParser::parseSearchResults(reply)[0].id, VexdigParser::parseSearchResults(reply)[0].id);
}

// Pins the texts built from each kind of error. An empty detail keeps the prefix with its colon
// and space, and binaryNotFound takes no detail at all.
TEST(VexdigService, ErrorDescriptions)
{
    using Error = VexdigService::ServiceError;
    EXPECT_EQ(Error::executionFailed(QStringLiteral("boom")).description(), QStringLiteral("Execution failed: boom"));
    EXPECT_EQ(Error::executionFailed({}).description(), QStringLiteral("Execution failed: "));
    EXPECT_EQ(Error::parseError(QStringLiteral("bad")).description(), QStringLiteral("Parse error: bad"));
    EXPECT_EQ(Error::binaryNotFound().description(), QStringLiteral("vexdig binary not found"));
    EXPECT_EQ(Error::binaryNotFound().kind(), Error::Kind::binaryNotFound);
}

// Pins the exact order of the arguments for each command. The expected lists show where user text
// may stand: a query or an index folder comes after "--", which ends the options, and a search
// folder is joined to "--path=" in one argument.
TEST(VexdigService, ArgumentVectors)
{
    using Options = VexdigService::SearchOptions;
    struct Case {
        const char *name;
        VexdigService::Command command;
        QStringList arguments;
    };
    // Thanks to that layout the query "--path=/elsewhere" stays a query and the folder "-odd
    // folder" is not read as an option. Quotes and semicolons pass through unchanged as part of
    // one list element. A folder of nullopt leaves the option out, while an empty string still
    // gives "--path=". A sync is itself a search, so it carries the query word "sync" and asks for
    // a single result.
    const Case cases[] = {
        {"json search in a folder",
         VexdigService::SearchCommand{QStringLiteral("parse tokens"), QStringLiteral("/p/atlas"), 5, Options::json},
         {"search", "--max-results", "5", "--json", "--path=/p/atlas", "--", "parse tokens"}},
        {"content search without a folder", VexdigService::SearchCommand{QStringLiteral("q"), std::nullopt, 25, Options::content},
         {"search", "--max-results", "25", "--content", "--", "q"}},
        {"compact search", VexdigService::SearchCommand{QStringLiteral("q"), QStringLiteral("/p"), 1, Options::compact},
         {"search", "--max-results", "1", "--compact", "--path=/p", "--", "q"}},
        {"empty folder stays", VexdigService::SearchCommand{QStringLiteral("q"), QString(), 5, Options::json},
         {"search", "--max-results", "5", "--json", "--path=", "--", "q"}},
        {"folder and query that look like options",
         VexdigService::SearchCommand{QStringLiteral("--path=/elsewhere"), QStringLiteral("-odd folder"), 5, Options::json},
         {"search", "--max-results", "5", "--json", "--path=-odd folder", "--", "--path=/elsewhere"}},
        {"query with quotes and a semicolon", VexdigService::SearchCommand{QStringLiteral("a\"b'; rm -rf ~"), std::nullopt, 5, Options::json},
         {"search", "--max-results", "5", "--json", "--", "a\"b'; rm -rf ~"}},
        {"fresh index", VexdigService::IndexCommand{QStringLiteral("/p/atlas"), false}, {"index", "--", "/p/atlas"}},
        {"forced index", VexdigService::IndexCommand{QStringLiteral("-odd folder"), true},
         {"index", "--force", "--", "-odd folder"}},
        {"sync", VexdigService::SyncCommand{QStringLiteral("/p/atlas")},
         {"search", "--sync", "--max-results", "1", "--json", "--path=/p/atlas", "--", "sync"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VexdigService::arguments(c.command), c.arguments) << c.name;
}

// Walks one folder through three states, each built on the one before: no store, a store directory
// without metadata, and a store with metadata.json. Only the last one may be synced, and force
// asks for a full rebuild in every state tried.
TEST(VexdigService, IndexRoadFollowsTheStore)
{
    QTemporaryDir folder;
    const QString path = folder.path();
    // Calls indexCommand anew each time, so each expectation sees the folder as it is at that
    // moment.
    const auto road = [&](bool force) { return VexdigService::arguments(VexdigService::indexCommand(path, force)); };
    const QStringList fresh{"index", "--", path};
    const QStringList forced{"index", "--force", "--", path};
    const QStringList sync{"search", "--sync", "--max-results", "1", "--json", "--path=" + path, "--", "sync"};

    EXPECT_EQ(road(false), fresh);
    EXPECT_EQ(road(true), forced);
    ASSERT_TRUE(QDir(path).mkdir(QStringLiteral(".vexdig.db")));
    EXPECT_EQ(road(false), forced) << "a partial store is rebuilt";
    // This file is what turns the partial store into one that can be synced: the same unforced
    // call changes from the forced index to the sync.
    VexdigTest::writeFile(path + QStringLiteral("/.vexdig.db/metadata.json"), "{}");
    EXPECT_EQ(road(false), sync);
    EXPECT_EQ(road(true), forced);
}

// Covers three ways to the program: an explicit path, a list of candidates, and the copy bundled
// below a folder.
TEST(VexdigService, ExecutableLookup)
{
    QTemporaryDir folder;
    const QString plain = folder.path() + QStringLiteral("/plain/vexdig");
    const QString runnable = folder.path() + QStringLiteral("/runnable/vexdig");
    VexdigTest::writeFile(plain, "#!/bin/sh\n");
    VexdigTest::writeFile(runnable, "#!/bin/sh\n");
    // The execute bit is what sets this file apart from the plain one, which has the same content.
    QFile::setPermissions(runnable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString missing = folder.path() + QStringLiteral("/missing/vexdig");

    // No candidate qualifies: the first does not exist, the second is not executable, and the
    // third is a directory, which usually has execute bits of its own. The fixed default path is
    // then returned.
    EXPECT_EQ(VexdigService(std::nullopt, {missing, plain, folder.path()}).executablePath(),
              QStringLiteral("/usr/local/bin/vexdig"));
    // Unsuitable candidates are skipped, so the third entry wins.
    EXPECT_EQ(VexdigService(std::nullopt, {missing, plain, runnable}).executablePath(), runnable);
    // An explicit path is returned as given, relative and without a file behind it, even though a
    // usable candidate is at hand.
    EXPECT_EQ(VexdigService(QStringLiteral("relative/thing"), {runnable}).executablePath(), QStringLiteral("relative/thing"));

    // The path with ".." leads back to the test folder. Neither spelling finds anything yet,
    // because bin/vexdig is written only below.
    EXPECT_EQ(VexdigService::bundledExecutable(folder.path() + QStringLiteral("/runnable/..")), std::nullopt);
    EXPECT_EQ(VexdigService::bundledExecutable(folder.path()), std::nullopt);
    // Written like the plain file above, without setting an execute bit, so for the bundled copy
    // being there is enough.
    VexdigTest::writeFile(folder.path() + QStringLiteral("/bin/vexdig"), "#!/bin/sh\n");
    EXPECT_EQ(VexdigService::bundledExecutable(folder.path()), folder.path() + QStringLiteral("/bin/vexdig"));

    const QStringList candidates = VexdigService::installCandidates();
    // The order is part of the contract, as the first usable candidate wins: the system-wide
    // places come before the one in the user's home.
    EXPECT_EQ(candidates, (QStringList{"/usr/local/bin/vexdig", "/usr/bin/vexdig", QDir::homePath() + "/.local/bin/vexdig"}));
}

// Runs the same five hits through each set of filters. Type, path and exclusion rules look at the
// name alone, while the date rules need the file on disk.
TEST(HybridSearchEngine, FilterRules)
{
    QTemporaryDir folder;
    const QString root = folder.path();
    // gone/away.md, which appears among the hits below, is left out here on purpose, to stand for
    // a file deleted since it was indexed.
    for (const char *name : {"docs/report.pdf", "docs/report.pdf.txt", "src/main.PY", "build/out.md", "notes.txt"})
        VexdigTest::writeFile(root + u'/' + QLatin1String(name), "x");
    // Taken after the files are written, so their modification times do not lie past the "until
    // today" bound.
    const QDateTime now = QDateTime::currentDateTime();
    QFile old(root + QStringLiteral("/notes.txt"));
    // setFileTime needs an open file, and the time is set after the content, because a later write
    // would make the file new again.
    ASSERT_TRUE(old.open(QIODevice::ReadWrite));
    ASSERT_TRUE(old.setFileTime(now.addDays(-10), QFileDevice::FileModificationTime));
    old.close();
    // Hits carry absolute paths, as the folder has to be stripped by the filter itself. Line,
    // chunk and score are the same for all, since no row depends on them.
    const auto hit = [&](const char *relative) {
        return SearchResult(root + u'/' + QLatin1String(relative), 1, QStringLiteral("chunk"), 0.5);
    };
    const auto types = [](std::initializer_list<QString> list) { return QSet<QString>(list); };

    struct Case {
        const char *name;
        SearchFilters filters;
        QStringList kept;  // of the hits below
    };
    // report.pdf is not a hit itself; its text sidecar report.pdf.txt is, and has to count as a
    // pdf. The rows list what they keep in this same order, because the loop below collects in it.
    const QStringList all{"docs/report.pdf.txt", "src/main.PY", "build/out.md", "notes.txt", "gone/away.md"};
    // The missing file passes the type filter for "MD" but fails both kinds of date bound, having
    // no time to compare. For a folder such as /tmp/abc, mid(1, 4) is "tmp/", which occurs in the
    // full path but must not match. Blank exclusions have to be skipped, since an empty string is
    // contained in every path and would drop all hits. In the last row both bounds equal the time
    // given to notes.txt, so a bound does not exclude a file dated exactly on it.
    const Case cases[] = {
        {"no filters", {}, all},
        {"pdf keeps the sidecar", {.fileTypes = types({"pdf"})}, {"docs/report.pdf.txt"}},
        {"extension case is ignored", {.fileTypes = types({"py", "MD"})}, {"src/main.PY", "build/out.md", "gone/away.md"}},
        {"path pattern within the folder", {.pathPattern = QStringLiteral("docs/")}, {"docs/report.pdf.txt"}},
        {"the folder itself is not part of the path", {.pathPattern = folder.path().mid(1, 4)}, {}},
        {"empty path pattern keeps all", {.pathPattern = QString()}, all},
        {"exclusions, blank ones ignored",
         {.excludePatterns = {QStringLiteral("build"), QStringLiteral("  "), QString(), QStringLiteral("gone")}},
         {"docs/report.pdf.txt", "src/main.PY", "notes.txt"}},
        {"from yesterday: old and missing files drop", {.dateFrom = now.addDays(-1)},
         {"docs/report.pdf.txt", "src/main.PY", "build/out.md"}},
        {"until today, inclusive", {.dateTo = now}, {"docs/report.pdf.txt", "src/main.PY", "build/out.md", "notes.txt"}},
        {"a day window around the old file", {.dateFrom = now.addDays(-10), .dateTo = now.addDays(-10)}, {"notes.txt"}},
    };
    // Compares whole lists, so a row fails for a hit wrongly kept as well as for one wrongly
    // dropped.
    for (const Case &c : cases) {
        QStringList kept;
        for (const QString &relative : all) {
            if (HybridSearchEngine::passesFilters(hit(relative.toUtf8().constData()), c.filters, root))
                kept << relative;
        }
        EXPECT_EQ(kept, c.kept) << c.name;
    }
    // Hits are also matched when reported under the folder's canonical or relative spelling.
    const SearchFilters docs{.pathPattern = QStringLiteral("docs/")};
    // The folder is spelled with "/src/..", which is the same directory, but the hit does not
    // begin with that text. Comparing the strings alone would fail to find the relative path.
    EXPECT_TRUE(HybridSearchEngine::passesFilters(hit("docs/report.pdf.txt"), docs, root + QStringLiteral("/src/..")));
    // The path matched against the pattern is "src/main.PY" without a leading slash, so "/src"
    // finds nothing in it. If the slash stayed on when the folder is cut off, this hit would pass.
    EXPECT_FALSE(HybridSearchEngine::passesFilters(hit("src/main.PY"), SearchFilters{.pathPattern = QStringLiteral("/src")},
                                                   root));
}

} // namespace
