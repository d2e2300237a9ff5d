// Field lengths as one byte per document and field: the fieldnorm id stands for a length
// through a fixed table of 256 strictly increasing lengths, exact up to 40 and coarser above
// (steps of 2, 4, 8, ... that double every 8 ids).
//
//   uint8_t id = fieldnorm_to_id(1000);   // 87
//   uint32_t len = id_to_fieldnorm(id);    // 984
#pragma once

#include <array>
#include <cstdint>

namespace kerrix {

namespace fieldnorm_internal {
constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t id = 0; id < 256; ++id) {
    if (id <= 40) {
      table[id] = id;
    } else {
      const uint32_t k = id - 40;
      const uint32_t group = (k - 1) / 8;
      const uint32_t rest = (k - 1) % 8;
      table[id] = 24 + (uint32_t{1} << (group + 1)) * (9 + rest);
    }
  }
  return table;
}
}  // namespace fieldnorm_internal

// The length each fieldnorm id stands for.
inline constexpr std::array<uint32_t, 256> FIELD_NORMS_TABLE = fieldnorm_internal::make_table();

[[nodiscard]] inline uint32_t id_to_fieldnorm(uint8_t id) {
  return FIELD_NORMS_TABLE[id];
}

// The largest id whose length is not above `fieldnorm`; 2,013,265,944 and more give 255.
[[nodiscard]] uint8_t fieldnorm_to_id(uint32_t fieldnorm);

}  // namespace kerrix
