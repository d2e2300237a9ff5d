/*
 * Builds the text the agent's model is given and repairs what comes back from it. Before a
 * request, isNonsenseQuery() judges from word lists whether a query needs tools at all, and
 * buildAgentSystemPrompt() joins fixed sections with the search hits and the working directory.
 * Afterwards, fixToolCallBasedOnIntent() turns a listing or existence check into a search when the
 * user asked whether something is there, and cleanFakeToolUsage() strips imitated tool output from
 * an answer. The functions keep no state between calls apart from constant tables and the logger,
 * which are created on first use or at program start.
 */
#include "Services/AgentPrompts.h"

#include "Platform/Logger.h"
#include "Utilities/FilePaths.h"
#include "Utilities/TextRegex.h"
#include "Utilities/TextUtilities.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Compared with the whole query, so "help" alone counts as filler while "help me find a file" goes
// on to the keyword test.
const QStringList &fillerWords()
{
    static const QStringList words{
        QStringLiteral("hi"),   QStringLiteral("hello"), QStringLiteral("hey"),       QStringLiteral("yo"),
        QStringLiteral("sup"),  QStringLiteral("thanks"), QStringLiteral("thank you"), QStringLiteral("ok"),
        QStringLiteral("okay"), QStringLiteral("bye"),   QStringLiteral("help"),      QStringLiteral("yes"),
        QStringLiteral("no"),   QStringLiteral("nah"),   QStringLiteral("yep"),       QStringLiteral("nope"),
    };
    return words;
}

// Looked for anywhere inside the lowercased query, which is why entries of several words such as
// "how many" work. Entries must be lowercase to match.
const QStringList &toolKeywords()
{
    static const QStringList words{
        QStringLiteral("file"),     QStringLiteral("files"),     QStringLiteral("folder"),      QStringLiteral("folders"),
        QStringLiteral("directory"), QStringLiteral("directories"), QStringLiteral("dir"),      QStringLiteral("list"),
        QStringLiteral("show"),     QStringLiteral("display"),   QStringLiteral("read"),        QStringLiteral("open"),
        QStringLiteral("view"),     QStringLiteral("contents"),  QStringLiteral("content"),     QStringLiteral("create"),
        QStringLiteral("write"),    QStringLiteral("save"),      QStringLiteral("delete"),      QStringLiteral("remove"),
        QStringLiteral("rename"),   QStringLiteral("move"),      QStringLiteral("copy"),        QStringLiteral("find"),
        QStringLiteral("search"),   QStringLiteral("look"),      QStringLiteral("exists"),      QStringLiteral("exist"),
        QStringLiteral("is there"), QStringLiteral("any"),       QStringLiteral("where"),       QStringLiteral("run"),
        QStringLiteral("execute"),  QStringLiteral("command"),   QStringLiteral("terminal"),    QStringLiteral("shell"),
        QStringLiteral("script"),   QStringLiteral("git"),       QStringLiteral("npm"),         QStringLiteral("pip"),
        QStringLiteral("brew"),     QStringLiteral("cargo"),     QStringLiteral("swift"),       QStringLiteral("python"),
        QStringLiteral("what's in"), QStringLiteral("whats in"), QStringLiteral("how many"),    QStringLiteral("count"),
        QStringLiteral("size"),     QStringLiteral("path"),      QStringLiteral("location"),    QStringLiteral("pwd"),
        QStringLiteral("ls"),       QStringLiteral("cd"),        QStringLiteral("applescript"), QStringLiteral("automate"),
        QStringLiteral("automation"), QStringLiteral("app"),     QStringLiteral("application"),
    };
    return words;
}

// The file-system actions that an existence question turns into a search.
const QStringList &replacedActions()
{
    static const QStringList actions{QStringLiteral("list"), QStringLiteral("ls"), QStringLiteral("exists"),
                                     QStringLiteral("dir")};
    return actions;
}

// Tried in this order; the search word follows the first one found.
const QStringList &searchWordPrefixes()
{
    // Longer phrases must stay ahead of the shorter ones they contain. If "is there " came first,
    // "is there any budget" would leave "any budget", and as "any" is no stop word the search
    // would become "*any*".
    static const QStringList prefixes{QStringLiteral("is there any "), QStringLiteral("is there a "),
                                      QStringLiteral("is there "), QStringLiteral("any ")};
    return prefixes;
}

