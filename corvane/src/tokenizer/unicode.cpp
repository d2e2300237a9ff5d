/*
 * Steps through, checks, repairs, classifies and transforms UTF-8 text for the tokenizer. The
 * decoder trusts its input, so text from outside has to pass through the repair or the validity
 * check first. Classification works on decoded code points and mostly asks utf8proc for the
 * general category, with shortcuts for ASCII. Normalization also goes through utf8proc,
 * lowercasing of non-ASCII text through ICU by way of UTF-16, and both return pure ASCII early. No
 * state is kept between calls.
 */
#include "unicode.h"

#include <unicode/ustring.h>
#include <utf8proc.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "corvane/error.h"

namespace corvane::tokenization {

// The lead byte alone decides the length, and the following bytes are read without a bounds or
// continuation check. For E2 82 AC the parts are 0x2000, 0x80 and 0x2C, which add up to U+20AC.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  if (lead < 0xE0) {
    char32_t cp = ((lead & 0x1Fu) << 6) | (byte(pos + 1) & 0x3Fu);
    pos += 2;
    return cp;
  }
  if (lead < 0xF0) {
    char32_t cp = ((lead & 0x0Fu) << 12) | ((byte(pos + 1) & 0x3Fu) << 6) | (byte(pos + 2) & 0x3Fu);
    pos += 3;
    return cp;
  }
  char32_t cp = ((lead & 0x07u) << 18) | ((byte(pos + 1) & 0x3Fu) << 12) | ((byte(pos + 2) & 0x3Fu) << 6) |
                (byte(pos + 3) & 0x3Fu);
  pos += 4;
  return cp;
}

// The limits must match those in append_utf8, so that the length given here is the number of bytes
// written there.
std::size_t utf8_length(char32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The bounds test comes first, so a character cut off at the end of the text counts as invalid
  // and nothing past the end is read.
  auto continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  for (std::size_t i = 0; i < text.size();) {
    // Lead bytes 80 to C1 and F5 to FF match no branch and are rejected: stray continuation bytes,
    // two-byte forms of ASCII, and leads beyond the Unicode range.
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
      ++i;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      if (!continuation(i + 1)) return false;
      i += 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      if (!continuation(i + 1) || !continuation(i + 2)) return false;
      const unsigned char second = byte(i + 1);
      if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F)) return false;  // overlong, surrogate
      i += 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return false;
      const unsigned char second = byte(i + 1);
      // F0 followed by less than 90 would be an overlong form, and F4 followed by more than 8F
      // would exceed U+10FFFF.
      if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t pos = 0;
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  while (pos < size) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(bytes + pos, size - pos, &cp);
    if (n <= 0) {
      append_utf8(out, 0xFFFD);
      // Moves on by a single byte, so decoding can resume at the next good character. A three-byte
      // character cut to E2 82 therefore yields two replacement characters, one for each byte.
      pos += 1;
    } else {
      out.append(text.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(n)));
      pos += n;
    }
  }
  return out;
}

namespace {

utf8proc_category_t category(char32_t cp) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(cp));
}

}  // namespace

bool is_whitespace(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Unassigned code points (CN) count as control too, so the answer for a newly added character
// depends on the Unicode data of the linked utf8proc.
bool is_control(char32_t cp) {
  if (cp == '\t' || cp == '\n' || cp == '\r') return false;
  switch (category(cp)) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CS: return true;
    default: return false;
  }
}

// The ASCII ranges also take symbols such as $, + and ~, whose category is not P*. Above ASCII the
// category alone decides, so $ is punctuation here while the euro sign is not.
bool is_punctuation(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 33 && cp <= 47) || (cp >= 58 && cp <= 64) || (cp >= 91 && cp <= 96) || (cp >= 123 && cp <= 126);
  }
  switch (category(cp)) {
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO: return true;
    default: return false;
  }
}

// Kana and Hangul lie outside these ranges and give false.
bool is_chinese_char(char32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x20000 && cp <= 0x2A6DF) ||
         (cp >= 0x2A700 && cp <= 0x2B73F) || (cp >= 0x2B740 && cp <= 0x2B81F) || (cp >= 0x2B920 && cp <= 0x2CEAF) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x2F800 && cp <= 0x2FA1F);
}

// No code point below U+0300 is a combining mark, so the comparison spares the table lookup for
// Latin text.
bool is_nonspacing_mark(char32_t cp) {
  return cp >= 0x300 && category(cp) == UTF8PROC_CATEGORY_MN;
}

bool is_mark(char32_t cp) {
  if (cp < 0x300) return false;
  auto c = category(cp);
  return c == UTF8PROC_CATEGORY_MN || c == UTF8PROC_CATEGORY_MC || c == UTF8PROC_CATEGORY_ME;
}

