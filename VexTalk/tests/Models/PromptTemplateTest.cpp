/*
 * Pins the prompt categories and the built-in prompt list, then checks that the list is built once
 * and shared within a process. The full table of expected texts is compared by position, so order
 * counts as much as content. The once-only test takes the list's address from several threads at
 * the same time, then runs a helper program and compares the ids it prints with this process's
 * own. The last test shows that a template's category is free text, which need not match a known
 * category.
 */
#include "Models/PromptTemplate.h"
#include "Views/SymbolCatalog.h"
#include "test_paths.h"

#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(PromptCategory, AllCasesInOrderAndExactRawValues)
{
    const char *const raw[] = {"Writing", "Analysis", "Research", "Learning", "Coding", "General"};
    // Both arrays are indexed together below, so a length mismatch has to end the test before the
    // loop reads past the shorter one.
    ASSERT_EQ(std::size(raw), kPromptCategoryAllCases.size());
    for (size_t i = 0; i < kPromptCategoryAllCases.size(); ++i) {
        EXPECT_EQ(rawValue(kPromptCategoryAllCases[i]), QString::fromLatin1(raw[i]));
        // The lookup must invert rawValue, so each text is checked in both directions.
        EXPECT_EQ(promptCategory(QString::fromLatin1(raw[i])), kPromptCategoryAllCases[i]);
    }
    // Matching is exact: a change of case, a trailing space or empty text gives no category, not a
    // default one.
    for (const char *wrong : {"writing", "WRITING", "Writing ", "", "Other"})
        EXPECT_FALSE(promptCategory(QString::fromLatin1(wrong))) << wrong;
}

TEST(PromptTemplate, DefaultPromptsAreTheFifteenBuiltins)
{
    // Reordering, adding or rewording a built-in prompt means changing this table at the same
    // position.
    const struct {
        const char *title, *category, *icon, *prompt;
    } expected[] = {
        {"Summarize Document", "Writing", "doc.text.fill",
         "Provide a comprehensive summary of this document. Include the main points, key takeaways, and any important conclusions."},
        {"Improve Writing", "Writing", "wand.and.stars",
         "Review and improve the following text. Fix grammar, enhance clarity, and make it more concise while preserving the original meaning."},
        {"Generate Outline", "Writing", "list.bullet.indent",
         "Create a detailed outline based on this content. Use hierarchical structure with main topics and subtopics."},
        {"Find Key Insights", "Analysis", "lightbulb.fill",
         "Analyze these documents and extract the most important insights, patterns, and findings. Present them in order of significance."},
        {"Compare and Contrast", "Analysis", "rectangle.split.2x1",
         "Compare and contrast the main ideas in these documents. Highlight similarities, differences, and unique perspectives."},
        {"Identify Action Items", "Analysis", "checklist",
         "Extract all action items, tasks, TODOs, and follow-ups mentioned in these documents. Organize them by priority if possible."},
        {"Extract Main Concepts", "Research", "brain.head.profile",
         "What are the main concepts, theories, or ideas discussed in these documents? Explain each one briefly."},
        {"Find Open Questions", "Research", "questionmark.circle.fill",
         "Identify any open questions, problems, or gaps in knowledge mentioned in these documents that need further research."},
        {"List References", "Research", "link",
         "Extract all references, citations, sources, and external resources mentioned in these documents."},
        {"Create Study Guide", "Learning", "book.fill",
         "Create a comprehensive study guide from these documents. Include key concepts, definitions, and important points to remember."},
        {"Explain Like I'm 5", "Learning", "person.2.fill",
         "Explain the main concepts in these documents using simple language, as if explaining to a 5-year-old."},
        {"Generate Quiz", "Learning", "questionmark.app.fill",
         "Create a quiz with 10 questions to test understanding of the key concepts in these documents. Include answers."},
        {"Explain Code", "Coding", "chevron.left.forwardslash.chevron.right",
         "Explain what this code does, how it works, and any important patterns or techniques used."},
        {"Find Bugs", "Coding", "ant.fill",
         "Review this code for potential bugs, errors, or issues. Explain what could go wrong and suggest fixes."},
        {"Optimize Performance", "Coding", "speedometer",
         "Suggest ways to optimize the performance of this code. Focus on algorithmic improvements and best practices."},
    };
    const QList<PromptTemplate> &prompts = PromptTemplate::defaultPrompts();
    ASSERT_EQ(size_t(prompts.size()), std::size(expected));
    // A set drops duplicates, so after the loop its size equals the list's only if no two prompts
    // share an id.
    QSet<QString> ids;
    for (qsizetype i = 0; i < prompts.size(); ++i) {
        const PromptTemplate &p = prompts[i];
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(p.title, QString::fromUtf8(expected[i].title));
        EXPECT_EQ(p.category, QString::fromUtf8(expected[i].category));
        // The category is stored as text, so this catches a misspelled one that the table might
        // repeat.
        EXPECT_TRUE(promptCategory(p.category));
        EXPECT_EQ(p.icon, QString::fromUtf8(expected[i].icon));
        // An icon name missing from the symbol catalog fails here, even when it agrees with the
        // table.
        EXPECT_TRUE(SymbolCatalog::shared().contains(p.icon));
        EXPECT_EQ(p.prompt, QString::fromUtf8(expected[i].prompt));
        EXPECT_TRUE(p.isBuiltin);
        EXPECT_FALSE(p.isFavorite);
        // A hyphenated UUID has 32 hex digits and 4 hyphens, 36 characters in all; the next check
        // requires upper case.
        EXPECT_EQ(p.id.size(), 36);
        EXPECT_EQ(p.id, p.id.toUpper());
        EXPECT_TRUE(p.createdAt.isValid());
        EXPECT_EQ(p.createdAt, p.updatedAt);
        // Comparing with the first prompt makes the whole list share a single timestamp.
        EXPECT_EQ(p.createdAt, prompts[0].createdAt);
        ids.insert(p.id);
    }
    EXPECT_EQ(ids.size(), prompts.size());
    EXPECT_EQ(prompts[10].title.toUtf8(), QByteArray("Explain Like I'm 5"));  // ASCII apostrophe
}