// Words that describe the thing sought without naming it. extractFirstMeaningfulWord() skips them,
// so "a file called budget" gives "budget". It compares lowercased pieces, so entries must be
// lowercase single words.
const QStringList &stopWords()
{
    static const QStringList words{
        QStringLiteral("file"),      QStringLiteral("files"), QStringLiteral("folder"), QStringLiteral("folders"),
        QStringLiteral("document"),  QStringLiteral("documents"), QStringLiteral("named"), QStringLiteral("called"),
        QStringLiteral("the"),       QStringLiteral("a"),     QStringLiteral("an"),
    };
    return words;
}

// Imitated tool output, removed in this order. Negated classes also match line breaks.
const std::vector<TextRegex> &fakeToolUsagePatterns()
{
    // Compiled once, on the first call, and reused for later answers. The starred form of
    // "filesystem action" has to precede the plain one, which would otherwise match inside it and
    // leave "****" behind.
    static const std::vector<TextRegex> patterns = [] {
        std::vector<TextRegex> compiled;
        for (const char16_t *pattern : {
                 uR"(\[Tool Result\]\n?)",
                 uR"(\[Result\]\n?)",
                 uR"(\*\*filesystem action: \w+\*\*\n?)",
                 uR"(filesystem action: \w+\n?)",
                 uR"(```bash\n[^`]*```\n?)",
                 uR"(Output:\n```[^`]*```\n?)",
                 uR"(I'm using the filesystem tool[^.]*\.\n?)",
             })
            compiled.emplace_back(QString::fromUtf16(pattern));
        return compiled;
    }();
    return patterns;
}

// The line break at the end and the one that opens the next section together make the blank line
// between them.
const QString kOpeningLine = QStringLiteral(
    "You are a helpful AI assistant with access to tools for file operations, shell commands, and AppleScript automation.\n");

const QString kIndexedContextHeader = QStringLiteral(R"TEXT(
## Indexed Document Context

The following content was found in the user's indexed documents and is relevant to their query.
USE THIS CONTEXT FIRST before using filesystem tools to read files. This content is already extracted and ready to use.
)TEXT");

// Speaks of the document context as "provided above", so it has to follow the hits. It ends with a
// heading and a line break because buildAgentSystemPrompt() appends the directory right there.
const QString kRules = QStringLiteral(R"TEXT(
## CRITICAL - WHEN TO USE TOOLS:

**ONLY use tools when the user's request CLEARLY requires file/system operations:**
- File operations: "list files", "read X.txt", "is there a folder", "search for files"
- Shell commands: "run npm install", "what's my git status", "execute a command"
- System queries: "what's in this folder", "show me the contents of"

**DO NOT use tools for:**
- Greetings: "hi", "hello", "hey"
- General questions: "how are you", "what can you do"
- Nonsense input: random characters, typos, gibberish like "kl;k" or "asdf"
- Chat/conversation: "tell me a joke", "explain X concept"
- Questions about the indexed document context provided above

**If the input is unclear, nonsensical, or doesn't explicitly ask for file/system operations, respond conversationally WITHOUT using tools.**

## IMPORTANT RULES:

1. **USE THE INDEXED CONTEXT FIRST** - If document context is provided above, answer from it directly before using tools.
2. When you CLEARLY need to perform actions (list files, read content, run commands), use the available tools.
3. After receiving tool results, summarize them helpfully for the user.
4. Be concise and helpful in your responses.

## Current Working Directory
)TEXT");

// The two line breaks at the start end the directory line and leave a blank one. The "[Tool
// Result]" marker named here is also one that fakeToolUsagePatterns() removes when the model
// repeats it in an answer.
const QString kToolUsage = QStringLiteral(R"TEXT(

## TOOL USAGE - CHOOSE THE RIGHT ACTION (only when tool use is appropriate):
- "is there any X" / "does X exist" → use action="exists" with path="X" or path="*X*"
- "find files named X" / "any X files" → use action="search" with pattern="*X*"
- "list all files" / "show everything" → use action="list" with path="."
- "read file X" → use action="read" with path="X"

IMPORTANT: Do NOT use action="list" when user asks "is there any..." - use "exists" or "search" instead!

## CRITICAL - AFTER RECEIVING TOOL RESULTS:
- YOUR RESPONSE MUST BE BASED ONLY ON THE [Tool Result] DATA - DO NOT MAKE UP OR HALLUCINATE FILES
- If [Tool Result] shows "Found X items matching '*.png': file1.png, file2.png", ONLY list those PNG files
- Do NOT list files that are not in the [Tool Result]
- If user asks "how many X files", COUNT the items in the tool result and give that NUMBER
- If user asks "list image files", ONLY show the files from the search result, NOT all files
- Be precise: the [Tool Result] is the ONLY source of truth for file operations)TEXT");

