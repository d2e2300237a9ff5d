/*
 * Checks, character for character, the prompts that buildPrompts makes from a question, search
 * results and conversation history, and the lines it logs on the way. Most tests run a table of
 * cases through buildPrompts, varying one input and comparing the whole user prompt, so a changed
 * line break or section order fails them as well. Text made of multi-unit emoji shows that limits
 * count what a reader sees as one character. The last tests capture the log and change its filter,
 * which has to be put back for the tests that follow.
 */
#include "Services/ChatPrompts.h"

#include "Platform/Logger.h"
#include "Utilities/TextUtilities.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString kLabel = u"com.morlenco.vextalk.AIService"_s;

// The empty entry becomes the blank line before the rules. join adds no line break at the end, so
// the "/no_think" suffix has to bring its own.
const QString kDocumentAssistant = QStringList{
    u"You are a helpful document assistant. Answer questions based on the provided document context."_s,
    QString(),
    u"RULES:"_s,
    u"- Answer based on the document content provided below"_s,
    u"- Be concise but informative (2-4 sentences)"_s,
    u"- Mention the file name when referencing information"_s,
    u"- If the context doesn't contain the answer, say so honestly"_s,
    u"- Do NOT make up information not in the context"_s,
    u"- Consider the conversation history when answering follow-up questions"_s,
}.join(u'\n');

const QString kGeneralAssistant = QStringList{
    u"You are a helpful AI assistant. Answer questions clearly and concisely."_s,
    QString(),
    u"RULES:"_s,
    u"- Be concise but informative (2-4 sentences)"_s,
    u"- Consider the conversation history when answering follow-up questions"_s,
    u"- Be friendly and natural in your responses"_s,
}.join(u'\n');

// One grapheme cluster of seven code points (a ZWJ family), eleven UTF-16 units.
const QString kFamily = u"👨‍👩‍👧‍👦"_s;

// Text whose length differs by the unit counted: clusters(250) is 250 characters to a reader but
// 2750 UTF-16 units. A limit applied to QString::size() would cut it far too early, or in the
// middle of an emoji.
QString clusters(qsizetype count)
{
    return kFamily.repeated(count);
}

// The line number and the score are fixed because the expected prompts show neither of them.
SearchResult hit(const QString &path, const QString &chunk)
{
    return SearchResult(path, 1, chunk, 0.5);
}

// Sets the log filter for one test and restores the default.
struct LogFilter {
    explicit LogFilter(const QString &filter) { Logger::configure(filter); }
    // Runs even when a fatal assertion leaves the test early, so a debug filter does not reach the
    // next test.
    ~LogFilter() { Logger::configure(u"info"_s); }
};

TEST(ChatPrompts, TheSystemPromptsAreExact)
{
    // The two lengths guard the expected texts above, so an accidental edit there is noticed even
    // if the same slip is made in the prompts.
    EXPECT_EQ(graphemeCount(kDocumentAssistant), 434);
    EXPECT_EQ(graphemeCount(kGeneralAssistant), 239);
    const QList<SearchResult> one{hit(u"/d/f.pdf"_s, u"C"_s)};
    // Whether there are search results decides which system prompt is used. The last argument only
    // adds a "/no_think" line to it and leaves the user prompt as it is.
    EXPECT_EQ(buildPrompts(u"Q"_s, one, {}, false).system, kDocumentAssistant);
    EXPECT_EQ(buildPrompts(u"Q"_s, {}, {}, false).system, kGeneralAssistant);
    EXPECT_EQ(buildPrompts(u"Q"_s, one, {}, true).system, kDocumentAssistant + u"\n/no_think"_s);
    EXPECT_EQ(buildPrompts(u"Q"_s, {}, {}, true).system, kGeneralAssistant + u"\n/no_think"_s);
    EXPECT_EQ(buildPrompts(u"Q"_s, {}, {}, true).user, buildPrompts(u"Q"_s, {}, {}, false).user);
}

TEST(ChatPrompts, HistoryQuestionAndOneResultGiveTheTenLinePrompt)
{
    const ChatPrompts prompts =
        buildPrompts(u"Q"_s, {hit(u"/docs/f.pdf"_s, u"C"_s)}, {{u"user"_s, u"A"_s}, {u"assistant"_s, u"B"_s}}, false);
    // The adjacent literals join into one, and the u prefix and _s suffix then apply to all of it.
    // The leading line break counts as the first of the ten lines, and the result is cited by its
    // file name without the folder.
    EXPECT_EQ(prompts.user, u"\n"
                            "Conversation history:\n"
                            "User: A\n"
                            "Assistant: B\n"
                            "Question: Q\n"
                            "Context from your documents:\n"
                            "[f.pdf]\n"
                            "C\n"
                            "\n"
                            "Answer the question based on the context and conversation history above."_s);
}

