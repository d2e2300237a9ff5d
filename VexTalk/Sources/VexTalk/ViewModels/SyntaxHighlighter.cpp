/*
 * Colours source text by regular expressions over an array with one role per UTF-16 unit, then
 * reads that array off as spans. `highlightSyntax` picks the keyword list by language tag and runs
 * its passes through `colourMatches`, each painting over what lies under its matches.
 * `compiledPattern` keeps the expressions in a cache that outlives the call. `highlightedRichText`
 * is a separate step that turns code and spans into HTML and relies on their order.
 */
#include "ViewModels/SyntaxHighlighter.h"

#include "Utilities/TextRegex.h"
#include "Utilities/TextUtilities.h"

#include <QHash>

#include <vector>

namespace {

using namespace Qt::StringLiterals;

// The tags have to be lower case, since the lookup lowers only the tag it is asked for. The words
// go into patterns unescaped, so they must hold no characters special to a regular expression.
struct KeywordFamily {
    QStringList tags;
    QStringList words;
};

const QList<KeywordFamily> &keywordFamilies()
{
    static const QList<KeywordFamily> families{
        {{u"swift"_s},
         {u"func"_s, u"let"_s, u"var"_s, u"if"_s, u"else"_s, u"guard"_s, u"return"_s, u"import"_s, u"struct"_s,
          u"class"_s, u"enum"_s, u"protocol"_s, u"extension"_s, u"private"_s, u"public"_s, u"static"_s, u"self"_s,
          u"Self"_s, u"nil"_s, u"true"_s, u"false"_s, u"try"_s, u"catch"_s, u"throw"_s, u"throws"_s, u"async"_s,
          u"await"_s, u"for"_s, u"in"_s, u"while"_s, u"switch"_s, u"case"_s, u"default"_s, u"break"_s,
          u"continue"_s, u"where"_s, u"some"_s, u"any"_s, u"init"_s, u"deinit"_s, u"override"_s, u"final"_s,
          u"lazy"_s, u"weak"_s, u"unowned"_s, u"mutating"_s, u"inout"_s}},
        {{u"python"_s, u"py"_s},
         {u"def"_s, u"class"_s, u"if"_s, u"elif"_s, u"else"_s, u"for"_s, u"while"_s, u"return"_s, u"import"_s,
          u"from"_s, u"as"_s, u"try"_s, u"except"_s, u"finally"_s, u"with"_s, u"lambda"_s, u"yield"_s, u"raise"_s,
          u"pass"_s, u"break"_s, u"continue"_s, u"and"_s, u"or"_s, u"not"_s, u"in"_s, u"is"_s, u"None"_s,
          u"True"_s, u"False"_s, u"self"_s, u"async"_s, u"await"_s}},
        {{u"javascript"_s, u"js"_s, u"typescript"_s, u"ts"_s},
         {u"function"_s, u"const"_s, u"let"_s, u"var"_s, u"if"_s, u"else"_s, u"for"_s, u"while"_s, u"return"_s,
          u"import"_s, u"export"_s, u"from"_s, u"class"_s, u"extends"_s, u"new"_s, u"this"_s, u"super"_s, u"try"_s,
          u"catch"_s, u"finally"_s, u"throw"_s, u"async"_s, u"await"_s, u"true"_s, u"false"_s, u"null"_s,
          u"undefined"_s, u"typeof"_s, u"instanceof"_s, u"default"_s, u"switch"_s, u"case"_s, u"break"_s,
          u"continue"_s}},
        {{u"rust"_s, u"rs"_s},
         {u"fn"_s, u"let"_s, u"mut"_s, u"if"_s, u"else"_s, u"match"_s, u"loop"_s, u"while"_s, u"for"_s, u"in"_s,
          u"return"_s, u"use"_s, u"mod"_s, u"pub"_s, u"struct"_s, u"enum"_s, u"impl"_s, u"trait"_s, u"self"_s,
          u"Self"_s, u"true"_s, u"false"_s, u"Some"_s, u"None"_s, u"Ok"_s, u"Err"_s, u"async"_s, u"await"_s,
          u"move"_s, u"ref"_s, u"where"_s, u"type"_s, u"const"_s, u"static"_s, u"unsafe"_s, u"extern"_s}},
        {{u"go"_s},
         {u"func"_s, u"var"_s, u"const"_s, u"if"_s, u"else"_s, u"for"_s, u"range"_s, u"return"_s, u"import"_s,
          u"package"_s, u"type"_s, u"struct"_s, u"interface"_s, u"map"_s, u"chan"_s, u"go"_s, u"defer"_s,
          u"select"_s, u"case"_s, u"default"_s, u"break"_s, u"continue"_s, u"nil"_s, u"true"_s, u"false"_s,
          u"make"_s, u"new"_s, u"append"_s, u"len"_s, u"cap"_s}},
    };
    return families;
}

const QStringList &defaultKeywords()
{
    static const QStringList words{
        u"function"_s, u"func"_s, u"def"_s, u"class"_s, u"if"_s, u"else"_s, u"for"_s, u"while"_s,
        u"return"_s, u"import"_s, u"const"_s, u"let"_s, u"var"_s, u"true"_s, u"false"_s, u"null"_s,
        u"nil"_s, u"self"_s, u"this"_s, u"try"_s, u"catch"_s, u"throw"_s, u"async"_s, u"await"_s,
        u"struct"_s, u"enum"_s, u"interface"_s, u"public"_s, u"private"_s, u"static"_s};
    return words;
}

// Kept apart from the keyword families: bash and sh have no list of their own and use the default
// one, yet still get the `#` pass.
bool hasHashComments(const std::optional<QString> &language)
{
    if (!language)
        return false;
    const QString tag = lowercased(*language);
    return tag == u"python" || tag == u"py" || tag == u"bash" || tag == u"sh";
}

// Compiled expressions by pattern and line mode, made once: the passes are fixed and the
// keyword lists few.
const TextRegex *compiledPattern(const QString &pattern, bool multiline)
{
    static QHash<std::pair<QString, bool>, std::shared_ptr<TextRegex>> cache;
    const auto key = std::pair{pattern, multiline};
    // A pattern that failed to compile is found here too, as a null pointer, so it is not tried
    // again on every call.
    if (const auto found = cache.constFind(key); found != cache.constEnd())
        return found->get();
    std::shared_ptr<TextRegex> regex;
    try {
        regex = std::make_shared<TextRegex>(pattern, TextRegex::Options{.multiline = multiline});
    } catch (const RegexError &) {
    }
    cache.insert(key, regex);
    // Entries are never removed, so the pointer stays valid: a later insertion may move the shared
    // pointer, but not the expression it owns.
    return regex.get();
}

using Colouring = std::vector<HighlightRole>;

// Colours every match of `pattern`; a pattern that does not compile or a search that runs
// out of time colours nothing.
template<typename Accept>
void colourMatches(Colouring &roles, const QString &code, const QString &pattern, bool multiline, HighlightRole role,
                   Accept &&accept)
{
    const TextRegex *regex = compiledPattern(pattern, multiline);
    if (!regex)
        return;
    QList<TextRegex::Match> matches;
    try {
        // A text of n units has n + 1 places where a match can start, the end included, hence the
        // limit. All matches are gathered before anything is coloured, so a search that throws
        // leaves the roles as they were.
        matches = regex->allMatches(code, code.size() + 1);
    } catch (const RegexError &) {
        return;
    }
    for (const TextRegex::Match &match : matches) {
        if (match.length() == 0 || !accept(match))
            continue;
        std::fill(roles.begin() + match.start(), roles.begin() + match.start() + match.length(), role);
    }
}

void colourMatches(Colouring &roles, const QString &code, const QString &pattern, bool multiline, HighlightRole role)
{
    colourMatches(roles, code, pattern, multiline, role, [](const TextRegex::Match &) { return true; });
}

// The group makes the boundaries hold for every alternative, not just the first and the last. They
// also make the order of the words irrelevant: on "throws", the word "throw" fits first but fails
// at the closing boundary, and the search goes on to "throws".
QString keywordPattern(const QStringList &words) { return u"\\b(?:"_s + words.join(u'|') + u")\\b"_s; }

} // namespace

