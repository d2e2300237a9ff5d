// Reading environment variables as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::detail {

// The variable's value when it is set and valid UTF-8; nullopt otherwise.
[[nodiscard]] std::optional<std::string> unicode_env(const char* name);

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

}  // namespace corvane::detail
