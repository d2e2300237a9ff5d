// Coloured terminal text. A Styled value is written with ANSI SGR codes when the colour
// rule allows it, else as its bare text:
//   CLICOLOR_FORCE set and not "0" -> colour; else NO_COLOR set (even empty) -> none;
//   else colour only when standard output is a terminal and CLICOLOR is not "0".
//
//   fmt::print("{}\n", bright_cyan_text("Phase 1: File Discovery").bold());
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace vexdig {

enum class Color : std::uint8_t { Red, Green, Yellow, BrightBlack, BrightGreen, BrightYellow, BrightCyan };

class Styled {
 public:
  explicit Styled(std::string text, std::optional<Color> color = std::nullopt)
      : text_(std::move(text)), color_(color) {}

  [[nodiscard]] Styled bold() const {
    Styled s = *this;
    s.bold_ = true;
    return s;
  }
  [[nodiscard]] Styled dimmed() const {
    Styled s = *this;
    s.dimmed_ = true;
    return s;
  }
  [[nodiscard]] const std::string& text() const { return text_; }
  // The text as written: with codes when `colored`.
  [[nodiscard]] std::string render(bool colored) const;
  // The text as written under the process's colour rule.
  [[nodiscard]] std::string str() const;

 private:
  std::string text_;
  std::optional<Color> color_;
  bool bold_ = false;
  bool dimmed_ = false;
};

// The colour rule, decided once per process from the environment and standard output.
bool colors_enabled();
// The rule itself, for tests: the three variables (nullopt: unset) and whether stdout is a terminal.
bool colors_enabled_for(std::optional<std::string_view> clicolor_force, std::optional<std::string_view> no_color,
                        std::optional<std::string_view> clicolor, bool stdout_is_terminal);

inline Styled plain(std::string text) { return Styled(std::move(text)); }
inline Styled red(std::string text) { return Styled(std::move(text), Color::Red); }
inline Styled green(std::string text) { return Styled(std::move(text), Color::Green); }
inline Styled yellow_text(std::string text) { return Styled(std::move(text), Color::Yellow); }
inline Styled bright_black(std::string text) { return Styled(std::move(text), Color::BrightBlack); }
inline Styled bright_cyan_text(std::string text) { return Styled(std::move(text), Color::BrightCyan); }
inline Styled bright_green_text(std::string text) { return Styled(std::move(text), Color::BrightGreen); }
inline Styled bright_yellow_text(std::string text) { return Styled(std::move(text), Color::BrightYellow); }
inline Styled reranked_notice() { return green("✅ Neural reranking applied"); }

inline std::ostream& operator<<(std::ostream& out, const Styled& s) { return out << s.str(); }

}  // namespace vexdig

template <>
struct fmt::formatter<vexdig::Styled> : fmt::formatter<std::string_view> {
  auto format(const vexdig::Styled& s, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(s.str(), ctx);
  }
};
