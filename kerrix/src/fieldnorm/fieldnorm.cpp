#include "kerrix/fieldnorm/fieldnorm.h"

#include <algorithm>

namespace kerrix {

uint8_t fieldnorm_to_id(uint32_t fieldnorm) {
  // Entry 0 is 0, so some entry is never above the length.
  const auto after = std::upper_bound(FIELD_NORMS_TABLE.begin(), FIELD_NORMS_TABLE.end(), fieldnorm);
  return static_cast<uint8_t>(after - FIELD_NORMS_TABLE.begin() - 1);
}

}  // namespace kerrix