// Above ASCII this goes beyond decimal digits: letter numbers such as Roman numerals and fractions
// such as ½ count as well.
bool is_numeric(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  auto c = category(cp);
  return c == UTF8PROC_CATEGORY_ND || c == UTF8PROC_CATEGORY_NL || c == UTF8PROC_CATEGORY_NO;
}

// Combining marks are not included, so a decomposed accent is not alphanumeric although its base
// letter is.
bool is_alphanumeric(char32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  switch (category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO: return true;
    default: return false;
  }
}

namespace {

std::string utf8proc_form(std::string_view text, int options) {
  utf8proc_uint8_t* result = nullptr;
  utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                   &result, static_cast<utf8proc_option_t>(options));
  // utf8proc_map allocates the result with malloc and leaves it to the caller. Taking ownership
  // before the error check frees it on the throw and also if copying into the string throws.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(result, &std::free);
  if (n < 0) throw Error(std::string("Unicode normalization failed: ") + utf8proc_errmsg(n));
  return std::string(reinterpret_cast<const char*>(result), static_cast<std::size_t>(n));
}

}  // namespace

std::string normalize(std::string_view text, NormalForm form) {
  // ASCII text is the same in all four forms.
  if (is_ascii(text)) return std::string(text);
  int options = UTF8PROC_STABLE;
  switch (form) {
    case NormalForm::NFC: options |= UTF8PROC_COMPOSE; break;
    case NormalForm::NFD: options |= UTF8PROC_DECOMPOSE; break;
    case NormalForm::NFKC: options |= UTF8PROC_COMPOSE | UTF8PROC_COMPAT; break;
    case NormalForm::NFKD: options |= UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT; break;
  }
  // Composition does cross ASCII characters: a plain e followed by U+0301 becomes é. These forms
  // therefore need the whole text in one call and cannot use the runs below.
  if (form == NormalForm::NFC || form == NormalForm::NFKC) return utf8proc_form(text, options);
  // Decomposition and canonical ordering never reach across an ASCII character (a starter
  // that decomposes to itself), so only the runs between ASCII characters need the work.
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  // Every byte of a multi-byte character is at least 0x80, so a run boundary never splits a
  // character.
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = pos;
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
      out.append(text.substr(pos, end - pos));
    } else {
      while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
      out.append(utf8proc_form(text.substr(pos, end - pos), options));
    }
    pos = end;
  }
  return out;
}

std::string to_lower(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  int32_t wide_length = 0;
  // This first call only measures the UTF-16 length. With no buffer it reports an overflow in
  // status, which must be reset because ICU functions return at once when handed a failed status.
  u_strFromUTF8(nullptr, 0, &wide_length, text.data(), static_cast<int32_t>(text.size()), &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> wide(static_cast<std::size_t>(wide_length) + 1);
  u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, text.data(),
                static_cast<int32_t>(text.size()), &status);
  // Lowercasing can lengthen the text: U+0130 becomes an i and a combining dot, two units from
  // one. The buffer leaves room for growth, and an overflow would show in status and throw.
  std::vector<UChar> lower(wide.size() * 3 + 4);
  status = U_ZERO_ERROR;
  int32_t lower_length =
      u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), wide_length, "", &status);
  if (U_FAILURE(status)) throw Error(std::string("Lowercasing failed: ") + u_errorName(status));
  std::string out;
  int32_t out_length = 0;
  status = U_ZERO_ERROR;
  // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for two
  // units, so this is enough. The string is trimmed to the written length afterwards.
  out.resize(static_cast<std::size_t>(lower_length) * 3 + 4);
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, lower.data(), lower_length, &status);
  if (U_FAILURE(status)) throw Error(std::string("Lowercasing failed: ") + u_errorName(status));
  out.resize(static_cast<std::size_t>(out_length));
  return out;
}

// Extends the cluster one code point at a time until utf8proc reports a break. For e, U+0301, x
// the result is 3 bytes. pos must be below text.size(), as the first code point is decoded
// unconditionally.
std::size_t grapheme_length(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  char32_t previous = next_code_point(text, end);
  // Carried from pair to pair because some rules look further back than two code points, such as
  // the pairing of regional indicators in flags.
  utf8proc_int32_t state = 0;
  while (end < text.size()) {
    std::size_t next = end;
    char32_t cp = next_code_point(text, next);
    if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous), static_cast<utf8proc_int32_t>(cp),
                                         &state)) {
      break;
    }
    previous = cp;
    end = next;
  }
  return end - pos;
}

}  // namespace corvane::tokenization