struct UserPromptCase {
    const char *name;
    QString query;
    QList<SearchResult> results;
    QList<ConversationEntry> history;
    QString expected;
};

TEST(ChatPrompts, UserPromptSections)
{
    // The sections come in a fixed order, and one without content leaves no heading behind. The
    // closing sentence depends only on whether there are results. A name like report.pdf.txt loses
    // ".txt" and scan.png.ocr.txt loses ".ocr.txt". The question of 300 clusters is longer than
    // the limits for chunks and history, which shows that neither applies to it. An empty chunk
    // still takes up its line, hence the three line breaks after [e.md].
    const std::vector<UserPromptCase> cases{
        {"nothing but the question", u"Q"_s, {}, {}, u"Question: Q\nAnswer based on the conversation history above."_s},
        {"the question is never cut or trimmed", u"  "_s + clusters(300) + u"\n"_s, {}, {},
         u"Question:   "_s + clusters(300) + u"\n\nAnswer based on the conversation history above."_s},
        {"history without results", u"Q"_s, {}, {{u"user"_s, u" A "_s}},
         u"\nConversation history:\nUser:  A \nQuestion: Q\nAnswer based on the conversation history above."_s},
        {"a sidecar is cited by its document", u"Q"_s, {hit(u"/d/report.pdf.txt"_s, u"x"_s)}, {},
         u"Question: Q\nContext from your documents:\n[report.pdf]\nx\n\n"
         "Answer the question based on the context and conversation history above."_s},
        {"an image sidecar", u"Q"_s, {hit(u"/d/scan.png.ocr.txt"_s, u"x"_s)}, {},
         u"Question: Q\nContext from your documents:\n[scan.png]\nx\n\n"
         "Answer the question based on the context and conversation history above."_s},
        {"only the first two of five results", u"Q"_s,
         {hit(u"/a/1.md"_s, u"one"_s), hit(u"/a/2.md"_s, u"two"_s), hit(u"/a/3.md"_s, u"three"_s),
          hit(u"/a/4.md"_s, u"four"_s), hit(u"/a/5.md"_s, u"five"_s)},
         {},
         u"Question: Q\nContext from your documents:\n[1.md]\none\n[2.md]\ntwo\n\n"
         "Answer the question based on the context and conversation history above."_s},
        {"an empty chunk still makes a context", u"Q"_s, {hit(u"/a/e.md"_s, QString())}, {},
         u"Question: Q\nContext from your documents:\n[e.md]\n\n\n"
         "Answer the question based on the context and conversation history above."_s},
    };
    for (const UserPromptCase &c : cases) {
        // Names the failing case in the output, since all cases share the same expectation line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(buildPrompts(c.query, c.results, c.history, false).user, c.expected);
    }
}

struct CutCase {
    const char *name;
    QString text;
    QString expected;
};

// The limit is inclusive, and the three dots come on top of it: 251 clusters become 250 plus
// "...". In the last case each cluster is a letter and a combining accent, so 251 of them are 502
// units, of which 500 are kept.
TEST(ChatPrompts, ChunksAreCutAt250Clusters)
{
    const std::vector<CutCase> cases{
        {"249 stays", clusters(249), clusters(249)},
        {"250 stays", clusters(250), clusters(250)},
        {"251 is cut", clusters(251), clusters(250) + u"..."_s},
        {"a long chunk is cut", clusters(1000), clusters(250) + u"..."_s},
        {"combining marks count with their base", u"e\u0301"_s.repeated(251), u"e\u0301"_s.repeated(250) + u"..."_s},
    };
    for (const CutCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A plain f.txt keeps its name; ".txt" is dropped only where another extension stands
        // before it, as in the sidecar cases above.
        const QString user = buildPrompts(u"Q"_s, {hit(u"/f.txt"_s, c.text)}, {}, false).user;
        EXPECT_EQ(user, u"Question: Q\nContext from your documents:\n[f.txt]\n"_s + c.expected
                            + u"\n\nAnswer the question based on the context and conversation history above."_s);
    }
}

// The same rule as for chunks but with a limit of 200, applied to each entry's text without its
// label. The ASCII case covers text where clusters and UTF-16 units are equal in number.
TEST(ChatPrompts, HistoryEntriesAreCutAt200Clusters)
{
    const std::vector<CutCase> cases{
        {"200 stays", clusters(200), clusters(200)},
        {"201 is cut", clusters(201), clusters(200) + u"..."_s},
        {"ASCII 201 is cut", QString(201, u'a'), QString(200, u'a') + u"..."_s},
    };
    for (const CutCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString user = buildPrompts(u"Q"_s, {}, {{u"assistant"_s, c.text}}, false).user;
        EXPECT_EQ(user, u"\nConversation history:\nAssistant: "_s + c.expected
                            + u"\nQuestion: Q\nAnswer based on the conversation history above."_s);
    }
}

