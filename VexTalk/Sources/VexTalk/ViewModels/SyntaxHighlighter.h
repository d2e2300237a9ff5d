// The code block's highlighter: one keyword list per language family and five patterns,
// applied as successive colouring passes over the whole code through `TextRegex`, later
// passes overwriting earlier colours. It does not tokenise; the order of the passes decides.
//
//   const QList<HighlightSpan> spans = highlightSyntax(code, u"py"_s);
//   view.setText(highlightedRichText(code, spans, palette));
#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

enum class HighlightRole : quint8 { none, keyword, string, comment, number, typeName };

// One coloured range of the code, in UTF-16 indexes.
struct HighlightSpan {
    qsizetype start = 0;
    qsizetype length = 0;
    HighlightRole role = HighlightRole::none;
    friend bool operator==(const HighlightSpan &, const HighlightSpan &) = default;
};

// The keyword list of a tag, compared lower-cased; any other tag or none: the default list.
[[nodiscard]] const QStringList &keywordList(const std::optional<QString> &language);

// How the keyword pass searches: one expression for the whole list, or one per word (the same
// spans; a word whose search fails is skipped alone).
enum class KeywordSearch { combined, perWord };

// The colour spans of `code`, ascending and disjoint, uncoloured text left out.
[[nodiscard]] QList<HighlightSpan> highlightSyntax(const QString &code, const std::optional<QString> &language,
                                                   KeywordSearch keywordSearch = KeywordSearch::combined);

// The colours by role (`none` unused: such text has the view's own colour).
using HighlightPalette = std::array<QColor, 6>;

// Rich text of `code` with the spans in their colours; every character escaped, white space
// and line breaks kept.
[[nodiscard]] QString highlightedRichText(const QString &code, const QList<HighlightSpan> &spans,
                                          const HighlightPalette &palette);