TEST(PromptTemplate, DefaultPromptsAreBuiltOncePerProcess)
{
    // Sized in advance and never resized, so each thread can write its own slot without a lock.
    std::vector<const QList<PromptTemplate> *> seen(4, nullptr);
    {
        // A jthread joins in its destructor, so closing this inner scope guarantees that every
        // slot is written before the loop below reads it.
        std::vector<std::jthread> threads;
        for (size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&seen, i] { seen[i] = &PromptTemplate::defaultPrompts(); });
    }
    // Equal addresses mean that all four threads and this one got the same list object, not merely
    // equal copies.
    for (const auto *list : seen)
        EXPECT_EQ(list, &PromptTemplate::defaultPrompts());
    EXPECT_EQ(PromptTemplate::defaultPrompts()[0].id, PromptTemplate::defaultPrompts()[0].id);

    // Another process builds its own ids.
    QProcess other;
    other.start(QString::fromUtf8(VEXTALK_PRINT_DEFAULT_PROMPT_IDS), {});
    // waitForFinished also returns false if the program could not be started, so this covers a bad
    // path as well as a run of over 30 seconds.
    ASSERT_TRUE(other.waitForFinished(30'000));
    ASSERT_EQ(other.exitCode(), 0);
    // The helper ends every id with a newline, so a plain split would leave an empty piece at the
    // end and give 16 entries for 15 prompts.
    const QStringList otherIds = QString::fromUtf8(other.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(otherIds.size(), PromptTemplate::defaultPrompts().size());
    // Ids are compared by position: the same prompt must carry a different id in the other
    // process.
    for (qsizetype i = 0; i < otherIds.size(); ++i)
        EXPECT_NE(otherIds[i], PromptTemplate::defaultPrompts()[i].id);
}

TEST(PromptTemplate, AnyCategoryTextIsKept)
{
    // Lower-case "writing" differs from the known "Writing", so the lookup fails while the
    // template keeps the text as given.
    PromptTemplate custom{.id = QStringLiteral("P"), .title = QStringLiteral("Mine"), .category = QStringLiteral("writing")};
    EXPECT_FALSE(promptCategory(custom.category));
    EXPECT_EQ(custom.category, QStringLiteral("writing"));
}

} // namespace
