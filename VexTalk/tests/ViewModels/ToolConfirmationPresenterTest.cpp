/*
 * Checks how a tool call is turned into what the confirmation dialog shows, and how the user's
 * answer is reported. A call is built in C++ or from a QML map, set on the presenter, and read
 * back as icon, danger flag, warning and argument rows. The free functions behind these, for
 * values, rows and warnings, are also tested without a presenter. Answering depends on state: a
 * call takes one answer, and setting the next call clears it.
 */
#include "ViewModels/ToolConfirmationPresenter.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Without `action` the argument is absent from the call, which is not the same as an argument that
// holds null.
ToolCall callOf(const char *tool, std::optional<PlainValue> action = std::nullopt)
{
    ToolCall call{.toolName = QString::fromLatin1(tool)};
    if (action)
        call.arguments.insert_or_assign(QStringLiteral("action"), AnyCodableValue{*action});
    return call;
}

TEST(ToolConfirmationPresenter, IconDangerAndWarningByToolAndAction)
{
    struct Case {
        ToolCall call;
        const char *icon;
        bool dangerous;
        // Empty when the presenter shows no warning, which the loop below compares with an empty
        // string.
        std::optional<const char *> shownWarning;
    };
    const char *general = "This action will modify files on your system.";
    // Danger and wording compare the action differently. "DELETE" is dangerous because case is
    // ignored there, but gets the general text, since the specific one needs "delete" exactly.
    // Blanks are not trimmed, so " delete" is harmless, as are "move", a number and no action. The
    // tool's name is matched with its case: "Shell" is treated as an unknown tool.
    const Case cases[] = {
        {callOf("filesystem", QStringLiteral("read")), "folder.fill", false, std::nullopt},
        {callOf("filesystem"), "folder.fill", false, std::nullopt},
        {callOf("filesystem", qint64(1)), "folder.fill", false, std::nullopt},
        {callOf("filesystem", QStringLiteral("DELETE")), "folder.fill", true, general},
        {callOf("filesystem", QStringLiteral("Write")), "folder.fill", true, general},
        {callOf("filesystem", QStringLiteral("delete")), "folder.fill", true, "This will permanently delete the specified file or folder."},
        {callOf("filesystem", QStringLiteral("write")), "folder.fill", true, "This will create or overwrite the specified file."},
        {callOf("filesystem", QStringLiteral("move")), "folder.fill", false, std::nullopt},
        {callOf("filesystem", QStringLiteral(" delete")), "folder.fill", false, std::nullopt},
        {callOf("shell"), "terminal.fill", true, "Shell commands can modify your system. Only allow if you trust this action."},
        {callOf("applescript", QStringLiteral("read")), "applescript.fill", true,
         "AppleScript can control applications and access system features."},
        {callOf("other", QStringLiteral("delete")), "wrench.and.screwdriver.fill", false, std::nullopt},
        {callOf("Shell"), "wrench.and.screwdriver.fill", false, std::nullopt},
    };
    for (const Case &c : cases) {
        // Names the failing case by tool and action; the lookup with at() is made only after
        // contains(), and a call without action is traced as "(none)".
        SCOPED_TRACE(c.call.toolName.toStdString() + " " + formatValue(c.call.arguments.contains(QStringLiteral("action"))
                                                                            ? std::optional(c.call.arguments.at(QStringLiteral("action")).value)
                                                                            : std::nullopt).toStdString());
        ToolConfirmationPresenter presenter;
        presenter.setToolCall(c.call);
        EXPECT_EQ(presenter.toolIcon(), QString::fromLatin1(c.icon));
        EXPECT_EQ(presenter.isDangerousTool(), c.dangerous);
        EXPECT_EQ(presenter.dangerWarning(), c.shownWarning ? QString::fromLatin1(*c.shownWarning) : QString());
    }
    // The free function has a text for a tool that is not dangerous, while the presenter showed an
    // empty warning for the same tool above: the presenter's danger check decides whether a
    // warning appears.
    EXPECT_EQ(dangerWarning(callOf("other")), QStringLiteral("This tool may modify your system."));
}

TEST(ToolConfirmationPresenter, ValuesAreShownAsAPersonReadsThem)
{
    // An absent value reads "(none)", a present null reads "null". A string on its own stands
    // without added quotes, but inside a list or map the text is JSON and the string is quoted. A
    // double keeps its fraction, "1.0", and so differs from the integer 1.
    const std::pair<std::optional<PlainValue>, const char *> cases[] = {
        {std::nullopt, "(none)"},
        {QStringLiteral("say \"hi\""), "say \"hi\""},
        {QString(), ""},
        {qint64(42), "42"},
        {qint64(std::numeric_limits<qint64>::min()), "-9223372036854775808"},
        {true, "true"},
        {false, "false"},
        {2.5, "2.5"},
        {0.1, "0.1"},
        {1.0, "1.0"},
        {PlainList{qint64(1), QStringLiteral("a"), nullptr}, "[1,\"a\",null]"},
        {PlainMap{{QStringLiteral("k"), PlainList{}}}, "{\"k\":[]}"},
        {nullptr, "null"},
    };
    for (const auto &[value, text] : cases)
        EXPECT_EQ(formatValue(value), QString::fromUtf8(text)) << text;
}