const QStringList &keywordList(const std::optional<QString> &language)
{
    if (language) {
        const QString tag = lowercased(*language);
        // "PY" is looked up as "py". The result refers to a static list, so the reference stays
        // valid after the call.
        for (const KeywordFamily &family : keywordFamilies())
            if (family.tags.contains(tag))
                return family.words;
    }
    return defaultKeywords();
}

QList<HighlightSpan> highlightSyntax(const QString &code, const std::optional<QString> &language,
                                     KeywordSearch keywordSearch)
{
    const QStringList &keywords = keywordList(language);
    // For the code let x = "a 12" the keyword pass paints 0 to 2, the string pass 8 to 13, and the
    // number pass then repaints 11 and 12. The spans, as start and length, are keyword 0, 3;
    // string 8, 3; number 11, 2; string 13, 1.
    Colouring roles(size_t(code.size()), HighlightRole::none);
    if (keywordSearch == KeywordSearch::combined) {
        colourMatches(roles, code, keywordPattern(keywords), false, HighlightRole::keyword);
    } else {
        // With boundaries on both sides no word colours a part of a longer one, so the order of
        // these searches does not matter.
        for (const QString &word : keywords)
            colourMatches(roles, code, u"\\b"_s + word + u"\\b"_s, false, HighlightRole::keyword);
    }
    // A backslash is taken together with the character after it, so an escaped quote does not end
    // the string. A quote that is never closed matches nothing.
    colourMatches(roles, code, uR"("[^"\\]*(?:\\.[^"\\]*)*")"_s, false, HighlightRole::string);
    // Line mode lets `$` match at every line end. Without it only a comment on the last line would
    // be found, since `.` stops at a line feed.
    colourMatches(roles, code, u"//.*$"_s, true, HighlightRole::comment);
    if (hasHashComments(language))
        colourMatches(roles, code, u"#.*$"_s, true, HighlightRole::comment);
    colourMatches(roles, code, u"\\b\\d+(\\.\\d+)?\\b"_s, false, HighlightRole::number);
    // This pass runs last and would repaint capitalised keywords, so they are turned down: `Self`
    // in Swift keeps the keyword colour.
    colourMatches(roles, code, u"\\b[A-Z][a-zA-Z0-9]*\\b"_s, false, HighlightRole::typeName,
                  [&](const TextRegex::Match &match) {
                      return !keywords.contains(QStringView(code).sliced(match.start(), match.length()));
                  });

    QList<HighlightSpan> spans;
    // Neighbouring units of one role become one span even when different matches coloured them:
    // "a""b" gives a single string span of length 6. Empty code gives no spans.
    for (qsizetype at = 0; at < code.size();) {
        const HighlightRole role = roles[size_t(at)];
        qsizetype end = at + 1;
        while (end < code.size() && roles[size_t(end)] == role)
            ++end;
        if (role != HighlightRole::none)
            spans.append({at, end - at, role});
        at = end;
    }
    return spans;
}

QString highlightedRichText(const QString &code, const QList<HighlightSpan> &spans, const HighlightPalette &palette)
{
    QString out;
    // An estimate: the tags take 35 characters per span and 37 for the outer element. Escaping can
    // add more, and the string then grows.
    out.reserve(code.size() + spans.size() * 40 + 64);
    out += u"<span style=\"white-space:pre\">";
    qsizetype at = 0;
    const auto appendEscaped = [&](qsizetype from, qsizetype to) {
        appendHtmlEscaped(out, QStringView(code).sliced(from, to - from));
    };
    // `at` is where the previous span ended. A span starting before it would give the slice a
    // negative length, so the spans have to be ascending, disjoint and inside `code`.
    for (const HighlightSpan &span : spans) {
        appendEscaped(at, span.start);
        // The palette is indexed by the role's value, so its order is that of `HighlightRole`.
        // `name()` gives #rrggbb, without the colour's alpha.
        out += u"<span style=\"color:"_s + palette[size_t(span.role)].name() + u"\">"_s;
        appendEscaped(span.start, span.start + span.length);
        out += u"</span>";
        at = span.start + span.length;
    }
    appendEscaped(at, code.size());
    out += u"</span>";
    return out;
}
