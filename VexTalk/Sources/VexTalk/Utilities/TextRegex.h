// Regular expressions in ICU syntax with a wall-clock limit per search, so that a pattern
// from outside (a model, a user) cannot hang the app. Exceeding the limit throws
// `RegexError` of kind `TimeLimitExceeded`.
//
//   TextRegex regex(u"(\\w+)@(\\w+)"_s);
//   for (const TextRegex::Match &m : regex.allMatches(text)) use(m.captured(1));
#pragma once

#include "Utilities/VexTalkError.h"

#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class RegexError : public VexTalkError {
public:
    enum class Kind { InvalidPattern, TimeLimitExceeded };
    RegexError(Kind kind, QString description) : VexTalkError(std::move(description)), m_kind(kind) {}
    [[nodiscard]] Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

class TextRegex {
public:
    struct Options {
        bool caseInsensitive = false;
        bool multiline = false;   // ^ and $ match at line ends
        bool dotAll = false;      // . matches line ends
        std::chrono::milliseconds timeLimit{1000};  // per search call
    };

    // One match: the whole match is group 0; an unmatched group has start -1.
    struct Match {
        QString text;  // the searched text
        QList<std::pair<qsizetype, qsizetype>> groups;  // (start, length) per group
        [[nodiscard]] QString captured(int group = 0) const;
        [[nodiscard]] qsizetype start(int group = 0) const { return groups.at(group).first; }
        [[nodiscard]] qsizetype length(int group = 0) const { return groups.at(group).second; }
    };

    // Throws RegexError(InvalidPattern) with ICU's reason and the offset.
    explicit TextRegex(const QString &pattern, Options options);
    explicit TextRegex(const QString &pattern) : TextRegex(pattern, Options{}) {}
    ~TextRegex();
    TextRegex(TextRegex &&) noexcept;
    TextRegex &operator=(TextRegex &&) noexcept;

    // The first match at or after `from`. Throws RegexError(TimeLimitExceeded).
    [[nodiscard]] std::optional<Match> firstMatch(const QString &text, qsizetype from = 0) const;
    // All non-overlapping matches, at most `maxMatches`; the time limit covers the whole call.
    [[nodiscard]] QList<Match> allMatches(const QString &text, qsizetype maxMatches = 10000) const;

private:
    [[nodiscard]] QList<Match> search(const QString &text, qsizetype from, qsizetype maxMatches) const;

    struct Compiled;
    std::unique_ptr<Compiled> m_compiled;
    Options m_options;
};