// Of twelve numbered entries, 1 to 4 are dropped from the front, and 5 to 12 keep their order.
TEST(ChatPrompts, OnlyTheLastEightHistoryEntriesOldestFirst)
{
    QList<ConversationEntry> history;
    for (int i = 1; i <= 12; ++i)
        history.append({u"user"_s, QString::number(i)});
    const QString user = buildPrompts(u"Q"_s, {}, history, false).user;
    EXPECT_EQ(user, u"\nConversation history:\nUser: 5\nUser: 6\nUser: 7\nUser: 8\nUser: 9\nUser: 10\nUser: 11\n"
                    "User: 12\nQuestion: Q\nAnswer based on the conversation history above."_s);
}

// The comparison is exact: another case, a leading space or an empty role all give the label
// Assistant.
TEST(ChatPrompts, OnlyTheExactRoleUserIsLabelledUser)
{
    const std::vector<std::pair<QString, QString>> cases{
        {u"user"_s, u"User"_s},       {u"assistant"_s, u"Assistant"_s}, {u"system"_s, u"Assistant"_s},
        {u"tool"_s, u"Assistant"_s},  {u"User"_s, u"Assistant"_s},      {u" user"_s, u"Assistant"_s},
        {QString(), u"Assistant"_s},
    };
    for (const auto &[role, label] : cases) {
        SCOPED_TRACE(role.toStdString());
        const QString user = buildPrompts(u"Q"_s, {}, {{role, u"x"_s}}, false).user;
        EXPECT_TRUE(user.startsWith(u"\nConversation history:\n"_s + label + u": x\n"_s)) << user.toStdString();
    }
}

TEST(ChatPrompts, TheDefaultLevelLogsOnlyTheCounts)
{
    LogCapture capture;
    const QString chunk = u"secret-chunk-text"_s;
    (void)buildPrompts(u"private-question"_s, {hit(u"/d/private-file.pdf"_s, chunk)},
                       {{u"user"_s, u"private-history"_s}}, false);
    const QList<LogRecord> records = capture.records(kLabel, LogLevel::Trace);
    // Fatal, since the next lines read the first record.
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].level, LogLevel::Info);
    EXPECT_EQ(records[0].text, u"buildPrompts called with 1 search results, 1 history messages");
    // Asks for the records of all labels, so a private text logged under some other label is found
    // too.
    for (const LogRecord &record : capture.records()) {
        for (const QString &text : {u"private-question"_s, chunk, u"private-history"_s})
            EXPECT_FALSE(record.text.contains(text)) << record.text.toStdString();
    }
}

TEST(ChatPrompts, DebugLoggingShowsEveryResultAndBothPrompts)
{
    // Lowers the level for this one label and leaves the rest at info.
    LogFilter debug(u"info,com.morlenco.vextalk.AIService=debug"_s);
    LogCapture capture;
    QList<SearchResult> results;
    for (int i = 0; i < 5; ++i)
        results.append(hit(u"/d/%1.pdf.txt"_s.arg(i), clusters(60)));
    const ChatPrompts prompts = buildPrompts(u"Q"_s, results, {}, false);

    QStringList texts;
    for (const LogRecord &record : capture.records(kLabel, LogLevel::Trace))
        texts.append(record.text);
    QStringList expected{u"buildPrompts called with 5 search results, 0 history messages"_s};
    // All five results are logged, although only the first two go into the prompt. Each chunk of
    // 60 clusters is shortened to 50 for its line.
    for (int i = 0; i < 5; ++i)
        expected.append(u"  Result %1: %1.pdf - "_s.arg(i) + clusters(50) + u"..."_s);
    const QString context = u"[0.pdf]\n"_s + clusters(60) + u"\n[1.pdf]\n"_s + clusters(60);
    // The context is 137 clusters long (8 + 60 + 9 + 60), so the limit of 200 does not shorten it,
    // yet the dots are added all the same.
    expected.append(u"Final context: "_s + graphemePrefix(context, 200) + u"..."_s);
    expected.append({u"=== FULL USER PROMPT ==="_s, prompts.user, u"=== FULL SYSTEM PROMPT ==="_s, prompts.system,
                     u"=== END PROMPTS ==="_s});
    EXPECT_EQ(texts, expected);
    // Asking from Info upwards leaves just the line with the counts, so the prompts stay out of
    // the log at the default level.
    EXPECT_EQ(capture.records(kLabel, LogLevel::Info).size(), 1) << "prompt texts are debug lines";
}

TEST(ChatPrompts, AnEmptyContextIsLoggedAsEmpty)
{
    LogFilter debug(u"debug"_s);
    LogCapture capture;
    (void)buildPrompts(u"Q"_s, {}, {}, false);
    // The placeholder stands in for the missing text and gets the same dots as a real context.
    EXPECT_TRUE(capture.contains(kLabel, LogLevel::Debug, u"Final context: (EMPTY)..."_s));
}

} // namespace
