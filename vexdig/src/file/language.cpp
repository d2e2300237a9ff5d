/*
 * Names a file's language from its extension and supplies the display name for each language. A
 * path is cut down to its last plain component, the name to the text after its last dot, and that
 * text is checked as UTF-8, lower-cased and looked up in a fixed table. Each step hands "none"
 * onward, so a path without a usable name or extension ends as Unknown instead of failing. The
 * functions work on text alone and share nothing but two constant tables, so they keep no state
 * between calls.
 */
#include "file/language.h"

#include <utf8proc.h>

#include <array>
#include <utility>

#include "file/utf8.h"

namespace vexdig {
namespace {

// Indexed by the ordinal of Language, so the order here must follow the enum exactly: Cpp has
// ordinal 7 and finds "C++" at index 7. A missing entry would still compile and leave an empty
// name at the end.
constexpr std::array<std::string_view, kLanguageCount> kNames = {
    "Rust", "Python", "JavaScript", "TypeScript", "Go",    "Java",     "C",     "C++",     "C#",
    "Ruby", "PHP",    "Swift",      "Kotlin",     "Shell", "Markdown", "JSON",  "YAML",    "TOML",
    "SQL",  "HTML",   "CSS",        "PDF",        "Word",  "Text",     "Image", "Unknown",
};

// Keys are lower-case and have no dot, because the lookup compares them with an already
// lower-cased extension; a key with a capital could not match. The scan takes the first equal key,
// so a second entry for the same extension would have no effect.
constexpr std::pair<std::string_view, Language> kExtensions[] = {
    {"rs", Language::Rust},
    {"py", Language::Python},
    {"pyw", Language::Python},
    {"pyi", Language::Python},
    {"js", Language::JavaScript},
    {"mjs", Language::JavaScript},
    {"cjs", Language::JavaScript},
    {"ts", Language::TypeScript},
    {"mts", Language::TypeScript},
    {"cts", Language::TypeScript},
    {"tsx", Language::TypeScript},
    {"jsx", Language::TypeScript},
    {"go", Language::Go},
    {"java", Language::Java},
    {"c", Language::C},
    {"h", Language::C},
    {"cc", Language::Cpp},
    {"cpp", Language::Cpp},
    {"cxx", Language::Cpp},
    {"hpp", Language::Cpp},
    {"hxx", Language::Cpp},
    {"cs", Language::CSharp},
    {"rb", Language::Ruby},
    {"rake", Language::Ruby},
    {"php", Language::Php},
    {"swift", Language::Swift},
    {"kt", Language::Kotlin},
    {"kts", Language::Kotlin},
    {"sh", Language::Shell},
    {"bash", Language::Shell},
    {"zsh", Language::Shell},
    {"md", Language::Markdown},
    {"markdown", Language::Markdown},
    {"json", Language::Json},
    {"yaml", Language::Yaml},
    {"yml", Language::Yaml},
    {"toml", Language::Toml},
    {"sql", Language::Sql},
    {"html", Language::Html},
    {"htm", Language::Html},
    {"css", Language::Css},
    {"scss", Language::Css},
    {"sass", Language::Css},
    {"less", Language::Css},
    {"pdf", Language::Pdf},
    {"doc", Language::Word},
    {"docx", Language::Word},
    {"txt", Language::Text},
    {"jpg", Language::Image},
    {"jpeg", Language::Image},
    {"png", Language::Image},
    {"gif", Language::Image},
    {"heic", Language::Image},
    {"tiff", Language::Image},
    {"webp", Language::Image},
};

// Full Unicode lower-casing of valid UTF-8. Beside the simple per-character mappings, the
// one unconditional multi-character lower-case mapping (U+0130 to "i" and U+0307) applies.
std::string unicode_lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t offset = 0;
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  while (offset < size) {
    // ASCII bytes are folded by hand without a call into utf8proc.
    if (bytes[offset] < 0x80) {
      const char c = text[static_cast<std::size_t>(offset++)];
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      continue;
    }
    utf8proc_int32_t code = 0;
    // The input must be valid UTF-8: utf8proc_iterate returns a negative value for an ill-formed
    // sequence, which would move the offset backwards. lowercase_extension_of_name checks this
    // before it calls.
    offset += utf8proc_iterate(bytes + offset, size - offset, &code);
    if (code == 0x130) {
      out += "i\xCC\x87";
      continue;
    }
    // The lower-case form may differ in length from its source, so the encoder's own count is
    // appended: the Kelvin sign U+212A takes three bytes, its lower case "k" one.
    utf8proc_uint8_t encoded[4];
    const auto length = utf8proc_encode_char(utf8proc_tolower(code), encoded);
    out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
  }
  return out;
}

}  // namespace

// The result is a view into the text of `path` and is valid only while that path lives unchanged.
std::optional<std::string_view> file_name_of(const std::filesystem::path& path) {
  std::string_view text = path.native();
  while (true) {
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    if (text == "." || text == "/") return std::nullopt;
    // Only the dot goes; the slash before it is stripped by the next round. "src/./" becomes
    // "src/.", then "src/", then "src".
    if (text.size() >= 2 && text.substr(text.size() - 2) == "/.") {
      text.remove_suffix(1);
      continue;
    }
    break;
  }
  const auto slash = text.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  // An empty path reaches this line with an empty name, and "a/.." with "..".
  if (name.empty() || name == "..") return std::nullopt;
  return name;
}

std::optional<std::string> lowercase_extension_of_name(std::string_view name) {
  // Without this test the last dot of "..", at index 1, would yield an empty extension.
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  // The last dot counts, so "a.tar.gz" gives "gz".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  if (!is_valid_utf8(extension)) return std::nullopt;
  return unicode_lowercase(extension);
}

std::optional<std::string> lowercase_extension(const std::filesystem::path& path) {
  const auto name = file_name_of(path);
  if (!name) return std::nullopt;
  return lowercase_extension_of_name(*name);
}

Language language_from_path(const std::filesystem::path& path) {
  const auto name = file_name_of(path);
  return name ? language_from_file_name(*name) : Language::Unknown;
}

Language language_from_file_name(std::string_view name) {
  const auto extension = lowercase_extension_of_name(name);
  // No extension and an extension missing from the table give the same answer, so callers cannot
  // tell the two apart.
  if (!extension) return Language::Unknown;
  for (const auto& [text, language] : kExtensions) {
    if (text == *extension) return language;
  }
  return Language::Unknown;
}

std::string_view language_name(Language language) {
  const auto index = static_cast<std::size_t>(language);
  // An ordinal past the table, possible through a cast, falls back to the last entry, "Unknown".
  return index < kNames.size() ? kNames[index] : kNames.back();
}

}  // namespace vexdig
