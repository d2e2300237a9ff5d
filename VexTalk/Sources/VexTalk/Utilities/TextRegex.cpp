/*
 * Compiles a pattern once and runs each search with a fresh ICU matcher and a deadline of its own.
 * The constructor turns the options into ICU flags and reports a bad pattern as an exception. Both
 * public searches go through search(), which copies the group offsets out of the matcher. ICU
 * polls keepMatching() during a long match, and its false comes back as a status that search()
 * turns into the time limit error.
 */
#include "Utilities/TextRegex.h"

#include "Utilities/IcuText.h"

#include <unicode/regex.h>

struct TextRegex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

struct Deadline {
    std::chrono::steady_clock::time_point at;
};

// ICU calls this every few thousand steps of a long match; false stops the match.
UBool keepMatching(const void *context, int32_t)
{
    return std::chrono::steady_clock::now() < static_cast<const Deadline *>(context)->at;
}

} // namespace

QString TextRegex::Match::captured(int group) const
{
    // The group number must be one the pattern has, since at() requires a valid index.
    const auto [start, length] = groups.at(group);
    return start < 0 ? QString() : text.mid(start, length);
}

TextRegex::TextRegex(const QString &pattern, Options options)
    : m_compiled(std::make_unique<Compiled>()), m_options(options)
{
    uint32_t flags = 0;
    if (options.caseInsensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    if (options.multiline)
        flags |= UREGEX_MULTILINE;
    if (options.dotAll)
        flags |= UREGEX_DOTALL;
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    m_compiled->pattern.reset(icu::RegexPattern::compile(toIcu(pattern), flags, parseError, status));
    if (U_FAILURE(status)) {
        throw RegexError(RegexError::Kind::InvalidPattern,
                         QStringLiteral("Invalid regular expression at offset %1: %2")
                             .arg(parseError.offset)
                             .arg(QString::fromLatin1(u_errorName(status))));
    }
}

// Defined here, where Compiled is complete, because unique_ptr needs the full type to delete it.
TextRegex::~TextRegex() = default;
TextRegex::TextRegex(TextRegex &&) noexcept = default;
TextRegex &TextRegex::operator=(TextRegex &&) noexcept = default;

std::optional<TextRegex::Match> TextRegex::firstMatch(const QString &text, qsizetype from) const
{
    QList<Match> found = search(text, from, 1);
    if (found.isEmpty())
        return std::nullopt;
    return found.takeFirst();
}

QList<TextRegex::Match> TextRegex::allMatches(const QString &text, qsizetype maxMatches) const
{
    return search(text, 0, maxMatches);
}

QList<TextRegex::Match> TextRegex::search(const QString &text, qsizetype from, qsizetype maxMatches) const
{
    QList<Match> matches;
    // The matcher refers to this string and does not copy it, so it has to live as long as the
    // matcher.
    const icu::UnicodeString input = icuAliasOf(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(m_compiled->pattern->matcher(input, status));
    // Set once before the loop, so the finds of one call share the limit.
    Deadline deadline{std::chrono::steady_clock::now() + m_options.timeLimit};
    matcher->setMatchCallback(keepMatching, &deadline, status);
    if (U_FAILURE(status) || from > text.size())
        return matches;
    matcher->reset(int64_t(from), status);
    while (matches.size() < maxMatches && matcher->find(status)) {
        Match match{text, {}};
        for (int32_t group = 0; group <= matcher->groupCount(); ++group) {
            // For "(a)|(b)" on "b" the groups become (0, 1), (-1, 0) and (0, 1).
            const int32_t start = matcher->start(group, status);
            const int32_t end = matcher->end(group, status);
            match.groups.append({start, start < 0 ? 0 : end - start});
        }
        matches.append(std::move(match));
    }
    // Matches found before the deadline are dropped with the exception.
    if (status == U_REGEX_STOPPED_BY_CALLER)
        throw RegexError(RegexError::Kind::TimeLimitExceeded,
                         QStringLiteral("The regular expression took longer than %1 ms").arg(m_options.timeLimit.count()));
    return matches;
}
