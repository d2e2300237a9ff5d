#include "ViewModels/MarkdownRenderer.h"

namespace {

QString plainTextOf(const QList<InlineRun> &runs)
{
    QString text;
    for (const InlineRun &run : runs)
        text += run.text;
    return text;
}

// Calls `line` for every "\n"-separated line of `text`.
template<typename Line>
void forEachLine(const QString &text, Line &&line)
{
    const QStringView view(text);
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
    RenderedLine rendered{.kind = lineClass.kind, .prefix = lineClass.prefix};
    if (lineClass.kind == LineClass::Kind::empty)
        return rendered;
    rendered.runs = parseInlineMarkdown(lineClass.body);
    if (rendered.runs) {
        rendered.plainText = plainTextOf(*rendered.runs);
        rendered.richText = inlineRichText(*rendered.runs, style);
    } else {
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
    m_style = style;
    m_lines.clear();
    m_code.clear();
}

QList<RenderedBlock> MarkdownRenderer::render(const QString &content, bool isStreaming)
{
    QHash<QString, RenderedLine> shownLines;
    QHash<CodeKey, RenderedCode> shownCode;
    QList<RenderedBlock> rendered;
    for (ContentBlock &block : parseContent(content, isStreaming)) {
        RenderedBlock out{.block = std::move(block)};
        if (out.block.isCode()) {
            CodeKey key{out.block.language, out.block.code};
            if (const auto shown = shownCode.constFind(key); shown != shownCode.constEnd()) {
                out.code = *shown;
            } else {
                auto kept = m_code.find(key);
                out.code = kept != m_code.end() ? std::move(*kept)
                                                : renderCode(out.block.code, out.block.language, m_style.palette);
                shownCode.insert(std::move(key), out.code);
            }
        } else {
            forEachLine(out.block.text, [&](QStringView line) {
                const QString text = line.toString();
                if (const auto shown = shownLines.constFind(text); shown != shownLines.constEnd()) {
                    out.lines.append(*shown);
                    return;
                }
                auto kept = m_lines.find(text);
                RenderedLine renderedLine = kept != m_lines.end() ? std::move(*kept) : renderLine(line, m_style.inlineStyle);
                shownLines.insert(text, renderedLine);
                out.lines.append(std::move(renderedLine));
            });
        }
        rendered.append(std::move(out));
    }
    m_lines = std::move(shownLines);
    m_code = std::move(shownCode);
    return rendered;
}