bool containsAny(const QString &text, const QStringList &needles)
{
    return std::any_of(needles.begin(), needles.end(), [&](const QString &needle) { return text.contains(needle); });
}

// The score as a whole percent, truncated toward zero; 0 for a score that is no finite number.
QString relevancePercent(double score)
{
    // For example, 0.876 gives 87.6 and so "87". A small negative score such as -0.004 truncates
    // to minus zero, which equals 0.0 and is caught below, so "-0" does not appear.
    const double percent = std::trunc(score * 100.0);
    if (!std::isfinite(percent) || percent == 0.0)
        return QStringLiteral("0");
    return QString::number(percent, 'f', 0);
}

QString documentBlock(const SearchResult &hit, qsizetype position)
{
    QString chunk = hit.chunk;
    // The limit counts graphemes, so a cut does not split an emoji or an accented letter. The
    // three dots come on top of the limit.
    if (graphemeCount(chunk) > kMaxContextChunkLength)
        chunk = graphemePrefix(chunk, kMaxContextChunkLength) + QStringLiteral("...");
    // One arg() call with all the values fills the places in a single pass, so a "%1" inside a
    // file name stays as it is. The chunk is appended outside the pattern for the same reason. The
    // "%" after "%4" is the printed percent sign.
    return QStringLiteral("\n### Document %1: %2\nFile: %3\nRelevance: %4%\n\n")
               .arg(QString::number(position), lastPathComponent(hit.originalFilePath()), hit.filePath,
                    relevancePercent(hit.score)) +
           chunk + QStringLiteral("\n\n---");
}

