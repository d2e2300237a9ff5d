// The message renderer's pieces: block splitting and fence extraction, line classes, inline
// formatting, the highlighter; and the kept results against fresh ones.
#include "QtPrinters.h"
#include "TestData.h"
#include "Utilities/TextRegex.h"
#include "ViewModels/InlineMarkdown.h"
#include "ViewModels/MarkdownBlocks.h"
#include "ViewModels/MarkdownRenderer.h"
#include "ViewModels/SyntaxHighlighter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace Qt::StringLiterals;

// Sets just the kind and the text; the other fields keep their defaults, so comparing with a
// parsed block expects those defaults there too.
ContentBlock text(const QString &text) { return {.kind = ContentBlock::Kind::text, .text = text}; }
// std::nullopt stands for a fence without a usable tag.
ContentBlock code(std::optional<QString> language, const QString &code)
{
    return {.kind = ContentBlock::Kind::code, .language = std::move(language), .code = code};
}

// Gives failure messages a readable form; "-" marks a code block that has no language.
std::string describe(const QList<ContentBlock> &blocks)
{
    std::string out;
    for (const ContentBlock &block : blocks) {
        if (block.isCode())
            out += "code[" + block.language.value_or(u"-"_s).toStdString() + "]{" + block.code.toStdString() + "} ";
        else
            out += "text{" + block.text.toStdString() + "} ";
    }
    return out;
}

TEST(MarkdownBlocks, SplitsFencesFromText)
{
    // The two lengths sit on either side of the limit: a first line of 19 characters is still
    // taken as the language, one of 20 stays in the code.
    const QString tag19 = u"abcdefghijklmnopqrs"_s;
    const QString tag20 = u"abcdefghijklmnopqrst"_s;
    // A fence with empty code gives no block, and neither does blank text between fences. In "Run
    // ```ls``` now" the "ls" is read as the tag, which leaves no code, so just the two texts
    // remain. When nothing at all remains, the content itself becomes one text block.
    const struct {
        const char *name;
        QString content;
        // While streaming, an open fence is closed before splitting; a finished message keeps it
        // as text. "```py" therefore becomes "```py\n```", whose code is empty, so the fallback
        // text shows the added fence as well.
        bool streaming;
        // Trimming differs by kind. Text loses line breaks at its ends but keeps spaces, so "\n\n
        // x\n" gives "  x". Code also loses the indent of its first line, while later lines keep
        // theirs.
        QList<ContentBlock> blocks;
    } cases[] = {
        {"five lines", u"Here:\n```js\nlet x = 1\n```\nDone."_s, false, {text(u"Here:"_s), code(u"js"_s, u"let x = 1"_s), text(u"Done."_s)}},
        {"streaming into a fence", u"Here:\n```js\nlet x"_s, true, {text(u"Here:"_s), code(u"js"_s, u"let x"_s)}},
        {"the same text finished", u"Here:\n```js\nlet x"_s, false, {text(u"Here:\n```js\nlet x"_s)}},
        {"streaming after a bare fence", u"Here:\n```"_s, true, {text(u"Here:"_s)}},
        {"streaming only a tagged fence", u"```py"_s, true, {text(u"```py\n```"_s)}},
        {"six backticks", u"``````"_s, true, {text(u"``````"_s)}},
        {"a first line with a space", u"```js title\nx\n```"_s, false, {code(std::nullopt, u"js title\nx"_s)}},
        {"a 19-character tag", u"```"_s + tag19 + u"\nx\n```"_s, false, {code(tag19, u"x"_s)}},
        {"a 20-character first line", u"```"_s + tag20 + u"\nx\n```"_s, false, {code(std::nullopt, tag20 + u"\nx"_s)}},
        {"a tag kept as written", u"```Swift\nlet a = 1\n```"_s, false, {code(u"Swift"_s, u"let a = 1"_s)}},
        {"a fence inside a sentence", u"Run ```ls``` now"_s, false, {text(u"Run "_s), text(u" now"_s)}},
        {"indented code", u"```\n    a\n      b\n```"_s, false, {code(std::nullopt, u"a\n      b"_s)}},
        {"text trimmed of line breaks only", u"\n\n  x\n"_s, false, {text(u"  x"_s)}},
        {"an empty message", QString(), false, {text(QString())}},
        {"only empty fences", u"```\n```"_s, false, {text(u"```\n```"_s)}},
        {"blank text between fences", u"```a\n1\n```\n \n```b\n2\n```"_s, false, {code(u"a"_s, u"1"_s), code(u"b"_s, u"2"_s)}},
    };
    for (const auto &c : cases) {
        const QList<ContentBlock> blocks = parseContent(c.content, c.streaming);
        EXPECT_EQ(blocks, c.blocks) << c.name << ": " << describe(blocks);
    }
}