TEST(ToolConfirmationPresenter, RowsComeInCodePointOrderOfTheNames)
{
    ToolCall call{.toolName = QStringLiteral("filesystem")};
    EXPECT_TRUE(argumentRows(call).isEmpty());
    call.arguments = {{QStringLiteral("z"), {qint64(1)}}, {QStringLiteral("a"), {QStringLiteral("x")}}};
    // The arguments were given as "z", then "a"; the rows come sorted and with their values
    // already formatted as text.
    EXPECT_EQ(argumentRows(call), (QList<ArgumentRow>{{QStringLiteral("a"), QStringLiteral("x")}, {QStringLiteral("z"), QStringLiteral("1")}}));

    // U+FF21 comes before U+1F600 by code point, after it by UTF-16 unit.
    call.arguments = {{QStringLiteral("\U0001F600"), {true}}, {QStringLiteral("\uFF21"), {true}}, {QStringLiteral("é"), {true}},
                      {QStringLiteral("Z"), {true}}, {QStringLiteral("a"), {true}}};
    QStringList names;
    for (const ArgumentRow &row : argumentRows(call))
        names.append(row.name);
    // In UTF-16 the last name begins with the unit D83D, which is smaller than FF21, so a plain
    // QString comparison would put it before the full-width letter.
    EXPECT_EQ(names, (QStringList{"Z", "a", "é", "\uFF21", "\U0001F600"}));
}

TEST(ToolConfirmationPresenter, TheCallComesFromItsQmlForm)
{
    ToolConfirmationPresenter presenter;
    QSignalSpy changes(&presenter, &ToolConfirmationPresenter::toolCallChanged);
    presenter.setToolCallMap(QVariantMap{
        {QStringLiteral("toolName"), QStringLiteral("shell")},
        {QStringLiteral("arguments"),
         QVariantMap{{QStringLiteral("command"), QStringLiteral("ls")},
                     {QStringLiteral("count"), 3},
                     {QStringLiteral("big"), qint64(1) << 40},
                     {QStringLiteral("huge"), QVariant::fromValue(std::numeric_limits<quint64>::max())},
                     {QStringLiteral("ratio"), 0.25},
                     {QStringLiteral("flag"), true},
                     {QStringLiteral("list"), QVariantList{1, QStringLiteral("b")}},
                     {QStringLiteral("names"), QStringList{QStringLiteral("x")}},
                     {QStringLiteral("map"), QVariantMap{{QStringLiteral("k"), QVariant()}}},
                     {QStringLiteral("nothing"), QVariant::fromValue(nullptr)}}},
    });
    // The whole map arrives as one change, not as one signal for each argument.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(presenter.toolName(), QStringLiteral("shell"));
    // What the conversion from QVariant has to give: integers widen to qint64, a quint64 above the
    // range of qint64 becomes a double and may lose digits, a string list becomes an ordinary
    // list, and both an invalid QVariant and a nullptr become null.
    const ToolCall::Arguments expected{
        {QStringLiteral("command"), {QStringLiteral("ls")}},
        {QStringLiteral("count"), {qint64(3)}},
        {QStringLiteral("big"), {qint64(1) << 40}},
        {QStringLiteral("huge"), {double(std::numeric_limits<quint64>::max())}},
        {QStringLiteral("ratio"), {0.25}},
        {QStringLiteral("flag"), {true}},
        {QStringLiteral("list"), {PlainList{qint64(1), QStringLiteral("b")}}},
        {QStringLiteral("names"), {PlainList{QStringLiteral("x")}}},
        {QStringLiteral("map"), {PlainMap{{QStringLiteral("k"), nullptr}}}},
        {QStringLiteral("nothing"), {nullptr}},
    };
    EXPECT_EQ(presenter.call().arguments, expected);
    const QVariantList rows = presenter.argumentRowsList();
    ASSERT_EQ(rows.size(), 10);
    const QString j = QStringLiteral("\u2060");  // the display form is joined within its token
    // "big" comes first by name. `value` stays plain, and `displayValue` has a joiner between
    // neighbouring characters so that the number is not broken across lines. Splitting at an empty
    // separator gives an empty string at both ends, so mid(1, 13) picks the 13 digits of 2 to the
    // power of 40.
    EXPECT_EQ(rows[0].toMap(), (QVariantMap{{"name", "big"},
                                            {"value", "1099511627776"},
                                            {"displayValue", QStringLiteral("1099511627776").split(QString()).mid(1, 13).join(j)}}));
}

TEST(ToolConfirmationPresenter, AnswersOnceAndANewCallStartsAfresh)
{
    ToolConfirmationPresenter presenter;
    presenter.setToolCall(callOf("shell"));
    QSignalSpy confirmed(&presenter, &ToolConfirmationPresenter::confirmed);
    QSignalSpy denied(&presenter, &ToolConfirmationPresenter::denied);
    // The first answer counts; the two calls after it send no signal, not even a second deny().
    presenter.deny();
    presenter.allow();
    presenter.deny();
    EXPECT_EQ(denied.count(), 1);
    EXPECT_EQ(confirmed.count(), 0);
    EXPECT_TRUE(presenter.answered());

    presenter.setDontAskAgain(true);
    // A new call clears both the answer and the "don't ask again" choice, so neither carries over
    // to a different tool.
    presenter.setToolCall(callOf("filesystem"));
    EXPECT_FALSE(presenter.answered());
    EXPECT_FALSE(presenter.dontAskAgain());
    presenter.allow();
    presenter.deny();
    EXPECT_EQ(confirmed.count(), 1);
    // The spies keep counting across both calls: this one denial is from the first call, and the
    // deny() after allow() added nothing.
    EXPECT_EQ(denied.count(), 1);
}

} // namespace
