// Readers of the literal texts of a query (numbers, booleans, Base64, IP addresses, dates),
// each giving the value or the reason it did not read, as the query parser reports them.
//
//   std::get<uint64_t>(read_u64("+5"));                        // 5
//   std::get<IntErrorKind>(read_u64("18446744073709551616"));  // PosOverflow
//   std::get<Base64DecodeError>(decode_base64("QQ")).kind;     // InvalidPadding
//
// Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "kerrix/schema/term.h"
#include "kerrix_common/date_time.h"
#include "kerrix_query_grammar/query_parser_error.h"

namespace kerrix {

using kerrix_query_grammar::Base64DecodeError;
using kerrix_query_grammar::DateParseError;
using kerrix_query_grammar::IntErrorKind;
using kerrix_query_grammar::IpParseError;

// Decimal digits with an optional leading "+". The digits are read left to right, so the
// first fault met decides the kind: "" is Empty, "+" and "-5" InvalidDigit, a value above
// the largest u64 PosOverflow.
[[nodiscard]] std::variant<uint64_t, IntErrorKind> read_u64(std::string_view text);
// Decimal digits with an optional leading "+" or "-"; NegOverflow below the smallest i64.
[[nodiscard]] std::variant<int64_t, IntErrorKind> read_i64(std::string_view text);

// An optional sign, then digits with an optional "." and exponent ("1", "-.5", "2.", "1e-3"),
// or "inf", "infinity" or "nan" in any case. Values beyond the range read as infinity or
// zero. Nothing else (no hexadecimal, no "nan(...)", no blanks); false when it does not read.
[[nodiscard]] bool read_f64(std::string_view text, double& value);

// Exactly "true" or "false"; false when it does not read.
[[nodiscard]] bool read_bool(std::string_view text, bool& value);

// Standard Base64 (RFC 4648 alphabet "A-Za-z0-9+/") with the canonical "=" padding: the
// text's length is a multiple of 4 and the unused bits of the last symbol are zero. The
// faults, checked in this order: a byte outside the alphabet, or a symbol after "=", or "="
// in the first two places of a group (InvalidByte, offset and byte; for a symbol after
// padding the first "="); a last group of one symbol (InvalidLength, the text's length);
// unused bits set in the last symbol (InvalidLastSymbol, its offset and byte); missing or
// extra "=" (InvalidPadding).
[[nodiscard]] std::variant<std::string, Base64DecodeError> decode_base64(std::string_view text);

// An IPv6 address, else an IPv4 address in dotted form, which is held IPv4-mapped
// (::ffff:a.b.c.d).
[[nodiscard]] std::variant<Ipv6Addr, IpParseError> read_ip_addr(std::string_view text);

// An RFC 3339 date-time with its offset, as an instant.
[[nodiscard]] std::variant<kerrix_common::DateTime, DateParseError> read_date(std::string_view text);

}  // namespace kerrix
