/*
 * Splits message text at pairs of "```" and sorts single lines into bullet, numbered, plain or
 * empty. parseContent first closes an odd fence when streaming, then fencedBlockRanges finds the
 * pairs and blocksAround cuts the text there, passing each pair to extractCodeBlock and the text
 * between to appendTextBlock. The ranges are plain indexes, so blocksAround must get a text in
 * which they still hold. classifyLine stands apart, and no function keeps state between calls.
 */
#include "ViewModels/MarkdownBlocks.h"

namespace {

constexpr QStringView kFence = u"```";
constexpr qsizetype kMaxLanguageLength = 19;

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QStringView trimmedOfLineBreaks(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isLineBreak(text[start]))
        ++start;
    while (end > start && isLineBreak(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

// White space and line breaks at both ends, as a person reads "blank".
bool isSpaceOrLineBreak(QChar c) { return c.isSpace() || isLineBreak(c); }

QStringView trimmedOfWhitespace(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpaceOrLineBreak(text[start]))
        ++start;
    while (end > start && isSpaceOrLineBreak(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

void appendTextBlock(QList<ContentBlock> &blocks, QStringView text)
{
    // Text with nothing but white space makes no block; otherwise only the line breaks at its ends
    // go, so the indentation of the first line survives.
    if (!trimmedOfWhitespace(text).isEmpty())
        blocks.append({.kind = ContentBlock::Kind::text, .text = trimmedOfLineBreaks(text).toString()});
}

// The first "```" at or after `from`, or -1.
qsizetype indexOfFence(QStringView text, qsizetype from)
{
    for (qsizetype at = text.indexOf(u'`', from); at >= 0; at = text.indexOf(u'`', at + 1))
        if (text.sliced(at).startsWith(kFence))
            return at;
    return -1;
}

bool isHorizontalSpace(QChar c) { return c == u'\t' || (c.isSpace() && !isLineBreak(c)); }

} // namespace

QString closeIncompleteCodeBlocks(const QString &text)
{
    qsizetype count = 0;
    // Stepping over the whole fence keeps matches apart: four backticks count once, six count
    // twice.
    for (qsizetype at = indexOfFence(text, 0); at >= 0; at = indexOfFence(text, at + kFence.size()))
        ++count;
    if (count % 2 == 0)
        return text;
    QString closed = text;
    if (!closed.endsWith(u'\n'))
        closed += u'\n';
    closed += kFence;
    return closed;
}

std::optional<CodeFence> extractCodeBlock(QStringView fenced)
{
    if (fenced.startsWith(kFence))
        fenced = fenced.sliced(kFence.size());
    if (fenced.endsWith(kFence))
        fenced.chop(kFence.size());
    CodeFence block;
    const qsizetype firstBreak = fenced.indexOf(u'\n');
    const QStringView firstLine = firstBreak < 0 ? fenced : fenced.first(firstBreak);
    // For "cpp\nint a;\n" the tag is cpp and the code is "int a;". A first line with a space, such
    // as "int a;", is no tag and stays in the code.
    if (!firstLine.isEmpty() && !firstLine.contains(u' ') && firstLine.size() <= kMaxLanguageLength) {
        block.language = firstLine.toString();
        fenced = firstBreak < 0 ? QStringView() : fenced.sliced(firstBreak + 1);
    }
    const QStringView code = trimmedOfWhitespace(fenced);
    if (code.isEmpty())
        return std::nullopt;
    block.code = code.toString();
    return block;
}

QList<FenceRange> fencedBlockRanges(const QString &text, qsizetype from)
{
    // A block is what "```(\w*)\n?([\s\S]*?)```" matches: neither the tag's word characters
    // nor the line break hold a backtick, so the lazy body always ends at the first "```" after
    // the opening one, and an opening "```" without one after it leaves no block behind it.
    QList<FenceRange> fences;
    for (qsizetype open = indexOfFence(text, from); open >= 0; open = indexOfFence(text, from)) {
        const qsizetype close = indexOfFence(text, open + kFence.size());
        if (close < 0)
            break;
        // The closing fence is used up and cannot open the next block: in "a```b```c```d" the
        // range is (1, 7), the search goes on from 8, and the fence at 9 finds no partner.
        from = close + kFence.size();
        fences.append({open, from - open});
    }
    return fences;
}

QList<ContentBlock> blocksAround(const QString &text, const QList<FenceRange> &fences)
{
    QList<ContentBlock> blocks;
    qsizetype remaining = 0;
    for (const auto &[start, length] : fences) {
        appendTextBlock(blocks, QStringView(text).sliced(remaining, start - remaining));
        if (std::optional<CodeFence> fence = extractCodeBlock(QStringView(text).sliced(start, length)))
            blocks.append({.kind = ContentBlock::Kind::code, .language = std::move(fence->language),
                           .code = std::move(fence->code)});
        // Moves past the fence even when it held no code, so its backticks do not turn up in the
        // next text block.
        remaining = start + length;
    }
    appendTextBlock(blocks, QStringView(text).sliced(remaining));
    // Reached for empty or blank text and for fences without code; the caller gets at least one
    // block in any case.
    if (blocks.isEmpty())
        blocks.append({.kind = ContentBlock::Kind::text, .text = text});
    return blocks;
}

QList<ContentBlock> parseContent(const QString &content, bool isStreaming)
{
    const QString text = isStreaming ? closeIncompleteCodeBlocks(content) : content;
    return blocksAround(text, fencedBlockRanges(text));
}

LineClass classifyLine(QStringView line)
{
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && isHorizontalSpace(line[start]))
        ++start;
    while (end > start && isHorizontalSpace(line[end - 1]))
        --end;
    const QStringView trimmed = line.sliced(start, end - start);
    // A lone "- " loses its space to the trim, fails this test and comes out plain.
    if (trimmed.startsWith(u"- ") || trimmed.startsWith(u"* "))
        return {.kind = LineClass::Kind::bullet, .body = trimmed.sliced(2).toString()};
    // Digits are counted in the untrimmed line, so an indented "1. a" is plain; "12. a" has two
    // and splits into prefix "12. " and body "a".
    qsizetype digits = 0;
    while (digits < line.size() && line[digits].isDigit())
        ++digits;
    if (digits > 0 && line.sliced(digits).startsWith(u". "))
        return {.kind = LineClass::Kind::numbered, .prefix = line.first(digits + 2).toString(),
                .body = line.sliced(digits + 2).toString()};
    // Only a line of length zero is empty; one made of spaces is plain.
    if (line.isEmpty())
        return {};
    return {.kind = LineClass::Kind::plain, .body = line.toString()};
}
