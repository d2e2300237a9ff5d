/*
 * Decides whether terminal text is coloured and builds the escape sequences. Styled::str asks
 * colors_enabled, which reads the environment once and applies colors_enabled_for, then passes the
 * answer to render.
 */
#include "common/style.h"

#include <unistd.h>

#include <cstdlib>

namespace vexdig {
namespace {

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string_view>(value);
}

std::string_view code(Color color) {
  switch (color) {
    case Color::Red: return "31";
    case Color::Green: return "32";
    case Color::Yellow: return "33";
    case Color::BrightBlack: return "90";
    case Color::BrightGreen: return "92";
    case Color::BrightYellow: return "93";
    case Color::BrightCyan: return "96";
  }
  // Reached only by a value outside the enumerators; 39 is the terminal's default foreground.
  return "39";
}

}  // namespace

bool colors_enabled_for(std::optional<std::string_view> clicolor_force, std::optional<std::string_view> no_color,
                        std::optional<std::string_view> clicolor, bool stdout_is_terminal) {
  if (clicolor_force && *clicolor_force != "0") return true;
  if (no_color) return false;
  return stdout_is_terminal && clicolor.value_or("1") != "0";
}

bool colors_enabled() {
  // The static is initialised on the first call, so later changes to the environment or to
  // standard output have no effect.
  static const bool enabled =
      colors_enabled_for(env("CLICOLOR_FORCE"), env("NO_COLOR"), env("CLICOLOR"), ::isatty(STDOUT_FILENO) == 1);
  return enabled;
}

std::string Styled::render(bool colored) const {
  if (!colored || (!color_ && !bold_ && !dimmed_)) return text_;
  std::string sgr;
  // Joins the codes with semicolons: bold bright cyan text gives "1;96". The closing reset in the
  // returned text keeps the style from spilling over.
  const auto add = [&](std::string_view part) {
    if (!sgr.empty()) sgr += ';';
    sgr += part;
  };
  if (bold_) add("1");
  if (dimmed_) add("2");
  if (color_) add(code(*color_));
  return "\x1b[" + sgr + "m" + text_ + "\x1b[0m";
}

std::string Styled::str() const { return render(colors_enabled()); }

}  // namespace vexdig