// Where "```(\w*)\n?([\s\S]*?)```" matches in `text` from `from` on, one match after the other.
QList<FenceRange> rangesOfTheFenceExpression(const QString &text, qsizetype from)
{
    // The lazy body ends at the nearest closing fence. In "````\n```" the match starts at 0, takes
    // the fourth backtick and the line break as body and is 8 characters long.
    static const TextRegex pattern(u"```(\\w*)\\n?([\\s\\S]*?)```"_s);
    QList<FenceRange> ranges;
    while (const std::optional<TextRegex::Match> match = pattern.firstMatch(text, from)) {
        ranges.append({match->start(), match->length()});
        // Continues behind the match, so ranges never overlap. A match holds at least its six
        // backticks, so the position moves on each time and the loop ends.
        from = match->start() + match->length();
    }
    return ranges;
}

// The expression serves as the reference for fencedBlockRanges(). The starting positions run from
// 0 to one past the end of the text, which covers starts in the middle of a run of backticks: from
// 1, "``````" has five left and no longer matches.
TEST(MarkdownBlocks, FindsTheFencesTheFenceExpressionMatches)
{
    const QString cases[] = {
        QString(),
        u"no fence"_s,
        u"```"_s,
        u"``````"_s,
        u"```````"_s,
        u"````\n```"_s,
        u"`` ` `` ```"_s,
        u"```js\nlet x = 1\n```\nDone."_s,
        u"```js```"_s,
        u"```naïve_ß2\nx\n```"_s,
        u"```js title\nx```"_s,
        u"```py\n"_s,
        u"a```b```c```d```e```"_s,
        u"```\n\n```\n```\n```"_s,
        u"```x\n\U0001F600```` tail"_s,
        u"text ```unclosed and `` two"_s,
    };
    for (const QString &text : cases)
        for (qsizetype from = 0; from <= text.size() + 1; ++from)
            EXPECT_EQ(fencedBlockRanges(text, from), rangesOfTheFenceExpression(text, from))
                << text.toStdString() << " from " << from;

    QFile fixture(testDataPath(u"../Sources/VexTalk/Views/Previews/MarkdownContentView-code.json"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    // The file is read as plain text and not parsed as JSON, so the escaped line breaks are turned
    // into real ones by hand. Other escapes stay, which does no harm as both sides get the same
    // text.
    const QString answer = QString::fromUtf8(fixture.readAll()).replace(u"\\n"_s, u"\n"_s);
    // Goes through the prefixes from the empty one to the whole answer, since a streamed answer
    // can pause at any character, even between two backticks of a fence.
    for (qsizetype length = 0; length <= answer.size(); ++length)
        ASSERT_EQ(fencedBlockRanges(answer.first(length)), rangesOfTheFenceExpression(answer.first(length), 0))
            << answer.first(length).toStdString();
}

TEST(MarkdownBlocks, ClosesAnUnfinishedFence)
{
    // One open fence gets a closing one; two fences or none leave the text as it is. The line
    // break is added just where the text does not already end in one, so "```py\n" gains three
    // backticks and nothing else.
    const struct {
        QString text;
        QString closed;
    } cases[] = {
        {u"a\n```py\nx"_s, u"a\n```py\nx\n```"_s},
        {u"```py\n"_s, u"```py\n```"_s},
        {u"````"_s, u"````\n```"_s},   // four backticks count once
        {u"``````"_s, u"``````"_s},    // six count twice
        {u"```a```"_s, u"```a```"_s},
        {u"plain"_s, u"plain"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(closeIncompleteCodeBlocks(c.text), c.closed) << c.text.toStdString();
}

TEST(MarkdownBlocks, ClassifiesLines)
{
    using Kind = LineClass::Kind;
    // A bullet may be indented by spaces or a tab, a number may not: " 1. x" stays plain. One
    // space after the marker belongs to it, so "-  a" keeps a leading space in its text, and the
    // space at the end of "\t- tabbed " is dropped. A numbered line keeps its marker with the
    // space, "10. ". Three spaces are a plain line, not an empty one.
    const struct {
        QString line;
        LineClass expected;
    } cases[] = {
        {u"  - a"_s, {Kind::bullet, {}, u"a"_s}},
        {u"* a"_s, {Kind::bullet, {}, u"a"_s}},
        {u"-  a"_s, {Kind::bullet, {}, u" a"_s}},
        {u"\t- tabbed "_s, {Kind::bullet, {}, u"tabbed"_s}},
        {u"-a"_s, {Kind::plain, {}, u"-a"_s}},
        {u"+ a"_s, {Kind::plain, {}, u"+ a"_s}},
        {u"• a"_s, {Kind::plain, {}, u"• a"_s}},
        {u"10. x"_s, {Kind::numbered, u"10. "_s, u"x"_s}},
        {u"1) x"_s, {Kind::plain, {}, u"1) x"_s}},
        {u"1.x"_s, {Kind::plain, {}, u"1.x"_s}},
        {u" 1. x"_s, {Kind::plain, {}, u" 1. x"_s}},
        {u"   "_s, {Kind::plain, {}, u"   "_s}},
        {QString(), {Kind::empty, {}, {}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(classifyLine(c.line), c.expected) << c.line.toStdString();
}

// These four build the expected runs; flags not named stay off, so a run with a stray style does
// not compare equal.
InlineRun plain(const QString &text) { return {.text = text}; }
InlineRun strong(const QString &text) { return {.text = text, .strong = true}; }
InlineRun emphasis(const QString &text) { return {.text = text, .emphasis = true}; }
// The destination is expected as parsed, before any question of whether it may be opened.
InlineRun link(const QString &text, const QString &destination) { return {.text = text, .link = destination}; }

// Names just the styles that are set, so a plain run prints as its text in brackets.
std::string describe(const QList<InlineRun> &runs)
{
    std::string out;
    for (const InlineRun &run : runs)
        out += "[" + run.text.toStdString() + (run.strong ? " strong" : "") + (run.emphasis ? " em" : "") +
               (run.strikethrough ? " strike" : "") + (run.code ? " code" : "") +
               (run.link.isEmpty() ? "" : " -> " + run.link.toStdString()) + "]";
    return out;
}

// Block syntax, HTML tags and entities come through as typed, because a line is parsed for inline
// constructs alone.
TEST(InlineMarkdown, FormatsInlineConstructsAndKeepsTheRestLiteral)
{
    // Unequal star runs pair up as far as they can. In "**a*" the closing star uses one of the two
    // opening ones, leaving "*" as text before an emphasised "a"; "*a** b" leaves its spare star
    // behind the "a" in the same way. Underscores inside a word and stars next to a space on the
    // inner side do not open emphasis.
    const struct {
        // Links do not nest: in "[a [b](u) c](v)" the inner link wins and the outer brackets turn
        // into text. Angle brackets allow a space in a destination, and the title after it is
        // dropped. An image leaves its alternative text.
        QString line;
        // A backslash vanishes before punctuation and stays before a letter, as in "\q". Double
        // backticks let code hold a single one, and one space at each side is stripped, so "`` x`y
        // ``" gives "x`y".
        QList<InlineRun> runs;
    } cases[] = {
        {u"**b**"_s, {strong(u"b"_s)}},
        {u"# t"_s, {plain(u"# t"_s)}},
        {u"> q"_s, {plain(u"> q"_s)}},
        {u"1) x"_s, {plain(u"1) x"_s)}},
        {u"<img src=x>"_s, {plain(u"<img src=x>"_s)}},
        {u"a  b"_s, {plain(u"a  b"_s)}},
        {u"  "_s, {plain(u"  "_s)}},
        {u"[x](https://e.org)"_s, {link(u"x"_s, u"https://e.org"_s)}},
        {u"[x](file:///home/u/notes.txt)"_s, {link(u"x"_s, u"file:///home/u/notes.txt"_s)}},
        {u"[x](javascript:alert(1))"_s, {link(u"x"_s, u"javascript:alert(1)"_s)}},
        {u"[x](<a b> \"title\")"_s, {link(u"x"_s, u"a b"_s)}},
        {u"<https://e.org/a>"_s, {link(u"https://e.org/a"_s, u"https://e.org/a"_s)}},
        {u"<me@e.org>"_s, {link(u"me@e.org"_s, u"mailto:me@e.org"_s)}},
        {u"*a* _b_"_s, {emphasis(u"a"_s), plain(u" "_s), emphasis(u"b"_s)}},
        {u"***x***"_s, {{.text = u"x"_s, .strong = true, .emphasis = true}}},
        {u"**a*"_s, {plain(u"*"_s), emphasis(u"a"_s)}},
        {u"*a** b"_s, {emphasis(u"a"_s), plain(u"* b"_s)}},
        {u"a **b** c **"_s, {plain(u"a "_s), strong(u"b"_s), plain(u" c **"_s)}},
        {u"a*b*c"_s, {plain(u"a"_s), emphasis(u"b"_s), plain(u"c"_s)}},
        {u"snake_case_name"_s, {plain(u"snake_case_name"_s)}},
        {u"* not a list*"_s, {plain(u"* not a list*"_s)}},
        {u"~~gone~~ kept"_s, {{.text = u"gone"_s, .strikethrough = true}, plain(u" kept"_s)}},
        {u"`a * b` and `` x`y ``"_s, {{.text = u"a * b"_s, .code = true}, plain(u" and "_s), {.text = u"x`y"_s, .code = true}}},
        {u"`unclosed"_s, {plain(u"`unclosed"_s)}},
        {u"\\*not\\* \\q"_s, {plain(u"*not* \\q"_s)}},
        {u"![alt text](pic.png)"_s, {plain(u"alt text"_s)}},
        {u"[x]"_s, {plain(u"[x]"_s)}},
        {u"[a [b](u) c](v)"_s, {plain(u"[a "_s), link(u"b"_s, u"u"_s), plain(u" c](v)"_s)}},
        {u"**[x](u)**"_s, {{.text = u"x"_s, .strong = true, .link = u"u"_s}}},
        {u"[**x**](u)"_s, {{.text = u"x"_s, .strong = true, .link = u"u"_s}}},
        {u"&amp; &copy;"_s, {plain(u"&amp; &copy;"_s)}},
    };
    for (const auto &c : cases) {
        const std::optional<QList<InlineRun>> runs = parseInlineMarkdown(c.line);
        // Has to stop the test, as the next line dereferences the result; an empty optional means
        // that the line was refused.
        ASSERT_TRUE(runs) << c.line.toStdString();
        EXPECT_EQ(*runs, c.runs) << c.line.toStdString() << ": " << describe(*runs);
    }
}

// The sample puts a tag, an ampersand, quotes, a double space and a link whose address itself
// needs escaping into one line.
TEST(InlineMarkdown, RichTextEscapesEveryCharacterAndKeepsSpaces)
{
    const InlineStyle style{.link = QColor(u"#0a84ff"_s), .codeFamily = u"DejaVu Sans Mono"_s};
    const QString rich = inlineRichText(*parseInlineMarkdown(u"<img src=x> & \"q\"  [l](https://e.org/?a=1&b=<2>)"_s), style);
    EXPECT_FALSE(rich.contains(u"<img"_s));
    // Both spaces after the closing quote must still be there; the pre-wrap style checked further
    // down keeps them from being drawn as one.
    EXPECT_TRUE(rich.contains(u"&lt;img src=x&gt; &amp; &quot;q&quot;  "_s)) << rich.toStdString();
    // Inside the attribute, "&" and the angle brackets of the address are escaped too, so the
    // address can neither end the attribute nor start a tag.
    EXPECT_TRUE(rich.contains(u"href=\"https://e.org/?a=1&amp;b=&lt;2&gt;\""_s)) << rich.toStdString();
    EXPECT_TRUE(rich.contains(u"white-space:pre-wrap"_s));
    EXPECT_FALSE(plainRichText(u"<b>x</b>"_s).contains(u"<b>"_s));
}

TEST(InlineMarkdown, RefusesMalformedTextAndOpensOnlyWebAndMailLinks)
{
    // U+D800 is the first half of a surrogate pair, and "x" is no second half, so the text is not
    // valid UTF-16.
    EXPECT_FALSE(parseInlineMarkdown(QString(QChar(0xD800)) + u"x"_s));
    // U+DC00 is a second half without a first. The stars must survive in the plain text, which
    // shows that no formatting took place.
    const RenderedLine refused = renderLine(QString(QChar(0xDC00)) + u"**x**"_s, {});
    EXPECT_EQ(refused.plainText, QString(QChar(0xDC00)) + u"**x**"_s);  // drawn verbatim

    // The scheme is compared without regard to case, as the upper-case HTTPS row shows.
    for (const QString &openable : {u"https://e.org"_s, u"http://e.org/docs"_s, u"HTTPS://e.org"_s, u"mailto:me@e.org"_s})
        EXPECT_TRUE(openableLink(openable)) << openable.toStdString();
    for (const QString &refusedLink : {u"file:///home/u/notes.txt"_s, u"javascript:1"_s, u"javascript:alert(1)"_s,
                                       u"data:text/html,x"_s, u"relative/path"_s, u"https://"_s, QString()})
        EXPECT_FALSE(openableLink(refusedLink)) << refusedLink.toStdString();
}

// The role of every character of `part` (its first occurrence in `code`), or nothing when
// they differ.
std::optional<HighlightRole> roleOf(const QList<HighlightSpan> &spans, const QString &code, const QString &part, qsizetype from = 0)
{
    const qsizetype start = code.indexOf(part, from);
    // A part that is not in the code gives no role, so a mistyped row fails instead of passing as
    // Role::none.
    if (start < 0)
        return std::nullopt;
    std::optional<HighlightRole> role;
    for (qsizetype i = start; i < start + part.size(); ++i) {
        // A character outside the spans counts as none. Where spans overlap, the later one in the
        // list wins, since the loop goes on after a hit.
        HighlightRole here = HighlightRole::none;
        for (const HighlightSpan &span : spans)
            if (i >= span.start && i < span.start + span.length)
                here = span.role;
        // Mixed roles give nothing, which equals no expected role. A row must therefore pick a
        // part with a single colour.
        if (role && *role != here)
            return std::nullopt;
        role = here;
    }
    return role;
}

TEST(SyntaxHighlighter, ColoursByTheChosenListAndTheOrderOfPasses)
{
    using Role = HighlightRole;
    const struct {
        const char *name;
        // The tag picks the keyword list without regard to case, and decides whether "#" starts a
        // comment: it does for bash, sh and Python, not for js.
        std::optional<QString> language;
        QString code;
        // "# note " stops before the digit on purpose, as the digit has another colour and the
        // whole comment would give no single role. "0xFF" is none in full: the digit runs straight
        // on into letters, so it is not taken as a number of its own.
        QString part;
        qsizetype from;
        Role role;
    } cases[] = {
        {"swift list by lower-cased tag", u"Swift"_s, u"guard x else { return }"_s, u"guard"_s, 0, Role::keyword},
        {"c++ takes the default list", u"c++"_s, u"guard x"_s, u"guard"_s, 0, Role::none},
        {"c++ default keyword", u"c++"_s, u"public static"_s, u"static"_s, 0, Role::keyword},
        {"java takes the default list", u"java"_s, u"def f"_s, u"def"_s, 0, Role::keyword},
        {"bash hash comment", u"bash"_s, u"ls # list"_s, u"# list"_s, 0, Role::comment},
        {"sh hash comment", u"sh"_s, u"ls # list"_s, u"# list"_s, 0, Role::comment},
        {"Python hash comment", u"Python"_s, u"pass # x"_s, u"# x"_s, 0, Role::comment},
        {"self before a dot", u"py"_s, u"self.value = myself"_s, u"self"_s, 0, Role::keyword},
        {"self inside a word", u"py"_s, u"self.value = myself"_s, u"myself"_s, 0, Role::none},
        {"in as a word", u"swift"_s, u"for x in xs { print(x) }"_s, u"in"_s, 0, Role::keyword},
        {"in inside print", u"swift"_s, u"for x in xs { print(x) }"_s, u"print"_s, 0, Role::none},
        {"py: the name", u"py"_s, u"x = 1  # note 2"_s, u"x"_s, 0, Role::none},
        {"py: the number", u"py"_s, u"x = 1  # note 2"_s, u"1"_s, 0, Role::number},
        {"py: the number in the comment", u"py"_s, u"x = 1  # note 2"_s, u"2"_s, 0, Role::number},
        {"py: the comment", u"py"_s, u"x = 1  # note 2"_s, u"# note "_s, 0, Role::comment},
        {"js: no hash comment", u"js"_s, u"x = 1  # note 2"_s, u"# note "_s, 0, Role::none},
        {"an escaped quote inside one string", u"js"_s, uR"(s = "a \"b\" c";)"_s, uR"("a \"b\" c")"_s, 0, Role::string},
        {"a string across lines", u"js"_s, u"s = \"a\nb\""_s, u"\"a\nb\""_s, 0, Role::string},
        {"True keeps the keyword colour", u"py"_s, u"x = True"_s, u"True"_s, 0, Role::keyword},
        {"Self keeps the keyword colour", u"rust"_s, u"fn new() -> Self"_s, u"Self"_s, 0, Role::keyword},
        {"Promise is a type", u"js"_s, u"new Promise(r)"_s, u"Promise"_s, 0, Role::typeName},
        {"a keyword inside a string", u"js"_s, u"\"return x\""_s, u"return"_s, 0, Role::string},
        {"0xFF is no number", u"js"_s, u"x = 0xFF"_s, u"0xFF"_s, 0, Role::none},
        {"a decimal number", u"js"_s, u"x = 2.5;"_s, u"2.5"_s, 0, Role::number},
        {"// in a string: comment to the line end", u"js"_s, u"u = \"http://e.org\"; f()\ng()"_s, u"//e.org\"; f()"_s, 0, Role::comment},
        {"// in a string: the string before it", u"js"_s, u"u = \"http://e.org\"; f()\ng()"_s, u"\"http:"_s, 0, Role::string},
        {"// in a string: the next line", u"js"_s, u"u = \"http://e.org\"; f()\ng()"_s, u"g()"_s, 0, Role::none},
        {"a capital word in a comment", u"go"_s, u"// Reader here"_s, u"Reader"_s, 0, Role::typeName},
    };
    for (const auto &c : cases) {
        const QList<HighlightSpan> spans = highlightSyntax(c.code, c.language);
        EXPECT_EQ(roleOf(spans, c.code, c.part, c.from), c.role) << c.name;
    }
    // Addresses are compared, not contents: both spellings must lead to the same list object, and
    // tags without a list of their own must share the default one. keywordList() therefore has to
    // return a reference to a lasting list.
    EXPECT_EQ(&keywordList(u"Swift"_s), &keywordList(u"swift"_s));
    EXPECT_EQ(&keywordList(u"c++"_s), &keywordList(std::nullopt));
    EXPECT_EQ(&keywordList(u"bash"_s), &keywordList(std::nullopt));
    // Pins the size of the go list, so adding or removing a word there means changing this number
    // as well.
    EXPECT_EQ(keywordList(u"go"_s).size(), 30);
}

TEST(SyntaxHighlighter, RichTextEscapesTheCodeAndColoursItsSpans)
{
    HighlightPalette palette;
    // The palette is indexed by the role's number. Just the keyword gets a colour here, so "if" is
    // the one word expected in a coloured span.
    palette[size_t(HighlightRole::keyword)] = QColor(u"#ff0000"_s);
    const QString code = u"if a < b && c\n  <img src=x>"_s;
    const QString rich = highlightedRichText(code, highlightSyntax(code, u"js"_s), palette);
    // The line break must become <br> while the two spaces behind it stay, and the code's own "<"
    // and "&" are escaped outside the span that the renderer adds.
    EXPECT_TRUE(rich.contains(u"<span style=\"color:#ff0000\">if</span> a &lt; b &amp;&amp; c<br>  &lt;img src=x&gt;"_s))
        << rich.toStdString();
}

// The code of the fixture answers' fences and the repository's own sources.
QList<QString> highlighterCorpus()
{
    QList<QString> corpus;
    // The iterator does not go into subfolders, here or below.
    QDirIterator previews(testDataPath(u"../Sources/VexTalk/Views/Previews"), {u"*.json"_s});
    while (previews.hasNext()) {
        QFile file(previews.next());
        // A file that cannot be opened is left out without a failure; the test that uses the
        // corpus checks its size instead.
        if (file.open(QIODevice::ReadOnly))
            for (const ContentBlock &block : parseContent(QString::fromUtf8(file.readAll()).replace(u"\\n"_s, u"\n"_s), false))
                if (block.isCode())
                    corpus.append(block.code);
    }
    // The sources are taken whole and coloured under each tested tag, whatever language they are
    // really in, which gives odd mixes of quotes, comments and words.
    for (const QString &folder : {u"../Sources/VexTalk/ViewModels"_s, u"../scripts"_s, u"fakes"_s}) {
        QDirIterator sources(testDataPath(folder), {u"*.cpp"_s, u"*.h"_s, u"*.py"_s, u"*.sh"_s, u"*.qml"_s});
        while (sources.hasNext()) {
            QFile file(sources.next());
            if (file.open(QIODevice::ReadOnly))
                corpus.append(QString::fromUtf8(file.readAll()));
        }
    }
    return corpus;
}

TEST(SyntaxHighlighter, OneKeywordExpressionColoursLikeOnePerWord)
{
    const QList<QString> corpus = highlighterCorpus();
    // Without this, wrong paths would give an empty corpus, and the comparison below would pass
    // without comparing anything.
    ASSERT_GT(corpus.size(), 10);
    // The empty optional at the end stands for the default keyword list.
    for (const std::optional<QString> &language :
         {std::optional<QString>(u"swift"_s), std::optional<QString>(u"py"_s), std::optional<QString>(u"js"_s),
          std::optional<QString>(u"rust"_s), std::optional<QString>(u"go"_s), std::optional<QString>()}) {
        // Equality is asked of the span lists themselves, not just of the resulting colours, so
        // the two searches must also agree on order and lengths.
        for (const QString &code : corpus)
            ASSERT_EQ(highlightSyntax(code, language, KeywordSearch::combined),
                      highlightSyntax(code, language, KeywordSearch::perWord))
                << language.value_or(u"-"_s).toStdString() << ": " << code.left(80).toStdString();
    }
}

// A recorded answer cut into tokens of 1 to 4 characters, as a provider streams it.
QStringList streamedPrefixes(const QString &answer)
{
    // The fixed seed repeats the same cuts on the next run with the same library, so a failing
    // prefix can be found again.
    std::mt19937 random(73);
    std::uniform_int_distribution<int> length(1, 4);
    QStringList prefixes;
    for (qsizetype at = 0; at < answer.size();) {
        // Moves on by at least one and stops at the end of the answer, so the loop ends and the
        // last prefix is the whole answer. Lengths count UTF-16 units, so a cut may fall inside a
        // surrogate pair.
        at = std::min(answer.size(), at + length(random));
        prefixes.append(answer.first(at));
    }
    return prefixes;
}

TEST(MarkdownRenderer, KeptResultsEqualAFreshRenderAtEveryFlush)
{
    QFile fixture(testDataPath(u"../Sources/VexTalk/Views/Previews/MarkdownContentView-code.json"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    QString answer = QString::fromUtf8(fixture.readAll());
    // 12 is the length of the searched text, from its first quote to the one that opens the value,
    // so the answer starts right behind it.
    answer = answer.mid(answer.indexOf(u"\"content\": \""_s) + 12);
    // Cuts at the last quote in the file, which relies on the content being the last string there.
    // The two escapes are then undone by hand.
    answer = answer.left(answer.lastIndexOf(u'"')).replace(u"\\n"_s, u"\n"_s).replace(u"\\\""_s, u"\""_s);
    // Adds what the cuts should also fall into: bold text, inline code, a link, bullets and
    // numbers that run backwards, so a half-typed marker changes its meaning with the next token.
    answer += u"\n\nThen:\n- **one** `x`\n- two\n\n10. ten\n9. nine\n\nDone, see [docs](https://e.org)."_s;
    const MarkdownStyle style{.inlineStyle = {.link = Qt::blue, .codeFamily = u"mono"_s}, .palette = {}};
    // One renderer lives through all the prefixes, so results kept from a shorter prefix are at
    // hand for the next; renderFresh() gets none, which makes it the reference.
    MarkdownRenderer renderer(style);
    for (const QString &prefix : streamedPrefixes(answer))
        ASSERT_EQ(renderer.render(prefix, true), renderFresh(prefix, true, style)) << prefix.toStdString();
    // The same text with streaming off: open fences are no longer closed, so results kept from the
    // streaming renders must not leak into the finished message where they differ.
    EXPECT_EQ(renderer.render(answer, false), renderFresh(answer, false, style));
    // A new style renders every line again.
    MarkdownStyle dark = style;
    // The answer ends in a link, so a line kept from the old style would still carry the blue and
    // differ from the fresh render.
    dark.inlineStyle.link = Qt::cyan;
    renderer.setStyle(dark);
    EXPECT_EQ(renderer.render(answer, false), renderFresh(answer, false, dark));
}

} // namespace
