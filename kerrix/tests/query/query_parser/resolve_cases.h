// Query texts with the resolved tree each must give (in the notation of `debug_string`) or
// "error: " and the message, for the store parser and the all-types parser. Shared by the
// tests and the fuzzer's seeds.
#pragma once

#include <string_view>

namespace kerrix::testing {

// One row of the tables below: a query and the exact answer it must give. The trees name a field
// by its number in the schema (in the store rows content is 0, chunk_id 2 and path 3), so
// reordering a schema's fields changes the expected strings even when the parser behaves the same.
// A bare word fans out over the default fields: "foo" becomes one optional term in field 0 and one
// in field 1, and "foo-bar" one two-term phrase in each. Ranges are the exception, as they print
// the field's name.
struct ResolveCase {
  // Handed to the parser as it stands, so blanks, quotes and signs count; an empty or blank text
  // is a valid query that gives "()". The views point at string literals, which live as long as
  // the program, so rows may be copied freely. Several numbers sit just past a limit:
  // 99999999999999999999 is above the largest U64, 18446744073709551615, and -9223372036854775809
  // is one below the smallest I64. The boost 1.00000001 is closer to 1 than a float can tell
  // apart, so its tree has no "^" part.
  std::string_view text;
  std::string_view expected;
};

// The store parser: words, phrases, ranges, sets, boosts and their errors.
inline constexpr ResolveCase kStoreCases[] = {
    {"", "()"},
    {"   ", "()"},
    {"foo", R"((?Term(field=0, type=Str, "foo") ?Term(field=1, type=Str, "foo")))"},
    {"Foo bar", R"((?(?Term(field=0, type=Str, "foo") ?Term(field=1, type=Str, "foo")) )"
                R"(?(?Term(field=0, type=Str, "bar") ?Term(field=1, type=Str, "bar"))))"},
    {"foo-bar", R"((?Phrase(0:Term(field=0, type=Str, "foo"), 1:Term(field=0, type=Str, "bar")) )"
                R"(?Phrase(0:Term(field=1, type=Str, "foo"), 1:Term(field=1, type=Str, "bar"))))"},
    {"content:\"foo bar\"~2", R"(Phrase(0:Term(field=0, type=Str, "foo"), 1:Term(field=0, type=Str, "bar"), slop=2))"},
    {"content:\"foo bar\"*", R"(Phrase(0:Term(field=0, type=Str, "foo"), 1:Term(field=0, type=Str, "bar"), prefix))"},
    {"content:\"foo\"*",
     "error: The phrase 'foo' does not produce at least two terms using the tokenizer 'default'"},
    {"foo*", R"((?Term(field=0, type=Str, "foo") ?Term(field=1, type=Str, "foo")))"},
    {"-foo", "error: Invalid query: Only excluding terms given"},
    {"NOT foo", "error: Invalid query: Only excluding terms given"},
    {"bar -content:foo", R"((?(?Term(field=0, type=Str, "bar") ?Term(field=1, type=Str, "bar")) )"
                         R"(-Term(field=0, type=Str, "foo")))"},
    {"???", "()"},
    {"??? !!!", "error: Invalid query: Only excluding terms given"},
    {"(??? !!!)^2", "error: Invalid query: Only excluding terms given"},
    {"title:foo", "error: Field does not exist: 'title'"},
    {"path:src/A", R"(Term(field=3, type=Str, "src/A"))"},
    {"path:\"a b\"", R"(Term(field=3, type=Str, "a b"))"},
    {"chunk_id:5", "Term(field=2, type=U64, 5)"},
    {"chunk_id:x", "error: 'x' is not an integer"},
    {"chunk_id:99999999999999999999", "error: '99999999999999999999': the number is too large"},
    {"chunk_id:[1 TO 5]", "Range(chunk_id, U64, [type=U64, 1 TO type=U64, 5])"},
    {"chunk_id:{1 TO *]", "Range(chunk_id, U64, {type=U64, 1 TO *)"},
    {"chunk_id:<=7", "Range(chunk_id, U64, * TO type=U64, 7])"},
    {"chunk_id:[* TO *]", "()"},
    {"chunk_id:>*", "()"},
    {"chunk_id:[x TO 5]", "error: 'x' is not an integer"},
    {"content:[a TO b]", R"(Range(content, Str, [type=Str, "a" TO type=Str, "b"]))"},
    {"content:[a TO b-c]", R"(error: Unsupported query: Range query boundary cannot have multiple tokens: "b-c".)"},
    {"content:[a TO ???]", R"(error: Unsupported query: Range query boundary cannot have multiple tokens: "???".)"},
    {"nope:[a TO b]", "error: Field does not exist: 'nope'"},
    {"chunk_id: IN [1 2 2]", "Set(field=2, U64: type=U64, 1, type=U64, 2, type=U64, 2)"},
    {"chunk_id: IN [1 x 2]", "error: 'x' is not an integer"},
    {"IN [a]", "error: Unsupported query: Set query need to target a specific field."},
    {"content:*", "error: Unsupported query: Exists query is not supported."},
    {">5", "error: Unsupported query: Range query need to target a specific field."},
    {"x > 3", "error: Unsupported query: Range query need to target a specific field."},
    {"foo^2", R"((?Term(field=0, type=Str, "foo") ?Term(field=1, type=Str, "foo"))^2)"},
    {"foo^1.00000001", R"((?Term(field=0, type=Str, "foo") ?Term(field=1, type=Str, "foo")))"},
    {"*", "All"},
    {"a)", "error: Syntax Error: a)"},
};

// The store parser: the first error in walk order, before the all-negative rule.
inline constexpr ResolveCase kErrorOrderCases[] = {
    {"chunk_id:x title:foo", "error: 'x' is not an integer"},
    {"title:foo chunk_id:x", "error: Field does not exist: 'title'"},
    {"(a (chunk_id:[1 TO x] IN [b])) kind:\"a\"*",
     "error: 'x' is not an integer"},
    {"-chunk_id:x", "error: 'x' is not an integer"},
    {"-foo -title:x", "error: Field does not exist: 'title'"},
};

// The all-types parser: literals of every field type, JSON paths, bounds and elements.
inline constexpr ResolveCase kAllTypesCases[] = {
    {"count:+5", "Term(field=0, type=U64, 5)"},
    {"count:-5", "error: '-5' is not an integer"},
    {"delta:-5", "Term(field=1, type=I64, -5)"},
    {"delta:+5", "Term(field=1, type=I64, 5)"},
    {"delta:-9223372036854775809", "error: '-9223372036854775809': the number is too small"},
    {"ratio:1.5", "Term(field=2, type=F64, 1.5)"},
    {"ratio:-2.5", "Term(field=2, type=F64, -2.5)"},
    {"ratio:+1e3", "Term(field=2, type=F64, 1000)"},
    {"ratio:x1", "error: 'x1' is not a number"},
    {"flag:true", "Term(field=3, type=Bool, true)"},
    {"flag:false", "Term(field=3, type=Bool, false)"},
    {"flag:yes", "error: Expected a bool value: 'ParseBoolError'"},
    {"at:\"2024-01-02T03:04:05+01:00\"", "Term(field=4, type=Date, 2024-01-02T02:04:05Z)"},
    {"at:\"2024-01-02T03:04:05.75Z\"", "Term(field=4, type=Date, 2024-01-02T03:04:05Z)"},
    {"at:\"2024-01-02\"", "error: The date field has an invalid format"},
    {"tag:\"/a/b\"", "Term(field=5, type=Facet, Facet(/a/b))"},
    {"tag:a/b", "error: The facet field is malformed: Failed to parse the facet string: 'a/b'"},
    {"blob:QUJD", "Term(field=6, type=Bytes, [65, 66, 67])"},
    {"blob:QQ==", "Term(field=6, type=Bytes, [65])"},
    {"blob:QU!D", "error: Expected base64: 'InvalidByte(2, 33)'"},
    {"blob:QUJDR", "error: Expected base64: 'InvalidLength(5)'"},
    {"blob:QR==", "error: Expected base64: 'InvalidLastSymbol(1, 82)'"},
    {"blob:QQ", "error: Expected base64: 'InvalidPadding'"},
    {"ip:\"2001:db8::1\"", "Term(field=7, type=IpAddr, 2001:db8::1)"},
    {"ip:1.2.3.4", "Term(field=7, type=IpAddr, ::ffff:1.2.3.4)"},
    {"ip:1.2.3", "error: The ip field is malformed: invalid IP address syntax"},
    {"body:\"big red\"~1", R"(Phrase(0:Term(field=8, type=Str, "big"), 1:Term(field=8, type=Str, "red"), slop=1))"},
    {"note:red", R"(Term(field=9, type=Str, "red"))"},
    {"note:\"big red\"", "error: The field 'note' does not have positions indexed"},
    {"title:foo", "error: The tokenizer 'nope' for the field 'title' is unknown"},
    {"hidden:5", "error: The field 'hidden' is not declared as indexed"},
    {"count.x:5", "error: Field does not exist: 'count.x'"},
    {"attrs.color:Red", R"(Term(field=10, type=Json, path=color, type=Str, "red"))"},
    {"attrs.n:5",
     R"((?Term(field=10, type=Json, path=n, type=I64, 5) ?Term(field=10, type=Json, path=n, type=Str, "5")))"},
    {"attrs.n:true", R"((?Term(field=10, type=Json, path=n, type=Bool, true) )"
                     R"(?Term(field=10, type=Json, path=n, type=Str, "true")))"},
    // The typed slop and prefix do not apply to JSON fields.
    {"attrs.big:\"big red\"~3",
     R"(Phrase(0:Term(field=10, type=Json, path=big, type=Str, "big"), 1:Term(field=10, type=Json, path=big, type=Str, "red")))"},
    {"attrs.big:\"big\"*", R"(Term(field=10, type=Json, path=big, type=Str, "big"))"},
    {"dotted.a.b:x", R"(Term(field=11, type=Json, path=a.b, type=Str, "x"))"},
    {"dotted.a:\"x y\"", "error: The field 'dotted' does not have positions indexed"},
    // A name no field holds is a path inside the JSON default field.
    {"colour:red", R"(Term(field=10, type=Json, path=colour, type=Str, "red"))"},
    {"delta:[-5 TO +5}", "Range(delta, I64, [type=I64, -5 TO type=I64, 5})"},
    {"at:[2024-01-01T00:00:00Z TO *]", "Range(at, Date, [type=Date, 2024-01-01T00:00:00Z TO *)"},
    {"at:>=2024-01-01", "error: The date field has an invalid format"},
    {"ip: IN [1.2.3.4 '::1']", "Set(field=7, IpAddr: type=IpAddr, ::ffff:1.2.3.4, type=IpAddr, ::1)"},
    {"fastnum:[1 TO 5]", "Range(fastnum, U64, [type=U64, 1 TO type=U64, 5])"},
    {"fastnum:5", "error: The field 'fastnum' is not declared as indexed"},
    {"hidden:[1 TO 5]", "error: The field 'hidden' is not declared as indexed"},
    {"attrs.x:[1 TO 2]", "error: Unsupported query: Range query are not supported on json field."},
    {"count.x:[1 TO 2]", R"(error: Unsupported query: Json path is not supported for field "count")"},
    {"title:[a TO b]", "error: The tokenizer 'nope' for the field 'title' is unknown"},
    {"tag: IN ['/a' b]", "error: The facet field is malformed: Failed to parse the facet string: 'b'"},
};

}  // namespace kerrix::testing
