/*
 * Holds the built-in prompt library as a constant table and turns it into PromptTemplate records
 * on first use. Categories travel as text: rawValue supplies the name stored in a record, and
 * promptCategory maps such a name back to the enumerator. Both use one name table indexed by the
 * enumerator's number, so the enum and that table must change together. Decoding a template from
 * JSON is separate from the built-in list and leaves it untouched.
 */
#include "Models/PromptTemplate.h"

#include "Utilities/Clock.h"
#include "Utilities/Identifiers.h"

namespace {

// Plain pointers to literals let the table be constant data; the QString copies, ids and dates are
// added only in buildDefaultPrompts.
struct BuiltinPrompt {
    const char *title;
    PromptCategory category;
    const char *icon;
    const char *prompt;
};

// Row order is the order of the list that defaultPrompts returns. The first five categories have
// three rows each, and general has none, so a view grouped by category must cope with an empty
// group.
const BuiltinPrompt kBuiltinPrompts[] = {
    {"Summarize Document", PromptCategory::writing, "doc.text.fill",
     "Provide a comprehensive summary of this document. Include the main points, key takeaways, and any important "
     "conclusions."},
    {"Improve Writing", PromptCategory::writing, "wand.and.stars",
     "Review and improve the following text. Fix grammar, enhance clarity, and make it more concise while preserving "
     "the original meaning."},
    {"Generate Outline", PromptCategory::writing, "list.bullet.indent",
     "Create a detailed outline based on this content. Use hierarchical structure with main topics and subtopics."},
    {"Find Key Insights", PromptCategory::analysis, "lightbulb.fill",
     "Analyze these documents and extract the most important insights, patterns, and findings. Present them in order "
     "of significance."},
    {"Compare and Contrast", PromptCategory::analysis, "rectangle.split.2x1",
     "Compare and contrast the main ideas in these documents. Highlight similarities, differences, and unique "
     "perspectives."},
    {"Identify Action Items", PromptCategory::analysis, "checklist",
     "Extract all action items, tasks, TODOs, and follow-ups mentioned in these documents. Organize them by priority "
     "if possible."},
    {"Extract Main Concepts", PromptCategory::research, "brain.head.profile",
     "What are the main concepts, theories, or ideas discussed in these documents? Explain each one briefly."},
    {"Find Open Questions", PromptCategory::research, "questionmark.circle.fill",
     "Identify any open questions, problems, or gaps in knowledge mentioned in these documents that need further "
     "research."},
    {"List References", PromptCategory::research, "link",
     "Extract all references, citations, sources, and external resources mentioned in these documents."},
    {"Create Study Guide", PromptCategory::learning, "book.fill",
     "Create a comprehensive study guide from these documents. Include key concepts, definitions, and important "
     "points to remember."},
    {"Explain Like I'm 5", PromptCategory::learning, "person.2.fill",
     "Explain the main concepts in these documents using simple language, as if explaining to a 5-year-old."},
    {"Generate Quiz", PromptCategory::learning, "questionmark.app.fill",
     "Create a quiz with 10 questions to test understanding of the key concepts in these documents. Include answers."},
    {"Explain Code", PromptCategory::coding, "chevron.left.forwardslash.chevron.right",
     "Explain what this code does, how it works, and any important patterns or techniques used."},
    {"Find Bugs", PromptCategory::coding, "ant.fill",
     "Review this code for potential bugs, errors, or issues. Explain what could go wrong and suggest fixes."},
    {"Optimize Performance", PromptCategory::coding, "speedometer",
     "Suggest ways to optimize the performance of this code. Focus on algorithmic improvements and best practices."},
};

// Indexed by int(category), so the order must match the declaration of PromptCategory: coding is 4
// and gives "Coding". These names are also stored in records, so changing one stops promptCategory
// from recognising text saved under the old name.
const char *const kCategoryNames[] = {"Writing", "Analysis", "Research", "Learning", "Coding", "General"};

QList<PromptTemplate> buildDefaultPrompts()
{
    // Read once before the loop, so the built-in templates share one time and createdAt equals
    // updatedAt in each of them.
    const QDateTime now = Clock::now();
    QList<PromptTemplate> prompts;
    for (const BuiltinPrompt &builtin : kBuiltinPrompts) {
        // Designated initialisers must follow the declaration order of the fields in
        // PromptTemplate; moving a field there means moving it here too.
        prompts.append(PromptTemplate{
            .id = newUUID(),
            .title = QString::fromUtf8(builtin.title),
            .prompt = QString::fromUtf8(builtin.prompt),
            .category = rawValue(builtin.category),
            .icon = QString::fromUtf8(builtin.icon),
            .isBuiltin = true,
            .isFavorite = false,
            .createdAt = now,
            .updatedAt = now,
        });
    }
    return prompts;
}

} // namespace

// The value must be one of the declared enumerators, because it is used as an array index without
// a range check.
QString rawValue(PromptCategory category)
{
    return QString::fromLatin1(kCategoryNames[int(category)]);
}

// Compares against the same table that rawValue reads, so promptCategory(rawValue(c)) gives c
// back. Text outside the table, such as "writing" in lower case, gives nothing; a template's
// category may hold such text, so callers must handle that case.
std::optional<PromptCategory> promptCategory(const QString &raw)
{
    for (PromptCategory category : kPromptCategoryAllCases) {
        if (raw == QLatin1String(kCategoryNames[int(category)]))
            return category;
    }
    return std::nullopt;
}

const QList<PromptTemplate> &PromptTemplate::defaultPrompts()
{
    // The ids are made during this one build, so they stay the same for the rest of the process
    // but must not be expected to match those of another run.
    static const QList<PromptTemplate> prompts = buildDefaultPrompts();  // thread-safe one-time initialisation
    return prompts;
}

// Members go through field, so a missing or null key throws, even for the two flags that have
// defaults in the struct. The category is read as plain text and not checked against
// PromptCategory. Braced initialisers run in order, so the first bad member is the one reported.
PromptTemplate decodePromptTemplate(const Json &json)
{
    requireObject(json);
    return PromptTemplate{
        .id = field(json, "id", decodeString),
        .title = field(json, "title", decodeString),
        .prompt = field(json, "prompt", decodeString),
        .category = field(json, "category", decodeString),
        .icon = field(json, "icon", decodeString),
        .isBuiltin = field(json, "isBuiltin", decodeBool),
        .isFavorite = field(json, "isFavorite", decodeBool),
        .createdAt = field(json, "createdAt", decodeDate),
        .updatedAt = field(json, "updatedAt", decodeDate),
    };
}