// Whether the letters, marks and numbers of Unicode.
bool isWordCharacter(char32_t codePoint)
{
    // Marks count so that a letter followed by a combining accent does not break a word in two.
    // Underscores, hyphens and dots are not in the list and end a word.
    switch (QChar::category(codePoint)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

// `text` with every match of `pattern` taken out; unchanged when the search runs out of time.
QString removingMatches(const QString &text, const TextRegex &pattern)
{
    QList<TextRegex::Match> matches;
    try {
        // The second argument equals the number of places where a match can start, the end of the
        // text included: 3 for "ab".
        matches = pattern.allMatches(text, text.size() + 1);
    } catch (const RegexError &error) {
        agentServiceLogger().warning(QStringLiteral("Answer left uncleaned: %1").arg(error.description()));
        return text;
    }
    QString result;
    qsizetype position = 0;
    // Copies the stretch between the end of the previous match and the start of this one. This
    // relies on matches arriving in text order without overlap.
    for (const TextRegex::Match &match : matches) {
        result += QStringView(text).mid(position, match.start() - position);
        position = match.start() + match.length();
    }
    result += QStringView(text).mid(position);
    return result;
}

} // namespace

const Logger &agentServiceLogger()
{
    static const Logger instance(QStringLiteral("com.morlenco.vextalk.AgentService"));
    return instance;
}

// Returns true when the query should be answered without tools. Trimming and lowercasing come
// first because both word lists are lowercase. "k" is too short and "thanks" is filler, so both
// give true; "read notes.txt" contains "read" and gives false; "tell me a joke" contains no
// keyword and gives true, with a log entry.
bool isNonsenseQuery(const QString &query)
{
    const QString q = lowercased(query.trimmed());
    if (graphemeCount(q) < 2 || fillerWords().contains(q))
        return true;
    if (containsAny(q, toolKeywords()))
        return false;
    agentServiceLogger().info(
        QStringLiteral("Query '%1...' has no tool keywords - skipping tools").arg(graphemePrefix(q, 30)));
    return true;
}

QString buildAgentSystemPrompt(const QList<SearchResult> &hits, const QString &workingDirectory)
{
    QString prompt = kOpeningLine;
    if (!hits.isEmpty()) {
        prompt += kIndexedContextHeader;
        // Takes the hits in the order given, up to kMaxContextHits, and numbers them from 1.
        // Without hits the header is left out too.
        for (qsizetype i = 0; i < std::min(hits.size(), kMaxContextHits); ++i)
            prompt += documentBlock(hits.at(i), i + 1);
    }
    prompt += kRules;
    prompt += workingDirectory.isEmpty() ? QStringLiteral("(not set)") : workingDirectory;
    prompt += kToolUsage;
    return prompt;
}

// Returns the call unchanged unless it is a filesystem call whose action is in replacedActions()
// and the query asks whether something exists. For "is there any budget file" with action "list",
// the prefix "is there any " leaves "budget file", and the result is action "search", pattern
// "*budget*", path ".".
ParsedToolCall fixToolCallBasedOnIntent(const ParsedToolCall &toolCall, const QString &query)
{
    if (toolCall.name != u"filesystem")
        return toolCall;
    QString action;
    if (const auto entry = toolCall.arguments.find(QStringLiteral("action")); entry != toolCall.arguments.end()) {
        // An action that is missing or no string stays empty, and since the empty text is not in
        // replacedActions() such a call passes through unchanged.
        if (const QString *text = std::get_if<QString>(&entry->second.value))
            action = *text;
    }
    const bool asksForExistence = query.contains(u"is there") || (query.contains(u"does") && query.contains(u"exist")) ||
                                  (query.contains(u"any ") && !query.contains(u"list"));
    if (!asksForExistence || !replacedActions().contains(lowercased(action)))
        return toolCall;

    const QString lowered = lowercased(query);
    for (const QString &prefix : searchWordPrefixes()) {
        const qsizetype found = lowered.indexOf(prefix);
        if (found < 0)
            continue;
        // Only the first prefix found counts: if nothing but stop words follows it, as in "is
        // there a file", the call is returned as it came and later prefixes are not tried.
        const QString word = extractFirstMeaningfulWord(lowered.mid(found + prefix.size()));
        if (word.isEmpty())
            return toolCall;
        const QString pattern = u'*' + word + u'*';
        agentServiceLogger().info(
            QStringLiteral("Fixing tool call: '%1' \u2192 'search' with pattern '%2'").arg(action, pattern));
        // Works on a copy, so arguments other than the three set below are carried over. An
        // existing path is overwritten.
        ParsedToolCall fixed = toolCall;
        fixed.arguments.insert_or_assign(QStringLiteral("action"), AnyCodableValue{QStringLiteral("search")});
        fixed.arguments.insert_or_assign(QStringLiteral("pattern"), AnyCodableValue{pattern});
        fixed.arguments.insert_or_assign(QStringLiteral("path"), AnyCodableValue{QStringLiteral(".")});
        return fixed;
    }
    return toolCall;
}

QString extractFirstMeaningfulWord(const QString &text)
{
    QString piece;
    const auto meaningful = [&piece] { return !piece.isEmpty() && !stopWords().contains(piece); };
    // Going by code points instead of UTF-16 units keeps characters outside the basic plane whole
    // for the category test.
    for (const char32_t codePoint : lowercased(text).toUcs4()) {
        if (isWordCharacter(codePoint)) {
            piece += QString::fromUcs4(&codePoint, 1);
            continue;
        }
        // A separator closes the current piece. In "files named budget.xlsx", "files" and "named"
        // are dropped as stop words, and the dot after "budget" returns it.
        if (meaningful())
            return piece;
        piece.clear();
    }
    // A word that runs to the end of the text has no separator after it, so it is tested here.
    return meaningful() ? piece : QString();
}

QString cleanFakeToolUsage(const QString &answer)
{
    QString text = answer;
    // Each pattern works on what the earlier ones left. If one search fails, its step returns the
    // text as it was and the next patterns still run.
    for (const TextRegex &pattern : fakeToolUsagePatterns())
        text = removingMatches(text, pattern);
    // One replace pass may leave new runs of three, hence the loop: six line breaks become four,
    // then three, then two. Removed blocks leave such gaps, so this comes after the patterns.
    while (text.contains(QStringLiteral("\n\n\n")))
        text.replace(QStringLiteral("\n\n\n"), QStringLiteral("\n\n"));
    return text.trimmed();
}
