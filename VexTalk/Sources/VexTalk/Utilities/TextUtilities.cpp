/*
 * Counts, cuts, folds and decodes text with ICU. What counts or cuts by characters walks the text
 * through forEachGraphemeEnd(), whose visitor gets each cluster's end as a UTF-16 offset and ends
 * the walk by returning false. Case changes do not depend on the user's language. The decoders
 * write into a buffer sized for the worst case and then cut it to the length ICU reports.
 */
#include "Utilities/TextUtilities.h"

#include "Utilities/IcuText.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <memory>

namespace {

// Calls `visit(endOffset)` for each grapheme boundary after the start until it returns false.
template<typename Visit>
void forEachGraphemeEnd(const QString &text, Visit visit)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        qFatal("ICU character break iterator unavailable: %s", u_errorName(status));
    const icu::UnicodeString icuText = icuAliasOf(text);
    it->setText(icuText);
    it->first();
    // next() gives the offset behind each cluster; for empty text it gives DONE at once and the
    // visitor is not called.
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next()) {
        if (!visit(end))
            return;
    }
}

QString foldCase(const QString &text)
{
    icu::UnicodeString folded = icuAliasOf(text);
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    return fromIcu(folded);
}

} // namespace

QString trimmingHorizontalWhitespace(const QString &text)
{
    const auto horizontal = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && horizontal(text[begin]))
        ++begin;
    while (end > begin && horizontal(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QString joiningWithinTokens(const QString &text)
{
    constexpr char16_t kWordJoiner = 0x2060;
    // A cluster of white space: one space character, or CR LF.
    const auto isSpace = [](QStringView cluster) {
        return (cluster.size() == 1 && cluster.front().isSpace()) || cluster == QStringView(u"\r\n");
    };
    QString joined;
    // There is at most one joiner per cluster, so twice the input length is enough.
    joined.reserve(text.size() * 2);
    qsizetype start = 0;
    bool previousIsToken = false;
    forEachGraphemeEnd(text, [&](int32_t end) {
        const QStringView cluster = QStringView(text).mid(start, end - start);
        const bool isToken = !isSpace(cluster);
        // In "a-b c" joiners go on both sides of the hyphen and none beside the space.
        if (isToken && previousIsToken)
            joined.append(QChar(kWordJoiner));
        joined.append(cluster);
        previousIsToken = isToken;
        start = end;
        return true;
    });
    return joined;
}

QString withoutWordJoiners(const QString &text)
{
    QString plain = text;
    plain.remove(QChar(0x2060));
    return plain;
}

qsizetype graphemeCount(const QString &text)
{
    qsizetype count = 0;
    // The comma expression yields true, so the walk goes on to the end of the text.
    forEachGraphemeEnd(text, [&](int32_t) { return ++count, true; });
    return count;
}

QString graphemePrefix(const QString &text, qsizetype count)
{
    if (count <= 0)
        return {};
    qsizetype seen = 0;
    qsizetype cut = text.size();
    forEachGraphemeEnd(text, [&](int32_t end) {
        if (++seen < count)
            return true;
        cut = end;
        return false;
    });
    return text.left(cut);
}

QString graphemePrefixWithinUtf8(const QString &text, qsizetype maxBytes)
{
    // UTF-8 bytes of each UTF-16 unit; a lone surrogate is written as U+FFFD (3 bytes).
    const auto unitBytes = [&](qsizetype at) -> qsizetype {
        const char16_t unit = text.at(at).unicode();
        if (unit < 0x80)
            return 1;
        if (unit < 0x800)
            return 2;
        // A surrogate pair takes 4 bytes in UTF-8, counted as 2 for each half, so an emoji gives 2
        // + 2 and "€" gives 3.
        if (QChar::isHighSurrogate(unit) && at + 1 < text.size() && text.at(at + 1).isLowSurrogate())
            return 2;
        if (QChar::isLowSurrogate(unit) && at > 0 && text.at(at - 1).isHighSurrogate())
            return 2;
        return 3;
    };
    qsizetype total = 0;
    for (qsizetype at = 0; at < text.size(); ++at)
        total += unitBytes(at);
    if (total <= maxBytes)
        return text;
    qsizetype bytes = 0;
    qsizetype unitsDone = 0;
    qsizetype cut = 0;
    // unitsDone carries over from cluster to cluster, so each unit is added once. With maxBytes 3,
    // "aé€" (1 + 2 + 3 bytes) is cut behind "é"; a first cluster that is too long leaves an empty
    // result.
    forEachGraphemeEnd(text, [&](int32_t end) {
        for (; unitsDone < end; ++unitsDone)
            bytes += unitBytes(unitsDone);
        if (bytes > maxBytes)
            return false;
        cut = end;
        return true;
    });
    return text.left(cut);
}

QString lowercased(const QString &text)
{
    icu::UnicodeString lower = icuAliasOf(text);
    // The root locale turns "I" into "i" on a Turkish system too.
    lower.toLower(icu::Locale::getRoot());
    return fromIcu(lower);
}

bool containsIgnoringCase(const QString &text, const QString &needle)
{
    // Full case folding maps ASCII onto ASCII and nothing else onto it but a few letters
    // ("K" Kelvin, long s, ß…): two ASCII texts compare as Qt's simple folding does.
    const auto isAscii = [](const QString &value) {
        return std::all_of(value.begin(), value.end(), [](QChar unit) { return unit.unicode() < 0x80; });
    };
    if (isAscii(text) && isAscii(needle))
        return text.contains(needle, Qt::CaseInsensitive);
    // Folding can change the length: "ß" becomes "ss", so "Straße" contains "STRASSE".
    return foldCase(text).contains(foldCase(needle));
}

std::optional<QString> decodeUtf8Strict(const QByteArray &bytes)
{
    // Empty input is well-formed and gives an empty string, not nullopt.
    if (bytes.isEmpty())
        return QString();
    // UTF-8 takes at least as many bytes as UTF-16 takes units ("€" is 3 bytes and 1 unit, an
    // emoji 4 and 2), so the result fits.
    QString out(bytes.size(), Qt::Uninitialized);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar *>(out.data()), int32_t(out.size()), &length, bytes.constData(),
                  int32_t(bytes.size()), &status);
    // Text that fills the buffer exactly gives a warning about the missing terminator, which does
    // not count as a failure.
    if (U_FAILURE(status))
        return std::nullopt;
    out.truncate(length);
    return out;
}

QString decodeUtf8Lossy(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    // Each byte yields at most one UTF-16 unit (a replacement or part of a sequence).
    QString out(bytes.size(), Qt::Uninitialized);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar *>(out.data()), int32_t(out.size()), &length, bytes.constData(),
                         int32_t(bytes.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status))
        qFatal("UTF-8 decoding with substitution failed: %s", u_errorName(status));
    out.truncate(length);
    return out;
}

void appendHtmlEscaped(QString &out, QStringView text)
{
    // The characters between two that need escaping go in at once.
    qsizetype unescaped = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QStringView escaped;
        switch (text[i].unicode()) {
        case u'&': escaped = u"&amp;"; break;
        case u'<': escaped = u"&lt;"; break;
        case u'>': escaped = u"&gt;"; break;
        case u'"': escaped = u"&quot;"; break;
        case u'\'': escaped = u"&#39;"; break;
        case u'\n': escaped = u"<br>"; break;
        default: continue;
        }
        // For "a<b" this copies "a" and then "&lt;" follows; the "b" goes in after the loop.
        out += text.sliced(unescaped, i - unescaped);
        out += escaped;
        unescaped = i + 1;
    }
    out += text.sliced(unescaped);
}
