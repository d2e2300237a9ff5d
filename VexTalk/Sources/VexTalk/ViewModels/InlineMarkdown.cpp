/*
 * Parses one line of inline Markdown into formatted runs and writes runs or plain text as rich
 * text. The parser scans left to right, gathering the shown text in one buffer while nodes mark
 * slices of it; delimiter runs and brackets are remembered by node index until their partners turn
 * up. A closing bracket with a valid target settles the emphasis inside it at once, and the end of
 * the line settles the rest. Markup that was used up is hidden by shortening its node, and
 * neighbours of equal format are then merged into runs. A separate check decides which link
 * destinations count as openable.
 */
#include "ViewModels/InlineMarkdown.h"

#include "Utilities/TextUtilities.h"

#include <array>
#include <vector>

namespace {

using namespace Qt::StringLiterals;

// A piece of the line: literal text, a code span or what is left of a delimiter run or a
// bracket; the formatting around it counted as the delimiters pair up.
struct Node {
    qsizetype start = 0;   // where its text lies in the parser's text
    qsizetype length = 0;
    // The three counts give the nesting depth of each format; only whether they are above zero
    // matters in the end.
    int strong = 0;
    int emphasis = 0;
    int strikethrough = 0;
    bool code = false;
    QString link;
};

// A run of equal markers that may still pair up. It refers to its node by index, which stays valid
// while the node vector grows.
struct Delimiter {
    qsizetype node;
    char16_t marker;
    // Markers not yet used up; it falls as pairs are made, while original keeps the length as
    // written for the rule of three.
    qsizetype count;
    qsizetype original;
    bool canOpen;
    bool canClose;
    bool alive = true;
};

// An opening "[" or "![" waiting for its "]".
struct Bracket {
    qsizetype node;
    bool image;
    qsizetype firstDelimiter;  // delimiters from here on lie inside the brackets
    // Cleared once a link has been formed inside, after which the bracket can only be literal
    // text.
    bool active = true;
};

// Covers all four ASCII ranges, symbols such as "$" and "+" included. The same set decides what a
// backslash can escape.
bool isAsciiPunctuation(char32_t c)
{
    return (c >= u'!' && c <= u'/') || (c >= u':' && c <= u'@') || (c >= u'[' && c <= u'`') || (c >= u'{' && c <= u'~');
}

bool isUnicodeWhitespace(char32_t c)
{
    return c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r' || QChar::category(c) == QChar::Separator_Space;
}

// Symbols count as punctuation along with the punctuation categories proper, so a currency sign or
// an emoji beside a marker affects whether it can open or close.
bool isUnicodePunctuation(char32_t c)
{
    if (c < 0x80)
        return isAsciiPunctuation(c);
    switch (QChar::category(c)) {
    case QChar::Punctuation_Connector: case QChar::Punctuation_Dash: case QChar::Punctuation_Open:
    case QChar::Punctuation_Close: case QChar::Punctuation_InitialQuote: case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other: case QChar::Symbol_Math: case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier: case QChar::Symbol_Other:
        return true;
    default:
        return false;
    }
}

// Each high surrogate must be followed directly by a low one, and a low one may not stand alone.
// The extra step in the loop skips the second half of a valid pair.
bool isWellFormed(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate()) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
                return false;
            ++i;
        } else if (text[i].isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

// Serves for a single parse, since its buffer and stacks are not reset. It only views the line,
// which must outlive the call to parse.
class InlineParser {
public:
    explicit InlineParser(QStringView line) : m_line(line)
    {
        // The pieces' text never outgrows the line.
        m_text.reserve(line.size());
        m_nodes.reserve(8);
    }

    QList<InlineRun> parse()
    {
        qsizetype i = 0;
        while (i < m_line.size()) {
            const QChar c = m_line[i];
            switch (c.unicode()) {
            case u'\\':
                // An escaped character goes straight into the text and is never examined as
                // markup: in "\*a*" only the second asterisk becomes a delimiter. Before anything
                // but ASCII punctuation the backslash itself is kept.
                if (i + 1 < m_line.size() && isAsciiPunctuation(m_line[i + 1].unicode())) {
                    m_text += m_line[i + 1];
                    i += 2;
                } else {
                    m_text += c;
                    ++i;
                }
                break;
            case u'`': i = codeSpan(i); break;
            case u'*': case u'_': case u'~': i = delimiterRun(i); break;
            case u'<': i = autolink(i); break;
            case u'!':
                if (i + 1 < m_line.size() && m_line[i + 1] == u'[') {
                    openBracket(u"![", true);
                    i += 2;
                } else {
                    m_text += c;
                    ++i;
                }
                break;
            case u'[': openBracket(u"[", false); ++i; break;
            case u']': i = closeBracket(i); break;
            default: {
                // Plain characters up to the next one that may start a construct, at once.
                qsizetype end = i + 1;
                while (end < m_line.size() && !isSpecial(m_line[end]))
                    ++end;
                m_text += m_line.sliced(i, end - i);
                i = end;
                break;
            }
            }
        }
        // Text after the last construct is not yet a node; without this it would be missing from
        // the runs.
        flush();
        processEmphasis(0);
        return runs();
    }

private:
    // Must list every character that has a case of its own in parse. One left out would be
    // swallowed by the plain-text loop whenever it follows ordinary text.
    static bool isSpecial(QChar c)
    {
        switch (c.unicode()) {
        case u'\\': case u'`': case u'*': case u'_': case u'~': case u'<': case u'!': case u'[': case u']':
            return true;
        default:
            return false;
        }
    }

    // Literal text gathered since the last piece becomes a piece of its own.
    void flush()
    {
        if (m_text.size() > m_literalStart)
            m_nodes.push_back({.start = m_literalStart, .length = m_text.size() - m_literalStart});
        m_literalStart = m_text.size();
    }

    // Adds a piece that must not blend with the text around it and returns its index. Pending
    // literal text is flushed first so that nodes keep the order of the line, and the literal
    // start moves past the new text so that no character belongs to two nodes.
    qsizetype pushNode(QStringView text, Node node)
    {
        flush();
        node.start = m_text.size();
        node.length = text.size();
        m_text += text;
        m_literalStart = m_text.size();
        m_nodes.push_back(std::move(node));
        return qsizetype(m_nodes.size()) - 1;
    }

    [[nodiscard]] qsizetype runLength(qsizetype at, QChar c) const
    {
        qsizetype end = at;
        while (end < m_line.size() && m_line[end] == c)
            ++end;
        return end - at;
    }

    // A backtick string and the next one of the same length around a code span; without a
    // closer the backticks are literal.
    qsizetype codeSpan(qsizetype at)
    {
        const qsizetype length = runLength(at, u'`');
        for (qsizetype search = at + length; search < m_line.size();) {
            const qsizetype next = m_line.indexOf(u'`', search);
            if (next < 0)
                break;
            // Backtick strings are compared whole and skipped whole, so a longer or shorter one
            // never closes the span. In "`` ` ``" the single backtick is passed over and the final
            // two match.
            const qsizetype closing = runLength(next, u'`');
            if (closing == length) {
                QStringView content = m_line.sliced(at + length, next - at - length);
                const bool allSpaces = std::all_of(content.begin(), content.end(), [](QChar s) { return s == u' '; });
                // One space is dropped from each side, which lets content begin or end with a
                // backtick: the example's " ` " becomes "`". Content made of spaces alone is kept
                // as it is.
                if (content.size() >= 2 && content.front() == u' ' && content.back() == u' ' && !allSpaces)
                    content = content.sliced(1, content.size() - 2);
                pushNode(content, {.code = true});
                return next + closing;
            }
            search = next + closing;
        }
        // Only the opening backticks become literal; scanning resumes right after them, so markup
        // further on still works.
        m_text += m_line.sliced(at, length);
        return at + length;
    }

    // The start of the line reads as a newline, and so does its end in codePointAt, which makes
    // both count as whitespace beside a marker. Surrogate pairs are joined, as half a pair has no
    // useful category.
    [[nodiscard]] char32_t codePointBefore(qsizetype at) const
    {
        if (at <= 0)
            return u'\n';
        if (at >= 2 && m_line[at - 1].isLowSurrogate() && m_line[at - 2].isHighSurrogate())
            return QChar::surrogateToUcs4(m_line[at - 2], m_line[at - 1]);
        return m_line[at - 1].unicode();
    }

    [[nodiscard]] char32_t codePointAt(qsizetype at) const
    {
        if (at >= m_line.size())
            return u'\n';
        if (at + 1 < m_line.size() && m_line[at].isHighSurrogate() && m_line[at + 1].isLowSurrogate())
            return QChar::surrogateToUcs4(m_line[at], m_line[at + 1]);
        return m_line[at].unicode();
    }

    // Decides from the characters on either side whether a run may open or close emphasis, then
    // queues it for processEmphasis. The markers are stored as text at first, so those that find
    // no partner appear as typed.
    qsizetype delimiterRun(qsizetype at)
    {
        const QChar marker = m_line[at];
        const qsizetype length = runLength(at, marker);
        // Strikethrough takes one or two tildes; a longer run is plain text.
        if (marker == u'~' && length > 2) {
            m_text += m_line.sliced(at, length);
            return at + length;
        }
        const char32_t before = codePointBefore(at);
        const char32_t after = codePointAt(at + length);
        // A run can open when text follows directly. If punctuation follows, whitespace or
        // punctuation must also come before it. The closing test is the mirror image.
        const bool leftFlanking = !isUnicodeWhitespace(after) &&
            (!isUnicodePunctuation(after) || isUnicodeWhitespace(before) || isUnicodePunctuation(before));
        const bool rightFlanking = !isUnicodeWhitespace(before) &&
            (!isUnicodePunctuation(before) || isUnicodeWhitespace(after) || isUnicodePunctuation(after));
        bool canOpen = leftFlanking;
        bool canClose = rightFlanking;
        // Underscores inside a word stay literal: in "snake_case" the run touches letters on both
        // sides, so it can neither open nor close, whereas an asterisk there could do both.
        if (marker == u'_') {
            canOpen = leftFlanking && (!rightFlanking || isUnicodePunctuation(before));
            canClose = rightFlanking && (!leftFlanking || isUnicodePunctuation(after));
        }
        const qsizetype node = pushNode(m_line.sliced(at, length), {});
        m_delimiters.push_back({.node = node, .marker = marker.unicode(), .count = length, .original = length,
                                .canOpen = canOpen, .canClose = canClose});
        return at + length;
    }

    // "<scheme:…>" or "<address@host>"; anything else leaves the "<" literal.
    qsizetype autolink(qsizetype at)
    {
        const qsizetype close = m_line.indexOf(u'>', at + 1);
        // Rules out both a missing ">" (index -1) and an empty "<>".
        if (close > at + 1) {
            const QStringView inside = m_line.sliced(at + 1, close - at - 1);
            if (isUriAutolink(inside)) {
                pushNode(inside, {.link = inside.toString()});
                return close + 1;
            }
            if (isEmailAutolink(inside)) {
                pushNode(inside, {.link = u"mailto:"_s + inside.toString()});
                return close + 1;
            }
        }
        m_text += m_line[at];
        return at + 1;
    }

    static bool isUriAutolink(QStringView text)
    {
        const qsizetype colon = text.indexOf(u':');
        // The colon's index is the length of the scheme, so 2 to 32 characters are allowed;
        // "<a:b>" stays literal because its scheme has just one.
        if (colon < 2 || colon > 32 || !isAsciiLetter(text[0]))
            return false;
        for (QChar c : text.first(colon))
            if (!isAsciiLetter(c) && !c.isDigit() && c != u'+' && c != u'.' && c != u'-')
                return false;
        for (QChar c : text.sliced(colon + 1))
            if (c.unicode() <= u' ' || c == u'<' || c == u'>' || c.unicode() == 0x7F)
                return false;
        return true;
    }

    static bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
    static bool isAsciiAlphanumeric(QChar c) { return isAsciiLetter(c) || (c >= u'0' && c <= u'9'); }

    static bool isEmailAutolink(QStringView text)
    {
        const qsizetype atSign = text.indexOf(u'@');
        if (atSign < 1 || atSign + 1 >= text.size())
            return false;
        static constexpr QStringView localExtras = u".!#$%&'*+/=?^_`{|}~-";
        for (QChar c : text.first(atSign))
            if (!isAsciiAlphanumeric(c) && !localExtras.contains(c))
                return false;
        // Splitting keeps empty labels, so a doubled or trailing dot in the host is refused.
        for (QStringView label : text.sliced(atSign + 1).split(u'.')) {
            if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
                return false;
            for (QChar c : label)
                if (!isAsciiAlphanumeric(c) && c != u'-')
                    return false;
        }
        return true;
    }

    // The bracket is stored as ordinary text and stays visible unless closeBracket finds a target
    // for it. The delimiter count taken here marks where the emphasis inside begins.
    void openBracket(QStringView text, bool image)
    {
        const qsizetype node = pushNode(text, {});
        m_brackets.push_back({.node = node, .image = image, .firstDelimiter = qsizetype(m_delimiters.size())});
    }

    // Pairs "]" with the latest opening bracket. That bracket is removed whether or not a link
    // results, so the next "]" looks at the one before it. On failure both brackets remain as text
    // and the delimiters between them can still pair with outer ones.
    qsizetype closeBracket(qsizetype at)
    {
        if (m_brackets.empty()) {
            m_text += u']';
            return at + 1;
        }
        const Bracket opener = m_brackets.back();
        m_brackets.pop_back();
        if (!opener.active) {
            m_text += u']';
            return at + 1;
        }
        const std::optional<std::pair<QString, qsizetype>> target = inlineLinkTarget(at + 1);
        if (!target) {
            m_text += u']';
            return at + 1;
        }
        // The text since the last piece must become a node first, or it would miss the link set
        // below.
        flush();
        // Emphasis inside the brackets is settled before anything outside, so a marker within link
        // text cannot pair with one beyond it.
        processEmphasis(opener.firstDelimiter);
        // Hides the opening bracket; the closing one and the target are never added to the text.
        // An image therefore leaves just its description, without a link.
        m_nodes[size_t(opener.node)].length = 0;
        if (!opener.image) {
            // Overwrites links already set on these nodes, so an autolink inside link text takes
            // the outer destination.
            for (size_t n = size_t(opener.node) + 1; n < m_nodes.size(); ++n)
                m_nodes[n].link = target->first;
            // A link holds no other link.
            for (Bracket &earlier : m_brackets)
                if (!earlier.image)
                    earlier.active = false;
        }
        return target->second;
    }

    // "(destination "title")" at `at`: the destination with its escapes resolved and the
    // index after the ")".
    [[nodiscard]] std::optional<std::pair<QString, qsizetype>> inlineLinkTarget(qsizetype at) const
    {
        if (at >= m_line.size() || m_line[at] != u'(')
            return std::nullopt;
        qsizetype i = skipSpaces(at + 1);
        QString destination;
        if (i < m_line.size() && m_line[i] == u'<') {
            ++i;
            for (;; ++i) {
                // The bracketed form may contain spaces, but reaching the end of the line or a
                // second "<" rejects the whole target.
                if (i >= m_line.size() || m_line[i] == u'<')
                    return std::nullopt;
                if (m_line[i] == u'>')
                    break;
                if (m_line[i] == u'\\' && i + 1 < m_line.size() && isAsciiPunctuation(m_line[i + 1].unicode()))
                    ++i;
                destination += m_line[i];
            }
            ++i;
        } else {
            // Parentheses inside a plain destination must balance: "(a(b)c)" gives "a(b)c",
            // because the inner pair raises the depth to 1 and back, and the last ")" meets depth
            // 0. Nesting beyond 32 levels is refused.
            int depth = 0;
            for (; i < m_line.size(); ++i) {
                const QChar c = m_line[i];
                if (c.unicode() <= u' ' || c.unicode() == 0x7F)
                    break;
                if (c == u'\\' && i + 1 < m_line.size() && isAsciiPunctuation(m_line[i + 1].unicode())) {
                    destination += m_line[++i];
                    continue;
                }
                if (c == u'(') {
                    if (++depth > 32)
                        return std::nullopt;
                } else if (c == u')') {
                    if (depth == 0)
                        break;
                    --depth;
                }
                destination += c;
            }
            if (depth != 0)
                return std::nullopt;
        }
        const qsizetype afterDestination = i;
        i = skipSpaces(i);
        // A title needs at least one space or tab before it. Without the gap the quote is no
        // title, and the check for ")" further down fails.
        if (i < m_line.size() && i > afterDestination && (m_line[i] == u'"' || m_line[i] == u'\'' || m_line[i] == u'(')) {
            const QChar closing = m_line[i] == u'(' ? QChar(u')') : m_line[i];
            for (++i;; ++i) {
                // A title in parentheses cannot hold an unescaped "(", since its end would then be
                // unclear.
                if (i >= m_line.size() || (closing == u')' && m_line[i] == u'('))
                    return std::nullopt;
                if (m_line[i] == u'\\' && i + 1 < m_line.size() && isAsciiPunctuation(m_line[i + 1].unicode()))
                    ++i;
                else if (m_line[i] == closing)
                    break;
            }
            i = skipSpaces(i + 1);
        }
        if (i >= m_line.size() || m_line[i] != u')')
            return std::nullopt;
        return std::pair{destination, i + 1};
    }

    [[nodiscard]] qsizetype skipSpaces(qsizetype at) const
    {
        while (at < m_line.size() && (m_line[at] == u' ' || m_line[at] == u'\t'))
            ++at;
        return at;
    }

    // Pairs the delimiters from `bottom` on, innermost first, by CommonMark's rules; what is
    // left of them stays literal.
    void processEmphasis(qsizetype bottom)
    {
        // Where the search for an opener stopped before, by marker, closer-can-open and length mod 3.
        std::array<qsizetype, 3 * 2 * 3> openersBottom;
        openersBottom.fill(bottom);
        const auto slot = [](const Delimiter &closer) {
            const int marker = closer.marker == u'*' ? 0 : closer.marker == u'_' ? 1 : 2;
            // An underscore closer that can also open, with original length 2, lands in slot 1 * 6
            // + 3 + 2 = 11. The highest slot is 17.
            return size_t(marker * 6 + (closer.canOpen ? 3 : 0) + closer.original % 3);
        };
        const qsizetype end = qsizetype(m_delimiters.size());
        for (qsizetype current = bottom; current < end;) {
            Delimiter &closer = m_delimiters[size_t(current)];
            if (!closer.alive || !closer.canClose) {
                ++current;
                continue;
            }
            qsizetype found = -1;
            // Walks back from the closer, so the nearest suitable opener wins.
            for (qsizetype j = current - 1; j >= openersBottom[slot(closer)]; --j) {
                const Delimiter &opener = m_delimiters[size_t(j)];
                if (!opener.alive || opener.marker != closer.marker || !opener.canOpen)
                    continue;
                // Tildes pair only with a run of the same length, so "~a~~" is not struck through.
                if (closer.marker == u'~') {
                    if (opener.count != closer.count)
                        continue;
                } else if ((opener.canClose || closer.canOpen) && (opener.original + closer.original) % 3 == 0 &&
                           !(opener.original % 3 == 0 && closer.original % 3 == 0)) {
                    continue;
                }
                found = j;
                break;
            }
            if (found < 0) {
                // Later closers of the same kind need not look below this point. The current run
                // stays within their reach, because it may still open.
                openersBottom[slot(closer)] = current;
                // A run that can neither find an opener nor act as one is finished; its markers
                // remain as text.
                if (!closer.canOpen)
                    closer.alive = false;
                ++current;
                continue;
            }
            Delimiter &opener = m_delimiters[size_t(found)];
            // Strong takes two markers from each side and emphasis one. "***a***" first uses two
            // of each for strong, then the remaining one of each for emphasis.
            const qsizetype used = closer.marker == u'~' ? closer.count : (opener.count >= 2 && closer.count >= 2 ? 2 : 1);
            // Covers every node between the pair, leftover markers included, so literal markers
            // inside take on the format as well.
            for (qsizetype n = opener.node + 1; n < closer.node; ++n) {
                Node &node = m_nodes[size_t(n)];
                if (closer.marker == u'~')
                    ++node.strikethrough;
                else if (used == 2)
                    ++node.strong;
                else
                    ++node.emphasis;
            }
            // Delimiters caught between the pair are retired, since a later match with one of them
            // would make two spans overlap.
            for (qsizetype between = found + 1; between < current; ++between)
                m_delimiters[size_t(between)].alive = false;
            opener.count -= used;
            closer.count -= used;
            // Shortening the node hides the used markers. It does not matter which end is cut, as
            // all characters of a run are the same.
            m_nodes[size_t(opener.node)].length -= used;
            m_nodes[size_t(closer.node)].length -= used;
            if (opener.count == 0)
                opener.alive = false;
            // A closer with markers left stays current and searches again, so one run can close
            // several spans.
            if (closer.count == 0) {
                closer.alive = false;
                ++current;
            }
        }
        // Whatever was not paired is retired too, so a later pass from a lower bottom cannot reach
        // into text already settled.
        for (qsizetype d = bottom; d < end; ++d)
            m_delimiters[size_t(d)].alive = false;
    }

    // Compares formats as on or off, not by depth, so text nested twice in strong joins text
    // nested once.
    static bool sameFormat(const Node &a, const Node &b)
    {
        return (a.strong > 0) == (b.strong > 0) && (a.emphasis > 0) == (b.emphasis > 0) &&
            (a.strikethrough > 0) == (b.strikethrough > 0) && a.code == b.code && a.link == b.link;
    }

    // The pieces left with text, neighbours formatted alike in one run.
    [[nodiscard]] QList<InlineRun> runs() const
    {
        QList<InlineRun> runs;
        const QStringView text(m_text);
        for (size_t first = 0; first < m_nodes.size();) {
            const Node &head = m_nodes[first];
            // Used-up delimiters and brackets have no length left and neither produce a run nor
            // separate alike neighbours.
            if (head.length == 0) {
                ++first;
                continue;
            }
            // The run ends before the next piece with text formatted otherwise; its text is one
            // slice while no piece before it lost characters.
            size_t end = first + 1;
            qsizetype size = head.length;
            qsizetype sliceEnd = head.start + head.length;
            bool oneSlice = true;
            for (; end < m_nodes.size(); ++end) {
                const Node &node = m_nodes[end];
                if (node.length == 0)
                    continue;
                if (!sameFormat(head, node))
                    break;
                // Hidden markup between two pieces leaves a gap in the buffer. For "a![b](u)" it
                // holds "a![b": "a" ends at 1 but "b" starts at 3, so the run "ab" has to be put
                // together from two slices.
                oneSlice = oneSlice && node.start == sliceEnd;
                sliceEnd = node.start + node.length;
                size += node.length;
            }
            InlineRun run{.strong = head.strong > 0, .emphasis = head.emphasis > 0,
                          .strikethrough = head.strikethrough > 0, .code = head.code, .link = head.link};
            // A run that covers the whole buffer, as with a line free of markup, shares the string
            // instead of copying it.
            if (oneSlice && size == m_text.size()) {
                run.text = m_text;
            } else if (oneSlice) {
                run.text = text.sliced(head.start, size).toString();
            } else {
                run.text.reserve(size);
                for (size_t n = first; n < end; ++n)
                    run.text += text.sliced(m_nodes[n].start, m_nodes[n].length);
            }
            runs.append(std::move(run));
            first = end;
        }
        return runs;
    }

    QStringView m_line;
    QString m_text;  // the pieces' text one after the other
    qsizetype m_literalStart = 0;
    std::vector<Node> m_nodes;
    std::vector<Delimiter> m_delimiters;
    std::vector<Bracket> m_brackets;
};

// The pre-wrap style keeps repeated spaces, which rich text would otherwise collapse.
constexpr QStringView kOpenLine = u"<span style=\"white-space:pre-wrap\">";
constexpr QStringView kCloseLine = u"</span>";

} // namespace

