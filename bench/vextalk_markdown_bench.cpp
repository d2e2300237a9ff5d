// The message renderer against Debian's references, measured in the same run:
// - whole messages: our blocks, line classes and inline formatting (rich text; code blocks
//   are split off, their highlighting is the third benchmark) of a 200 KB answer corpus, against md4c rendering the same texts to HTML; `vs_md4c`, goal <= 4;
// - streaming: every prefix at the flush points of a 30 KB answer (about 4,000 updates)
//   through one kept renderer, against md4c rendering every prefix afresh; `vs_md4c`, goal < 1;
// - highlighting: 1 MB of Python, JavaScript and Rust through our six passes to rich text,
//   against GNU source-highlight writing HTML for the same languages; `vs_source_highlight`,
//   goal <= 1.
#include "ViewModels/MarkdownRenderer.h"
#include "ViewModels/SyntaxHighlighter.h"

#include <md4c-html.h>
#include <srchilite/sourcehighlight.h>

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <chrono>
#include <random>
#include <sstream>

namespace {

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

// The double-based duration keeps fractions of a second, so 250 ms becomes 0.25 where an integer
// count of seconds would give 0.
double secondsOf(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

const MarkdownStyle kStyle{.inlineStyle = {.link = QColor(u"#0a84ff"_s), .codeFamily = u"DejaVu Sans Mono"_s},
                           .palette = {QColor(), QColor(u"#c71a59"_s), QColor(u"#c4421a"_s), QColor(u"#666666"_s),
                                       QColor(u"#8c59c7"_s), QColor(u"#1c6eb0"_s)}};

// Used twice: inside a fence by `answerOf`, and repeated by the highlighting benchmark. The final
// line break matters to both, as the closing ``` must start a line of its own and the next copy
// must not run into `return None`. The other two snippets follow the same rule.
const QString kPython = u"def parse(tokens, depth=0):\n    \"\"\"Reads one statement.\"\"\"\n    if depth > 32:  # too deep\n"
                        "        raise ValueError(\"nested %d\" % depth)\n    for token in tokens:\n"
                        "        yield Node(token.kind, token.text, 1.5)\n    return None\n\n"_s;
const QString kJavaScript = u"export async function fetchAll(urls) {\n  const results = []; // in order\n"
                            "  for (const url of urls) {\n    const reply = await fetch(url, { method: \"GET\" });\n"
                            "    results.push(new Response(reply.body, 200));\n  }\n  return Promise.all(results);\n}\n\n"_s;
const QString kRust = u"pub fn next_delay(attempt: u32) -> Option<Duration> {\n    // doubles up to 30 s\n"
                      "    let ms = 250u64.saturating_mul(1 << attempt);\n    if ms > 30_000 { return None; }\n"
                      "    Some(Duration::from_millis(ms))\n}\n\n"_s;

// An answer of about `size` characters: paragraphs with inline formatting, lists and fences.
QString answerOf(qsizetype size)
{
    // Each piece ends in a blank line, which closes its last block before the next piece begins.
    const QStringList pieces{
        u"The parser reads the **tokens** that the lexer hands it and builds the *syntax tree* one statement at a "
        "time; errors carry the `line` and `column` of the token that broke the rule, see [the notes](https://example.org/notes).\n\n"_s,
        u"- `Lexer::next()` returns the next token\n- `Parser::statement()` reads one ~~expression~~ statement\n"
        "  - nested: `Diagnostics::report()` collects the errors\n\n"_s,
        u"1. open the file\n2. run the *tests*\n10. read the **report**\n\n"_s,
        u"```py\n"_s + kPython + u"```\n\n"_s,
        u"```js\n"_s + kJavaScript + u"```\n\n"_s,
        u"# not a heading, > not a quote, <b>not bold</b> and a \\*literal\\* star.\n\n"_s,
    };
    QString text;
    // Takes the pieces in turn, the seventh being the first again, until the text is at least
    // `size` long.
    for (qsizetype i = 0; text.size() < size; ++i)
        text += pieces[i % pieces.size()];
    // The cut falls wherever `size` lands, so an answer may end inside a word, a link or a fence
    // that is never closed. Two answers of different size share the shorter one's whole text.
    return text.left(size);
}

// md4c hands out its HTML in fragments, which the callback appends to the string passed as user
// data. The lambda captures nothing because md4c takes a plain function pointer. The GitHub
// dialect is needed for the `~~` in the corpus, which would otherwise stay ordinary text.
void renderWithMd4c(const QByteArray &utf8)
{
    std::string html;
    html.reserve(size_t(utf8.size()) * 2);
    md_html(utf8.constData(), MD_SIZE(utf8.size()),
            [](const MD_CHAR *text, MD_SIZE size, void *out) { static_cast<std::string *>(out)->append(text, size); },
            &html, MD_DIALECT_GITHUB, 0);
    benchmark::DoNotOptimize(html);
}

// The blocks of `message` and the formatted lines of its text blocks (code is highlighted by
// its own benchmark).
void formatText(const QString &message)
{
    for (const ContentBlock &block : parseContent(message, false)) {
        if (block.isCode())
            continue;
        // The tokens are views into `block.text`, so the block must outlive the inner loop. Empty
        // parts are kept by default, so a blank line inside a block is formatted too.
        for (const QStringView line : QStringView(block.text).tokenize(u'\n'))
            benchmark::DoNotOptimize(renderLine(line, kStyle.inlineStyle));
    }
}

void BM_WholeMessages(benchmark::State &state)
{
    // 40 answers of 5 KB.
    QStringList messages;
    // Lengths run from 5,000 to 5,039, so no two messages are equal; together they hold 200,780
    // characters.
    for (int i = 0; i < 40; ++i)
        messages.append(answerOf(5000 + i));
    // Converted before the timing starts, as md4c reads UTF-8 and should not be charged for the
    // conversion.
    QList<QByteArray> utf8;
    for (const QString &message : messages)
        utf8.append(message.toUtf8());
    double ours = 0;
    double reference = 0;
    // Both sides run in every iteration, so a slow spell of the machine tends to touch both and
    // the ratio moves less than either time.
    for (auto _ : state) {
        auto start = Clock::now();
        for (const QString &message : messages)
            formatText(message);
        ours += secondsOf(Clock::now() - start);
        start = Clock::now();
        for (const QByteArray &message : utf8)
            renderWithMd4c(message);
        reference += secondsOf(Clock::now() - start);
    }
    // A ratio of sums, in which the iteration count cancels out; the times below are per
    // iteration. Two iterations totalling 0.06 s against 0.02 s give 3, 30 ms and 10 ms.
    state.counters["vs_md4c"] = ours / reference;
    state.counters["ours_ms"] = ours * 1000 / double(state.iterations());
    state.counters["md4c_ms"] = reference * 1000 / double(state.iterations());
}
// The time the library itself reports covers both renderers together; the counters tell them
// apart.
BENCHMARK(BM_WholeMessages)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_Streaming(benchmark::State &state)
{
    const QString answer = answerOf(30000);
    // Flush points 4 to 11 characters apart: about 4,000 updates.
    std::mt19937 random(73);
    std::uniform_int_distribution<int> step(4, 11);
    QStringList prefixes;
    // The last step is clipped to the end: from 29,996 a step of 9 gives 30,000. Each prefix is a
    // full copy, so memory grows with the square of the answer's length: 4,000 prefixes averaging
    // 15,000 characters take about 120 MB here and 60 MB more as UTF-8.
    for (qsizetype at = 0; at < answer.size();) {
        at = std::min(answer.size(), at + step(random));
        prefixes.append(answer.first(at));
    }
    QList<QByteArray> utf8;
    for (const QString &prefix : prefixes)
        utf8.append(prefix.toUtf8());
    double ours = 0;
    double reference = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        // Made anew in each iteration, inside the timing. A renderer kept from the previous
        // iteration would start out having already seen the whole answer.
        MarkdownRenderer renderer(kStyle);
        for (const QString &prefix : prefixes)
            benchmark::DoNotOptimize(renderer.render(prefix, true));
        ours += secondsOf(Clock::now() - start);
        start = Clock::now();
        for (const QByteArray &prefix : utf8)
            renderWithMd4c(prefix);
        reference += secondsOf(Clock::now() - start);
    }
    state.counters["updates"] = double(prefixes.size());
    state.counters["vs_md4c"] = ours / reference;
    state.counters["ours_ms"] = ours * 1000 / double(state.iterations());
    state.counters["md4c_ms"] = reference * 1000 / double(state.iterations());
}
BENCHMARK(BM_Streaming)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Highlighting(benchmark::State &state)
{
    // A third of a megabyte per language.
    const struct {
        QString tag;
        QString snippet;
        const char *langFile;
    } languages[] = {{u"py"_s, kPython, "python.lang"}, {u"js"_s, kJavaScript, "javascript.lang"}, {u"rust"_s, kRust, "rust.lang"}};
    QStringList codes;
    std::vector<std::string> utf8;
    for (const auto &language : languages) {
        // Whole copies only, so no snippet is cut: the share is 349,525 characters, and a snippet
        // of 300 would be repeated 1,165 times, giving 349,500. An empty snippet would divide by
        // zero.
        codes.append(language.snippet.repeated(qsizetype(1 << 20) / 3 / language.snippet.size()));
        utf8.push_back(codes.back().toStdString());
    }
    srchilite::SourceHighlight highlighter("html.outlang");
    double ours = 0;
    double reference = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (size_t i = 0; i < std::size(languages); ++i) {
            const QList<HighlightSpan> spans = highlightSyntax(codes[qsizetype(i)], languages[i].tag);
            benchmark::DoNotOptimize(highlightedRichText(codes[qsizetype(i)], spans, kStyle.palette));
        }
        ours += secondsOf(Clock::now() - start);
        start = Clock::now();
        for (size_t i = 0; i < std::size(languages); ++i) {
            // Fresh streams for each run, since an input stream that has been read stands at its
            // end and would yield nothing the second time.
            std::istringstream in(utf8[i]);
            std::ostringstream out;
            highlighter.highlight(in, out, languages[i].langFile);
            benchmark::DoNotOptimize(out.str());
        }
        reference += secondsOf(Clock::now() - start);
    }
    state.counters["vs_source_highlight"] = ours / reference;
    state.counters["ours_ms"] = ours * 1000 / double(state.iterations());
    state.counters["source_highlight_ms"] = reference * 1000 / double(state.iterations());
}
BENCHMARK(BM_Highlighting)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

// Stays outside the unnamed namespace, because it defines the program's `main`. It makes no Qt
// application object, so code measured here must work without one.
BENCHMARK_MAIN();
