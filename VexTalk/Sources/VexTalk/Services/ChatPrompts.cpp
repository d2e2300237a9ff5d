/*
 * Turns a question, its search results and the earlier conversation into the system and user
 * prompts for a language model. buildPrompts() picks the system text by whether there are results,
 * then joins the history, the question, the document excerpts and a closing instruction. The
 * helpers return an empty string when they have nothing to show, so their sections drop out.
 * Excerpts and history are cut to fixed limits, but the question goes in whole.
 */
#include "Services/ChatPrompts.h"

#include "Platform/Logger.h"
#include "Services/AIService.h"
#include "Utilities/FilePaths.h"
#include "Utilities/TextUtilities.h"

#include <QStringList>

namespace {

const QString kDocumentAssistantPrompt = QStringLiteral(
    "You are a helpful document assistant. Answer questions based on the provided document context.\n"
    "\n"
    "RULES:\n"
    "- Answer based on the document content provided below\n"
    "- Be concise but informative (2-4 sentences)\n"
    "- Mention the file name when referencing information\n"
    "- If the context doesn't contain the answer, say so honestly\n"
    "- Do NOT make up information not in the context\n"
    "- Consider the conversation history when answering follow-up questions");

const QString kGeneralAssistantPrompt = QStringLiteral(
    "You are a helpful AI assistant. Answer questions clearly and concisely.\n"
    "\n"
    "RULES:\n"
    "- Be concise but informative (2-4 sentences)\n"
    "- Consider the conversation history when answering follow-up questions\n"
    "- Be friendly and natural in your responses");

// Together these bound the prompt: at most 2 x 250 = 500 clusters of document text and 8 x 200 =
// 1600 of history, plus names, labels and dots.
constexpr qsizetype kContextResults = 2;
constexpr qsizetype kChunkLimit = 250;
constexpr qsizetype kHistoryEntries = 8;
constexpr qsizetype kHistoryEntryLimit = 200;
constexpr qsizetype kLoggedChunkLength = 50;
constexpr qsizetype kLoggedContextLength = 200;

// The first `limit` clusters of `text` and "..." when it is longer, else `text`.
QString shortened(const QString &text, qsizetype limit)
{
    // The head is a prefix of the text, so equal sizes mean that nothing was cut. With a limit of
    // 250, a text of exactly 250 clusters comes back unchanged and one of 251 gets its first 250
    // and the dots.
    const QString head = graphemePrefix(text, limit);
    return head.size() == text.size() ? text : head + QStringLiteral("...");
}

QString documentName(const SearchResult &result)
{
    return lastPathComponent(result.originalFilePath());
}

QString documentContext(const QList<SearchResult> &searchResults)
{
    QStringList entries;
    // Takes the results in the order given, so the caller must put the best ones first. The
    // std::min is needed because first() may not be asked for more elements than the list holds.
    for (const SearchResult &result : searchResults.first(std::min(kContextResults, searchResults.size())))
        entries.append(QLatin1Char('[') + documentName(result) + QStringLiteral("]\n")
                       + shortened(result.chunk, kChunkLimit));
    return entries.join(QLatin1Char('\n'));
}

QString conversationSection(const QList<ConversationEntry> &history)
{
    if (history.isEmpty())
        return {};
    QStringList lines;
    // Keeps the newest entries in their original order: of 10 entries, the third to the tenth are
    // used.
    for (const ConversationEntry &entry : history.last(std::min(kHistoryEntries, history.size()))) {
        // Any role other than "user" is labelled as the assistant.
        const QString label = entry.role == u"user" ? QStringLiteral("User") : QStringLiteral("Assistant");
        lines.append(label + QStringLiteral(": ") + shortened(entry.content, kHistoryEntryLimit));
    }
    return QStringLiteral("\nConversation history:\n") + lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace

ChatPrompts buildPrompts(const QString &query, const QList<SearchResult> &searchResults,
                         const QList<ConversationEntry> &history, bool disableThinking)
{
    aiServiceLogger().info(QStringLiteral("buildPrompts called with %1 search results, %2 history messages")
                      .arg(searchResults.size())
                      .arg(history.size()));
    for (qsizetype p = 0; p < searchResults.size(); ++p) {
        const SearchResult &result = searchResults[p];
        // The three texts go into one arg() call, which fills all places in a single pass; with
        // chained calls, a "%2" inside a file name or chunk would be taken for a place to fill.
        aiServiceLogger().debug(QStringLiteral("  Result %1: %2 - %3...")
                           .arg(QString::number(p), documentName(result),
                                graphemePrefix(result.chunk, kLoggedChunkLength)));
    }

    // This agrees with the context test below: each result used adds at least its bracketed name,
    // so the context is empty exactly when there are no results.
    QString system = searchResults.isEmpty() ? kGeneralAssistantPrompt : kDocumentAssistantPrompt;
    if (disableThinking)
        system += QStringLiteral("\n/no_think");

    const QString context = documentContext(searchResults);
    aiServiceLogger().debug(QStringLiteral("Final context: ")
                   + (context.isEmpty() ? QStringLiteral("(EMPTY)") : graphemePrefix(context, kLoggedContextLength))
                   + QStringLiteral("..."));

    QString contextSection;
    QString instruction = QStringLiteral("Answer based on the conversation history above.");
    if (!context.isEmpty()) {
        contextSection = QStringLiteral("\nContext from your documents:\n") + context + QLatin1Char('\n');
        instruction = QStringLiteral("Answer the question based on the context and conversation history above.");
    }
    // Without history or results, the question "Hi" gives "Question: Hi", a line break and the
    // instruction. The history section ends with its own line break, so the question starts on a
    // new line.
    const QString user = conversationSection(history) + QStringLiteral("Question: ") + query + contextSection
                         + QLatin1Char('\n') + instruction;

    aiServiceLogger().debug(QStringLiteral("=== FULL USER PROMPT ==="));
    aiServiceLogger().debug(user);
    aiServiceLogger().debug(QStringLiteral("=== FULL SYSTEM PROMPT ==="));
    aiServiceLogger().debug(system);
    aiServiceLogger().debug(QStringLiteral("=== END PROMPTS ==="));
    return {system, user};
}
