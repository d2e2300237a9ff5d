// What an assistant message shows: its blocks (MarkdownBlocks.h), each text line classified
// and inline-formatted (InlineMarkdown.h), each code block highlighted (SyntaxHighlighter.h),
// as rich text in the given style. The block split runs over the whole text each time; line
// formatting is kept by line text and highlighting by tag and code from one render to the
// next (and dropped when no longer shown), so a streamed update formats only what is new or
// changed: a line equal to the one at the same place last time is taken as it was, others are
// looked up, and only new ones formatted. When the text only grew, the fences found wholly
// inside the old text stand and the search for more starts after them. A render always equals `renderFresh` of the text.
//
//   MarkdownRenderer renderer(style);
//   for (const QString &prefix : updates) show(renderer.render(prefix, true));
#pragma once

#include "ViewModels/InlineMarkdown.h"
#include "ViewModels/MarkdownBlocks.h"
#include "ViewModels/SyntaxHighlighter.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

struct MarkdownStyle {
    InlineStyle inlineStyle;
    HighlightPalette palette;
    friend bool operator==(const MarkdownStyle &, const MarkdownStyle &) = default;
};

struct RenderedLine {
    QString source;                         // the line as written
    LineClass::Kind kind = LineClass::Kind::empty;
    QString prefix;                         // a numbered item's prefix as written
    std::optional<QList<InlineRun>> runs;   // nothing: the parser refused the text, drawn verbatim
    QString plainText;                      // the text as a reader sees it (markers and prefix apart)
    QString richText;                       // what the line's text view shows
    friend bool operator==(const RenderedLine &, const RenderedLine &) = default;
};

struct RenderedCode {
    QList<HighlightSpan> spans;
    QString richText;
    friend bool operator==(const RenderedCode &, const RenderedCode &) = default;
};

struct RenderedBlock {
    ContentBlock block;
    QList<RenderedLine> lines;  // a text block's lines, one per "\n"-separated line
    RenderedCode code;          // a code block's colours
    friend bool operator==(const RenderedBlock &, const RenderedBlock &) = default;
};

[[nodiscard]] RenderedLine renderLine(QStringView line, const InlineStyle &style);
[[nodiscard]] RenderedCode renderCode(const QString &code, const std::optional<QString> &language,
                                      const HighlightPalette &palette);
// The message rendered from nothing.
[[nodiscard]] QList<RenderedBlock> renderFresh(const QString &content, bool isStreaming, const MarkdownStyle &style);

class MarkdownRenderer {
public:
    explicit MarkdownRenderer(MarkdownStyle style = {}) : m_style(std::move(style)) {}

    [[nodiscard]] const MarkdownStyle &style() const { return m_style; }
    // A new style forgets every kept result.
    void setStyle(const MarkdownStyle &style);

    [[nodiscard]] QList<RenderedBlock> render(const QString &content, bool isStreaming);

private:
    struct CodeKey {
        std::optional<QString> language;
        QString code;
        friend bool operator==(const CodeKey &, const CodeKey &) = default;
        friend size_t qHash(const CodeKey &key, size_t seed)
        {
            return qHashMulti(seed, key.language.has_value(), key.language.value_or(QString()), key.code);
        }
    };

    // Drops kept results that the last render did not show once they outnumber those it did.
    void prune(const QList<RenderedBlock> &shown);

    MarkdownStyle m_style;
    // The text rendered last, whether it was streaming, and where its fences were.
    QString m_content;
    bool m_streaming = false;
    QList<FenceRange> m_fences;
    QList<RenderedBlock> m_previous;
    QHash<QString, RenderedLine> m_lines;
    QHash<CodeKey, RenderedCode> m_code;
};
