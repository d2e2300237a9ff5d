// The block structure of an assistant message: fenced code blocks and the runs of text
// between them, and the class of each text line (bullet, numbered item, ordinary, empty).
// Plain functions over the message text; ranges are QString (UTF-16) indexes.
//
//   for (const ContentBlock &block : parseContent(text, isStreaming))
//       block.isCode() ? drawCode(*block.language, block.code) : drawText(block.text);
#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

struct ContentBlock {
    enum class Kind { text, code };
    Kind kind = Kind::text;
    QString text;                     // a text block's text
    std::optional<QString> language;  // a code block's tag as written; none without one
    QString code;                     // a code block's code, never empty

    [[nodiscard]] bool isCode() const { return kind == Kind::code; }
    friend bool operator==(const ContentBlock &, const ContentBlock &) = default;
};

struct CodeFence {
    std::optional<QString> language;
    QString code;
    friend bool operator==(const CodeFence &, const CodeFence &) = default;
};

// `text` with an unfinished fence closed: when the non-overlapping occurrences of "```" are
// odd in number, "\n" (unless the text ends with one) and "```" appended.
[[nodiscard]] QString closeIncompleteCodeBlocks(const QString &text);

// The tag and code of one fenced block, fences included: the first line is the tag when it is
// not empty, has no space and at most 19 characters; the code is the rest trimmed as a whole.
// Nothing when the code is empty.
[[nodiscard]] std::optional<CodeFence> extractCodeBlock(QStringView fenced);

// Where the fenced blocks of `text` lie, (start, length) each, searching from `from`: a block
// found lies wholly in the text searched, so one found in a text stays where it is when the
// text grows behind it.
using FenceRange = std::pair<qsizetype, qsizetype>;
[[nodiscard]] QList<FenceRange> fencedBlockRanges(const QString &text, qsizetype from = 0);
// The blocks of `text` (already closed while streaming) whose fenced blocks lie at `fences`.
[[nodiscard]] QList<ContentBlock> blocksAround(const QString &text, const QList<FenceRange> &fences);

// The blocks of a message; while streaming, an unfinished fence is closed first. Text blocks
// are trimmed of line breaks only; a message without any block gives one text block of the
// (closed) text untrimmed.
[[nodiscard]] QList<ContentBlock> parseContent(const QString &content, bool isStreaming);

// How one line of a text block is drawn.
struct LineClass {
    enum class Kind { empty, plain, bullet, numbered };
    Kind kind = Kind::empty;
    QString prefix;  // a numbered item's "12. " as written
    QString body;    // what follows the marker or prefix; a plain line as written
    friend bool operator==(const LineClass &, const LineClass &) = default;
};

// A bullet when the line trimmed of spaces and tabs starts with "- " or "* " (the body is the
// trimmed line after those two characters), else a numbered item when the line starts with
// digits, "." and a space, else plain when not empty.
[[nodiscard]] LineClass classifyLine(QStringView line);
