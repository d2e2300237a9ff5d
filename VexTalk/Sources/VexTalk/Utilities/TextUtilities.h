// Unicode text helpers on ICU. Every "character" count or cut of user text goes through the
// grapheme functions (user-perceived characters, extended grapheme clusters), never through
// QString::size().
//
//   graphemeCount(u"e\u0301x"_s) == 2;  graphemePrefix(text, 40);
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The number of extended grapheme clusters in `text`.
[[nodiscard]] qsizetype graphemeCount(const QString &text);
// The first `count` grapheme clusters of `text` (all of it when it has fewer).
[[nodiscard]] QString graphemePrefix(const QString &text, qsizetype count);
// The longest run of whole grapheme clusters from the start of `text` whose UTF-8 form takes
// at most `maxBytes` bytes (all of `text` when it fits).
[[nodiscard]] QString graphemePrefixWithinUtf8(const QString &text, qsizetype maxBytes);
// `text` without the spaces and tabs (Unicode horizontal white space) at either end; line
// breaks stay.
[[nodiscard]] QString trimmingHorizontalWhitespace(const QString &text);
// `text` with a word joiner (U+2060) between every two neighbouring grapheme clusters of which
// neither is white space, for display: a layout then breaks such text only at white space, or
// anywhere inside a token longer than the line, never after a hyphen or a slash.
[[nodiscard]] QString joiningWithinTokens(const QString &text);
// `text` without word joiners: the text a person copies from `joiningWithinTokens(text)` (a
// joiner of the original goes too).
[[nodiscard]] QString withoutWordJoiners(const QString &text);
// Full Unicode lower-casing in the root locale ("İ" becomes "i̇").
[[nodiscard]] QString lowercased(const QString &text);
// Whether `text` contains `needle` under full Unicode case folding.
[[nodiscard]] bool containsIgnoringCase(const QString &text, const QString &needle);
// `bytes` as UTF-8, or nothing when they are not well-formed UTF-8 (overlong forms,
// surrogates and truncated sequences included).
[[nodiscard]] std::optional<QString> decodeUtf8Strict(const QByteArray &bytes);
// `bytes` as UTF-8 with every ill-formed sequence replaced by U+FFFD.
[[nodiscard]] QString decodeUtf8Lossy(const QByteArray &bytes);
// Appends `text` to the rich text `out` with every character shown as itself: "&", "<", ">",
// quotes escaped, line breaks as "<br>".
void appendHtmlEscaped(QString &out, QStringView text);
