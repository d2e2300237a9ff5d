// Inline Markdown of one line, by CommonMark's inline rules for code spans, emphasis and
// strong emphasis ("*", "_"), strikethrough ("~~"), links, autolinks and backslash escapes.
// Everything else stays literal: block markers, raw HTML, entities; an image shows its alt
// text and loads nothing. White space stays as typed. The runs become rich text in which
// every character of the line is escaped, so nothing of the message is ever markup.
//
//   if (auto runs = parseInlineMarkdown(line)) label.setText(inlineRichText(*runs, style));
#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

struct InlineRun {
    QString text;
    bool strong = false;
    bool emphasis = false;
    bool strikethrough = false;
    bool code = false;
    QString link;  // the destination of a link as written (escapes resolved); empty outside links
    friend bool operator==(const InlineRun &, const InlineRun &) = default;
};

// The runs of `line`, neighbours with the same formatting merged; nothing when the parser
// refuses the line (text that is not well-formed UTF-16).
[[nodiscard]] std::optional<QList<InlineRun>> parseInlineMarkdown(QStringView line);

struct InlineStyle {
    QColor link;
    QString codeFamily;
    friend bool operator==(const InlineStyle &, const InlineStyle &) = default;
};

// Rich text of the runs: each character escaped, spaces kept, links as anchors in the link
// colour, code spans in the code family.
[[nodiscard]] QString inlineRichText(const QList<InlineRun> &runs, const InlineStyle &style);
// Rich text of `text` drawn verbatim.
[[nodiscard]] QString plainRichText(QStringView text);

// The link a click may open: only http, https and mailto destinations.
[[nodiscard]] std::optional<QUrl> openableLink(const QString &destination);
