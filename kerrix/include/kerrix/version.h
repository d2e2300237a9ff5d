// The engine version written into every file footer, and the index formats it reads.
#pragma once

#include <cstdint>
#include <string>

namespace kerrix {

struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  uint32_t index_format_version = 0;

  friend bool operator==(const Version&, const Version&) = default;
  // Version { major: 0, minor: 22, patch: 1, index_format_version: 6 }
  [[nodiscard]] std::string debug_string() const;
};

inline constexpr uint32_t kCurrentIndexFormat = 6;
inline constexpr uint32_t kOldestReadableIndexFormat = 4;
inline constexpr Version kEngineVersion{0, 22, 1, kCurrentIndexFormat};

}  // namespace kerrix
