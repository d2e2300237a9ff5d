/*
 * Turns message text into blocks of formatted lines and highlighted code, either from nothing or
 * with results kept between calls. Both ways end in the same two functions, one for a text line
 * and one for a code block. The renderer first settles the fences, then splits the text around
 * them, then fills each block from the block at the same index last time, from its hashes, or by
 * formatting anew. What it returns also becomes the basis for the next call.
 */
#include "ViewModels/MarkdownRenderer.h"

namespace {

QString plainTextOf(const QList<InlineRun> &runs)
{
    // A single run needs no joining, so its text is returned without building a new string.
    if (runs.size() == 1)
        return runs.front().text;
    qsizetype size = 0;
    for (const InlineRun &run : runs)
        size += run.text.size();
    QString text;
    text.reserve(size);
    for (const InlineRun &run : runs)
        text += run.text;
    return text;
}

// Calls `line` for every "\n"-separated line of `text`.
template<typename Line>
void forEachLine(const QString &text, Line &&line)
{
    const QStringView view(text);
    // Separators are not terminators here: "a\nb\n" gives "a", "b" and an empty last line, and an
    // empty text gives one empty line.
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = view.indexOf(u'\n', start);
        line(view.sliced(start, (end < 0 ? view.size() : end) - start));
        if (end < 0)
            return;
        start = end + 1;
    }
}

} // namespace

RenderedLine renderLine(QStringView line, const InlineStyle &style)
{
    const LineClass lineClass = classifyLine(line);
    // A plain line's body is the line itself.
    RenderedLine rendered{.source = lineClass.kind == LineClass::Kind::plain ? lineClass.body : line.toString(),
                          .kind = lineClass.kind, .prefix = lineClass.prefix};
    // An empty line leaves `runs` unset too, so unset runs mean refused text only when the kind is
    // not empty.
    if (lineClass.kind == LineClass::Kind::empty)
        return rendered;
    rendered.runs = parseInlineMarkdown(lineClass.body);
    if (rendered.runs) {
        rendered.plainText = plainTextOf(*rendered.runs);
        rendered.richText = inlineRichText(*rendered.runs, style);
    } else {
        // The body is shown verbatim rather than the whole line, because a numbered item's prefix
        // is held in its own field and would otherwise appear twice.
        rendered.plainText = lineClass.body;
        rendered.richText = plainRichText(lineClass.body);
    }
    return rendered;
}

RenderedCode renderCode(const QString &code, const std::optional<QString> &language, const HighlightPalette &palette)
{
    RenderedCode rendered{.spans = highlightSyntax(code, language)};
    rendered.richText = highlightedRichText(code, rendered.spans, palette);
    return rendered;
}

QList<RenderedBlock> renderFresh(const QString &content, bool isStreaming, const MarkdownStyle &style)
{
    QList<RenderedBlock> rendered;
    for (ContentBlock &block : parseContent(content, isStreaming)) {
        RenderedBlock out{.block = std::move(block)};
        if (out.block.isCode())
            out.code = renderCode(out.block.code, out.block.language, style.palette);
        else
            forEachLine(out.block.text, [&](QStringView line) { out.lines.append(renderLine(line, style.inlineStyle)); });
        rendered.append(std::move(out));
    }
    return rendered;
}

void MarkdownRenderer::setStyle(const MarkdownStyle &style)
{
    if (style == m_style)
        return;
    // The hashes are keyed by text alone, not by style, so results kept across this change would
    // come back in the old style.
    m_style = style;
    m_content.clear();
    m_fences.clear();
    m_previous.clear();
    m_lines.clear();
    m_code.clear();
}

QList<RenderedBlock> MarkdownRenderer::render(const QString &content, bool isStreaming)
{
    const QString text = isStreaming ? closeIncompleteCodeBlocks(content) : content;
    QList<FenceRange> fences;
    qsizetype searchFrom = 0;
    // Old fences can be reused only if the text grew at its end and the streaming flag is the
    // same, since that flag decides whether the searched text is the closed form or the content
    // itself.
    if (isStreaming == m_streaming && content.startsWith(m_content)) {
        for (const FenceRange &fence : std::as_const(m_fences)) {
            // With 100 old characters, a fence at 20 of length 30 ends at 50 and is kept; one at
            // 80 of length 25 ends at 105, past the old content, so it is dropped and the search
            // starts again from 50.
            if (fence.first + fence.second > m_content.size())
                break;
            fences.append(fence);
            searchFrom = fence.first + fence.second;
        }
    }
    fences += fencedBlockRanges(text, searchFrom);
    m_content = content;
    m_streaming = isStreaming;
    m_fences = fences;

    QList<ContentBlock> blocks = blocksAround(text, fences);
    QList<RenderedBlock> rendered;
    rendered.reserve(blocks.size());
    for (qsizetype index = 0; index < blocks.size(); ++index) {
        RenderedBlock out{.block = std::move(blocks[index])};
        // Points into `m_previous`, which must therefore stay unchanged until the loop is done.
        const RenderedBlock *previous = index < m_previous.size() ? &m_previous[index] : nullptr;
        if (out.block.isCode()) {
            if (previous && previous->block == out.block) {
                out.code = previous->code;
            } else {
                CodeKey key{out.block.language, out.block.code};
                auto kept = m_code.constFind(key);
                if (kept == m_code.constEnd())
                    kept = m_code.insert(key, renderCode(out.block.code, out.block.language, m_style.palette));
                out.code = *kept;
            }
        } else {
            const bool sameKind = previous && !previous->block.isCode();
            forEachLine(out.block.text, [&](QStringView line) {
                const qsizetype at = out.lines.size();
                // The position is tried first because it needs neither a string made from the view
                // nor a hash lookup; a line that moved to another place is still found by its text
                // below.
                if (sameKind && at < previous->lines.size() && previous->lines[at].source == line) {
                    out.lines.append(previous->lines[at]);
                    return;
                }
                const QString text = line.toString();
                auto kept = m_lines.constFind(text);
                if (kept == m_lines.constEnd())
                    kept = m_lines.insert(text, renderLine(line, m_style.inlineStyle));
                out.lines.append(*kept);
            });
        }
        rendered.append(std::move(out));
    }
    prune(rendered);
    m_previous = rendered;
    return rendered;
}

void MarkdownRenderer::prune(const QList<RenderedBlock> &shown)
{
    qsizetype shownLines = 0;
    qsizetype shownCode = 0;
    for (const RenderedBlock &block : shown) {
        shownLines += block.lines.size();
        shownCode += block.block.isCode() ? 1 : 0;
    }
    // The fixed allowance keeps short messages from pruning on each call: with 10 lines shown, up
    // to 276 entries stay, and the 277th makes the hash be rebuilt from the shown lines alone.
    if (m_lines.size() > 2 * shownLines + 256) {
        QHash<QString, RenderedLine> kept;
        for (const RenderedBlock &block : shown)
            for (const RenderedLine &line : block.lines)
                kept.insert(line.source, line);
        m_lines = std::move(kept);
    }
    // The same rule with a smaller allowance: 3 code blocks shown let 22 results stay.
    if (m_code.size() > 2 * shownCode + 16) {
        QHash<CodeKey, RenderedCode> kept;
        for (const RenderedBlock &block : shown)
            if (block.block.isCode())
                kept.insert({block.block.language, block.block.code}, block.code);
        m_code = std::move(kept);
    }
}