// Gives nothing for text with an unpaired surrogate, and an empty list for an empty line. The runs
// hold their own text and do not depend on the line afterwards.
std::optional<QList<InlineRun>> parseInlineMarkdown(QStringView line)
{
    if (!isWellFormed(line))
        return std::nullopt;
    return InlineParser(line).parse();
}

QString inlineRichText(const QList<InlineRun> &runs, const InlineStyle &style)
{
    qsizetype textSize = 0;
    for (const InlineRun &run : runs)
        textSize += run.text.size();
    QString out;
    // An estimate to save reallocations: an eighth extra for escapes and 16 characters of tags per
    // run. The string grows if links or styles need more.
    out.reserve(kOpenLine.size() + kCloseLine.size() + textSize + textSize / 8 + 16 * runs.size());
    out += kOpenLine;
    for (const InlineRun &run : runs) {
        // Tags open in the order link, bold, italic, strikethrough, code and close in reverse
        // below, which keeps them properly nested. A new format has to be added at matching places
        // in both halves.
        if (!run.link.isEmpty()) {
            out += u"<a href=\"";
            appendHtmlEscaped(out, run.link);
            out += u"\" style=\"color:";
            out += style.link.name();
            out += u"\">";
        }
        if (run.strong)
            out += u"<b>";
        if (run.emphasis)
            out += u"<i>";
        if (run.strikethrough)
            out += u"<s>";
        if (run.code) {
            out += u"<code style=\"font-family:'";
            appendHtmlEscaped(out, style.codeFamily);
            out += u"'\">";
        }
        appendHtmlEscaped(out, run.text);
        if (run.code)
            out += u"</code>";
        if (run.strikethrough)
            out += u"</s>";
        if (run.emphasis)
            out += u"</i>";
        if (run.strong)
            out += u"</b>";
        if (!run.link.isEmpty())
            out += u"</a>";
    }
    out += kCloseLine;
    return out;
}

// Wraps the text in the same span as parsed lines but does not interpret markup, so "**a**" shows
// its asterisks.
QString plainRichText(QStringView text)
{
    QString out;
    out.reserve(kOpenLine.size() + kCloseLine.size() + text.size() + text.size() / 8);
    out += kOpenLine;
    appendHtmlEscaped(out, text);
    out += kCloseLine;
    return out;
}

// Accepts http and https with a host and mailto with an address part. A destination without a
// scheme, such as "example.com/a", or with any other scheme gives nothing, as does one that strict
// parsing rejects.
std::optional<QUrl> openableLink(const QString &destination)
{
    const QUrl url(destination, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if ((scheme == u"http" || scheme == u"https") && !url.host().isEmpty())
        return url;
    if (scheme == u"mailto" && !url.path().isEmpty())
        return url;
    return std::nullopt;
}
