// Query texts with the tree each must give (in the notation of `to_compact_string`), or
// nullopt for texts that must be refused. Shared by the tests and the fuzzer's seeds.
#pragma once

#include <optional>
#include <string_view>

namespace kerrix_query_grammar::testing {

// Both members are views, so they must refer to text that outlives the table; string literals do.
// A view made from a literal ends at its first zero byte, so a query containing one can't be
// written this way. The optional tree separates refusal from success with an empty result.
struct GrammarCase {
  std::string_view text;
  std::optional<std::string_view> tree;
};

// Stands for a text that must yield no tree at all. It is not the same as "()", the empty clause
// that blank text gives.
inline constexpr std::optional<std::string_view> kRefused = std::nullopt;

// In the expected trees a mark precedes each child of a clause: "." for an open occurrence, "?"
// for Should, "+" for Must and "-" for MustNot. So "a OR b c" gives (?a ?b .c), as c stands beside
// no OR. Braces hold what is not plain text, such as {all}, {exists}, {~2} for slop and {*} for
// prefix. Backslashes are doubled by C++, not by the grammar. Where a literal is split before "b",
// the split is needed: a hex escape would otherwise take the b as another digit.
inline constexpr GrammarCase kGrammarCases[] = {
    // Empty and blank text.
    {"", "()"},
    {"   ", "()"},
    {"\t\n\t\r\n", "()"},
    // Signs and NOT.
    {"a", "a"},
    {"+a", "a"},
    {"-a", "(-a)"},
    {"NOT a", "(-a)"},
    {"NOT NOT a", "(-(-a))"},
    {"NOT -a", kRefused},
    {"NOT a^2", "(-a)^2"},
    {"-*", "(-{all})"},
    {"*", "{all}"},
    // Joining: juxtaposition, AND, OR.
    {"a b", "(.a .b)"},
    {"a -b +c", "(.a -b +c)"},
    {"a OR b", "(?a ?b)"},
    {"a AND b", "(+a +b)"},
    {"a AND  b", "(+a +b)"},
    {"a b AND c", "(.a ?(+b +c))"},
    {"a AND b OR c", "(?(+a +b) ?c)"},
    {"a AND b AND c OR d", "(?(+a +b +c) ?d)"},
    {"a OR b c", "(?a ?b .c)"},
    {"a OR -b", "(?a ?(-b))"},
    {"-a OR b", "(?(-a) ?b)"},
    {"a OR -b AND c", "(?a ?(-b +c))"},
    {"a NOT b", "(.a -b)"},
    {"a AND NOT b", "(+a +(-b))"},
    {"a ORb", "(.a .ORb)"},
    {"OR a", kRefused},
    {"rock AND", kRefused},
    {"a AND\tb", kRefused},
    {"NOT", kRefused},
    {"IN", kRefused},
    {"error - warning", kRefused},
    {"a - *", kRefused},
    {"+ *", kRefused},
    // Groups.
    {"( a b )", "(.a .b)"},
    {"(a (b c))", "(.a .(.b .c))"},
    {"(a", kRefused},
    {"a)", kRefused},
    {"(a b)^0.5", "(.a .b)^0.5"},
    // Fields and term groups.
    {"title:foo", "title:foo"},
    {"x:y", "x:y"},
    {"title: foo", kRefused},
    {"title:(foo +bar -'b c')", "(.title:foo +title:bar -title:'b c')"},
    {"title: (foo)", "(.title:foo)"},
    {"title:()", "()"},
    // Blanks before ")" as after "(".
    {"title:(foo )", "(.title:foo)"},
    {"title:(a b )", "(.title:a .title:b)"},
    {"body:( a\t)", "(.body:a)"},
    {"title:( )", "()"},
    {"title:(a b ) c", "(.(.title:a .title:b) .c)"},
    {"title:(*)", "(.title:*)"},
    {"title:(\"a b\"~2 c*)", "(.title:\"a b\"{~2} .title:c*)"},
    {"my\\ field:x", "my field:x"},
    {"a\\-b:x", "a\\-b:x"},
    {"a\\::x", "a::x"},
    {"NOT\t:x", "NOT\t:x"},
    {"a:b:c", kRefused},
    // Words, phrases, slop and prefix.
    {"foo*", "foo*"},
    {"foo~2", "foo~2"},
    {"\"a b\"~2", "\"a b\"{~2}"},
    {"\"a b\"*", "\"a b\"{*}"},
    {"\"a\"~4294967295", "\"a\"{~4294967295}"},
    {"\"a\"~4294967296", kRefused},
    {"\"a\"~", kRefused},
    {"\"\"", "\"\""},
    {"'it''s'", kRefused},
    {"'it\\'s'", "'it\\'s'"},
    {"\"say \\\"hi\\\"\"", "\"say \\\"hi\\\"\""},
    {"'a", "'a"},
    {"\"a", kRefused},
    {"what is the retry limit?", "(.what .is .the .retry .limit?)"},
    {"why?", "why?"},
    {"größe café 東京", "(.größe .café .東京)"},
    {"a\xc2\xa0"
     "b",
     kRefused},
    {"a\vb", kRefused},
    {"a\xe3\x80\x80"
     "b",
     kRefused},
    {"\xff", kRefused},
    {"*foo", kRefused},
    // Negative numbers.
    {"price:-5", "price:-5"},
    {"price:-5.25", "price:-5.25"},
    {"price:-5~2", "price:-5{~2}"},
    {"-5", "(-5)"},
    {"NOT -5", "(--5)"},
    {"price:-5abc", kRefused},
    // Ranges.
    {"year:[2000 TO 2010}", "year:[2000 TO 2010}"},
    {"year:{2000 TO 2010]", "year:{2000 TO 2010]"},
    {"year:[* TO 5]", "year:(* TO 5]"},
    {"year:[ 1 TO * ]", "year:[1 TO *)"},
    {"year:>=5", "year:[5 TO *)"},
    {"year: >= 5", "year:[5 TO *)"},
    {"year:<=5", "year:(* TO 5]"},
    {"year:<5", "year:(* TO 5}"},
    {"year:>5", "year:{5 TO *)"},
    {"year:>*", "year:{* TO *)"},
    {"year:>-5", "year:{-5 TO *)"},
    {"at:>=2024-01-01T00:00:00Z", "at:[2024-01-01T00:00:00Z TO *)"},
    {"x > 3", "(.x .{3 TO *))"},
    {"[a TO b]", "[a TO b]"},
    {"[a to b]", kRefused},
    {"year:[1 TO 2", kRefused},
    {"year:[1 2]", kRefused},
    {"year: [1 TO 2]", kRefused},
    // Sets.
    {"tag: IN [a b 'c d']", "tag:IN[\"a\" \"b\" \"c d\"]"},
    {"IN [a]", "IN[\"a\"]"},
    {"IN []", "IN[]"},
    // Blanks before "]" as after "[".
    {"tag:IN [a ]", "tag:IN[\"a\"]"},
    {"id: IN [1 2 ]", "id:IN[\"1\" \"2\"]"},
    {"IN [ ]", "IN[]"},
    {"year:[1 TO 2 ]", "year:[1 TO 2]"},
    {"tag:IN[a]", kRefused},
    {"files IN folder", kRefused},
    // Presence.
    {"field:*", "field:{exists}"},
    {"field: *", "field:{exists}"},
    // Boosts.
    {"a^2", "a^2"},
    {"a^2.5", "a^2.5"},
    {"a^0", "a^0"},
    {"a^1", "a"},
    {"a^1.0", "a"},
    {"a OR b^2", "(?a ?b^2)"},
    {"a^x", kRefused},
    {"a^1.5.", kRefused},
};

}  // namespace kerrix_query_grammar::testing
