// The agent's text rules: triage, the system prompt against golden files, the correction of
// existence questions, the search word and the cleaning of imitated tool output.
#include "Services/AgentPrompts.h"

#include "Platform/Logger.h"
#include "TestData.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <limits>

namespace {

const QString kLabel = QStringLiteral("com.morlenco.vextalk.AgentService");

// Comparing as std::string makes a failed expectation print readable text.
std::string text(const QString &value)
{
    return value.toStdString();
}

// A file that cannot be opened is recorded as a failure and gives an empty text, so the caller's
// comparison fails as well instead of stopping the program.
QString golden(const char *name)
{
    QFile file(testDataPath(u"Services/golden/") + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

QString repeated(const QString &grapheme, int count)
{
    QString result;
    for (int i = 0; i < count; ++i)
        result += grapheme;
    return result;
}

// The action is assigned last and replaces an "action" that may already be in the other arguments.
ParsedToolCall filesystemCall(const QString &action, ToolCall::Arguments more = {})
{
    more.insert_or_assign(QStringLiteral("action"), AnyCodableValue{action});
    return ParsedToolCall{QStringLiteral("filesystem"), std::move(more)};
}

// A missing argument and one that is not text give marker strings, so a wrong call shows up as a
// readable mismatch instead of a failed lookup.
QString textArgument(const ParsedToolCall &call, const char *name)
{
    const auto entry = call.arguments.find(QString::fromLatin1(name));
    if (entry == call.arguments.end())
        return QStringLiteral("<none>");
    const QString *value = std::get_if<QString>(&entry->second.value);
    return value ? *value : QStringLiteral("<not text>");
}

TEST(AgentTriage, AnswersWithoutToolsUnlessAToolKeywordOccurs)
{
    // True means that the query is answered without tools. Keywords match anywhere inside a word
    // and in either case, so "ready" counts as "read" and "happy" as "app". Surrounding white
    // space is ignored for fillers, as " THANK YOU " shows, and an empty query needs no tools
    // either.
    const std::pair<const char *, bool> cases[] = {
        {"", true},
        {"   ", true},
        {"k", true},
        {"Hi", true},
        {" THANK YOU ", true},
        {"\n\tnope\n", true},
        {"hi there", true},
        {"tell me a joke", true},
        {"list my files", false},
        {"Are you ready?", false},  // "read"
        {"How many", false},        // "how many", and "any"
        {"I am happy", false},      // "app"
        {"my tools", false},        // "ls"
        {"WHAT'S IN here", false},
        {"hi!", true},              // not a filler word, and no keyword
    };
    for (const auto &[query, expected] : cases)
        EXPECT_EQ(isNonsenseQuery(QString::fromUtf8(query)), expected) << '"' << query << '"';
}

TEST(AgentTriage, LogsTheFirstThirtyCharactersOfAKeywordFreeQuery)
{
    LogCapture log;
    EXPECT_TRUE(isNonsenseQuery(QStringLiteral("tell me a joke")));
    // The query has 14 characters, fewer than the limit of 30, and the dots are added all the
    // same.
    EXPECT_TRUE(log.contains(kLabel, LogLevel::Info, QStringLiteral("Query 'tell me a joke...' has no tool keywords - skipping tools")));

    // Without this the record from the first query would still be there, and the count of one
    // below would fail.
    log.clear();
    // 40 characters, the first ten with combining marks: graphemes, not code units, are cut.
    const QString query = repeated(QStringLiteral("e\u0301"), 10) + repeated(QStringLiteral("z"), 30);
    EXPECT_TRUE(isNonsenseQuery(query));
    const QList<LogRecord> records = log.records(kLabel, LogLevel::Info);
    ASSERT_EQ(records.size(), 1);
    // Thirty graphemes are ten accented letters and twenty z, or 40 code units. A cut after 30
    // code units would leave only ten z.
    EXPECT_EQ(text(records.first().text),
              text(QStringLiteral("Query '") + repeated(QStringLiteral("e\u0301"), 10) + repeated(QStringLiteral("z"), 20) +
                   QStringLiteral("...' has no tool keywords - skipping tools")));

    log.clear();
    EXPECT_TRUE(isNonsenseQuery(QStringLiteral("hello")));
    EXPECT_TRUE(isNonsenseQuery(QStringLiteral("x")));
    EXPECT_FALSE(isNonsenseQuery(QStringLiteral("list")));
    EXPECT_TRUE(log.records().isEmpty()) << "fillers, short queries and tool queries log nothing";
}

TEST(AgentSystemPrompt, WithoutHitsMatchesItsGoldenFile)
{
    // No hits and an empty folder: the prompt goes straight from the introduction to the tool
    // rules, and the working directory reads "(not set)".
    const QString prompt = buildAgentSystemPrompt({}, QString());
    EXPECT_EQ(text(prompt), text(golden("agent-prompt-empty.txt")));
    EXPECT_TRUE(prompt.startsWith(QStringLiteral(
        "You are a helpful AI assistant with access to tools for file operations, shell commands, and AppleScript "
        "automation.\n\n## CRITICAL - WHEN TO USE TOOLS:\n")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("## Current Working Directory\n(not set)\n\n## TOOL USAGE")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("\" \u2192 use action=\"exists\"")));
    EXPECT_FALSE(prompt.endsWith(u'\n'));
}

TEST(AgentSystemPrompt, WithSevenHitsShowsTheFirstFiveAsItsGoldenFileHasThem)
{
    // Each hit covers a case of its own: a doubled extension, a text of 1501 graphemes and one of
    // exactly 1500, a missing second argument with a NaN score, and a slightly negative score. The
    // last two have the highest scores, so they would appear if the prompt sorted its hits instead
    // of taking the first five as given.
    const QList<SearchResult> hits{
        SearchResult(QStringLiteral("/docs/report.pdf.txt"), 1, QStringLiteral("Quarterly numbers rose.\nSee table 2."), 0.876),
        SearchResult(QStringLiteral("/w/notes.md"), 4, repeated(QStringLiteral("e\u0301"), 1501), 0.5),
        SearchResult(QStringLiteral("/w/scan.png.ocr.txt"), std::nullopt, repeated(QStringLiteral("a\u0308"), 1500),
                     std::numeric_limits<double>::quiet_NaN()),
        SearchResult(QStringLiteral("/w/budget.docx.txt"), 1, QStringLiteral("Budget line."), 0.29),
        SearchResult(QStringLiteral("/w/tiny.txt"), 1, QStringLiteral("tiny"), -0.004),
        SearchResult(QStringLiteral("/w/six.txt"), 1, QStringLiteral("six"), 0.99),
        SearchResult(QStringLiteral("/w/seven.txt"), 1, QStringLiteral("seven"), 0.99),
    };
    const QString prompt = buildAgentSystemPrompt(hits, QStringLiteral("/w"));
    EXPECT_EQ(text(prompt), text(golden("agent-prompt-seven-hits.txt")));
    // The title drops the trailing ".txt" and shows "report.pdf", while the File line keeps the
    // full path. The score 0.876 gives 87, not 88, because it is truncated.
    EXPECT_TRUE(prompt.contains(QStringLiteral("### Document 1: report.pdf\nFile: /docs/report.pdf.txt\nRelevance: 87%\n\n")));
    // NaN is shown as 0%. The text of 1500 graphemes is 3000 code units long and still appears
    // uncut, so the length limit is not counted in code units.
    EXPECT_TRUE(prompt.contains(QStringLiteral("Relevance: 0%\n\n") + repeated(QStringLiteral("a\u0308"), 1500) +
                                QStringLiteral("\n\n---")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("Document 6")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("---\n## CRITICAL - WHEN TO USE TOOLS:")));
}

TEST(AgentSystemPrompt, RelevanceIsTheScoreTruncatedTowardZero)
{
    // The score times 100 is cut, not rounded: 0.29 * 100 is slightly below 29 in binary floating
    // point and gives 28, and -1.5 gives -1. A result of -0.4 must read "0", not "-0". Infinity
    // and NaN also become "0".
    const std::pair<double, const char *> cases[] = {
        {0.876, "87"}, {0.29, "28"}, {1.0, "100"}, {-0.015, "-1"}, {-0.004, "0"}, {0.0, "0"},
        {std::numeric_limits<double>::infinity(), "0"}, {-std::numeric_limits<double>::quiet_NaN(), "0"},
        {1e16, "1000000000000000000"},
    };
    for (const auto &[score, percent] : cases) {
        const QString prompt = buildAgentSystemPrompt({SearchResult(QStringLiteral("/a"), 1, QStringLiteral("x"), score)}, {});
        // Only %1 is a placeholder here; the percent sign after it stays in the text. The newlines
        // on both sides keep "0" from matching the end of "100".
        EXPECT_TRUE(prompt.contains(QStringLiteral("\nRelevance: %1%\n\nx\n").arg(QString::fromLatin1(percent)))) << score;
    }
    // Beyond every integer type: still the whole number in decimal, no overflow.
    const QString huge = buildAgentSystemPrompt({SearchResult(QStringLiteral("/a"), 1, QStringLiteral("x"), 1e300)}, {});
    // 1e300 times 100 is about 1e302, a 1 followed by 302 more digits. Those digits are left open
    // because a double does not hold this power of ten exactly.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\nRelevance: 1[0-9]{302}%\n")).match(huge).hasMatch());
}

TEST(AgentIntentCorrection, ExistenceQuestionsBecomeNameSearches)
{
    struct Case {
        const char *action;
        const char *query;
        const char *pattern;  // nullptr: the call comes back unchanged
    };
    // A call is rewritten when its action lists or checks for existence, the query is an existence
    // question with a known prefix, and a word that is no stop word follows that prefix. For "is
    // there any png files here?" the word is "png", which gives "*png*". If one of these
    // conditions fails, the call must come back as it was.
    const Case cases[] = {
        {"list", "is there any png files here?", "*png*"},
        {"ls", "is there a folder called src?", "*src*"},
        {"list", "is there anything named foo", "*anything*"},  // the prefix found is "is there "
        {"exists", "does config.json exist", nullptr},           // existence, but no prefix
        {"list", "list any files", nullptr},                     // "any " with "list" is no question
        {"read", "is there any png?", nullptr},
        {"list", "is there any the file?", nullptr},             // nothing but stop words
        {"dir", "any readme around", "*readme*"},
        {"EXISTS", "is there an my_notes.txt", "*my*"},
        {"list", "show me the files", nullptr},
    };
    for (const Case &c : cases) {
        // Every call starts with the path "src", so the checks below can tell whether the path was
        // replaced or left alone.
        const ParsedToolCall given = filesystemCall(QString::fromLatin1(c.action), {{QStringLiteral("path"), AnyCodableValue{QStringLiteral("src")}}});
        const ParsedToolCall fixed = fixToolCallBasedOnIntent(given, QString::fromLatin1(c.query));
        SCOPED_TRACE(c.query);
        if (!c.pattern) {
            // Compares the whole call, so the path "src" must survive as well when nothing is
            // rewritten.
            EXPECT_EQ(fixed, given);
            continue;
        }
        EXPECT_EQ(fixed.name, QStringLiteral("filesystem"));
        EXPECT_EQ(text(textArgument(fixed, "action")), "search");
        EXPECT_EQ(text(textArgument(fixed, "pattern")), c.pattern);
        // A rewritten call searches from the working directory: "." replaces the "src" that was
        // given. The call then holds exactly action, pattern and path.
        EXPECT_EQ(text(textArgument(fixed, "path")), ".");
        EXPECT_EQ(fixed.arguments.size(), 3u);
    }

    // The query would trigger a rewrite, but another tool's call is left alone even when its
    // action is also "list".
    const ParsedToolCall shell{QStringLiteral("shell"), {{QStringLiteral("action"), AnyCodableValue{QStringLiteral("list")}}}};
    EXPECT_EQ(fixToolCallBasedOnIntent(shell, QStringLiteral("is there any png?")), shell);
    // An action that is a number cannot be matched as text, so the call is returned unchanged.
    const ParsedToolCall numericAction{QStringLiteral("filesystem"), {{QStringLiteral("action"), AnyCodableValue{qint64(1)}}}};
    EXPECT_EQ(fixToolCallBasedOnIntent(numericAction, QStringLiteral("is there any png?")), numericAction);
}

TEST(AgentIntentCorrection, KeepsOtherArgumentsAndLogsTheActionAsGiven)
{
    LogCapture log;
    // The action is matched without regard to case, yet the log line quotes it as the model wrote
    // it. An argument that the rewrite does not set, here depth, is carried over with its type.
    const ParsedToolCall fixed = fixToolCallBasedOnIntent(
        filesystemCall(QStringLiteral("LIST"), {{QStringLiteral("depth"), AnyCodableValue{qint64(2)}}}),
        QStringLiteral("is there any png files here?"));
    EXPECT_EQ(text(textArgument(fixed, "action")), "search");
    EXPECT_EQ(text(textArgument(fixed, "pattern")), "*png*");
    // Must hold before the next line, because at() throws for a missing key.
    ASSERT_TRUE(fixed.arguments.contains(QStringLiteral("depth")));
    EXPECT_EQ(fixed.arguments.at(QStringLiteral("depth")), AnyCodableValue{qint64(2)});
    EXPECT_TRUE(log.contains(kLabel, LogLevel::Info,
                             QStringLiteral("Fixing tool call: 'LIST' \u2192 'search' with pattern '*png*'")));
}

TEST(AgentSearchWord, FirstPieceThatIsNoStopWord)
{
    // The input is split at everything that is neither letter nor digit, the underscore included,
    // so "my_notes.txt" yields "my". Pieces are lower-cased and stop words skipped: in "  A Called
    // Report-2024" both "A" and "Called" are passed over and "report" is returned. If only stop
    // words are found, the result is empty.
    const std::pair<const char *, const char *> cases[] = {
        {"my_notes.txt here", "my"},
        {"the documents folder", ""},
        {"", ""},
        {"  A Called  Report-2024", "report"},
        {"named \xc3\x89t\xc3\xa9 notes", "\xc3\xa9t\xc3\xa9"},  // letters beyond ASCII, lower-cased
        {"files 42 left", "42"},
        {"the", ""},
    };
    for (const auto &[input, word] : cases)
        EXPECT_EQ(text(extractFirstMeaningfulWord(QString::fromUtf8(input))), word) << input;
}

TEST(AgentAnswerCleaning, RemovesImitatedToolOutput)
{
    // Announcements, result headings, shell fences and their output are removed, then runs of
    // three or more newlines shrink to two and the ends are trimmed. An announcement reaches to
    // its first full stop even across a line break, so "Then" is all that remains of the sentence
    // pair. Text in other fences must survive, since it may be part of a real answer.
    const std::pair<const char *, const char *> cases[] = {
        {"[Tool Result]\nFound 2 files", "Found 2 files"},
        {"a\n\n\n\n\nb", "a\n\nb"},
        {"a\n\n\nb\n\n\n\nc", "a\n\nb\n\nc"},
        {"I'm using the filesystem tool to list files.\nHere they are", "Here they are"},
        {"```bash\nls -la\n```\nOutput:\n```\nfile1\nfile2\n```\n**filesystem action: list**\n", ""},
        {"[Result]\nfilesystem action: read\nThe file says hi.", "The file says hi."},
        {"**filesystem action: list** done", "done"},
        {"```python\nprint(1)\n```", "```python\nprint(1)\n```"},  // only shell fences go
        {"[tool result]\nkept", "[tool result]\nkept"},              // case-sensitive
        {"I'm using the filesystem tool\nacross lines. Then", "Then"},
        {"filesystem action: \xc3\xa9tat\nok", "ok"},                // \w beyond ASCII
        {"  plain answer \n", "plain answer"},
    };
    for (const auto &[input, cleaned] : cases)
        EXPECT_EQ(text(cleanFakeToolUsage(QString::fromUtf8(input))), cleaned) << input;
}

} // namespace
