// The writer side of the u64 codecs: each estimator sees every value once, tells how many
// bytes its codec would take, and, if chosen, writes the codec's bytes on a second walk.
//
//   auto estimator = make_estimator(CodecType::Linear);
//   for (uint64_t v : values) estimator->collect(v);
//   estimator->finalize();
//   if (auto bytes = estimator->estimate(stats)) estimator->serialize(stats, *walk, out);
//
// An estimator lives for one write; it is not shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "kerrix_columnar/column_values/value_stats.h"
#include "kerrix_columnar/iterable.h"
#include "kerrix_common/byte_writer.h"

namespace kerrix_columnar {

// The codec byte in front of a codec's bytes.
enum class CodecType : uint8_t {
  Bitpacked = 0,
  Linear = 1,
  BlockwiseLinear = 2,
};

class ColumnCodecEstimator {
 public:
  virtual ~ColumnCodecEstimator() = default;
  virtual void collect(uint64_t value) = 0;
  // After the last value.
  virtual void finalize() = 0;
  // The codec's size in bytes (statistics header included), or nothing when the codec
  // cannot store these values.
  [[nodiscard]] virtual std::optional<uint64_t> estimate(const ValueStats& stats) const = 0;
  // Writes the codec's bytes (without the codec byte) for the same values, walked again.
  virtual void serialize(const ValueStats& stats, ValueIterator<uint64_t>& values,
                         kerrix_common::ByteWriter& out) const = 0;
};

[[nodiscard]] std::unique_ptr<ColumnCodecEstimator> make_estimator(CodecType codec);

}  // namespace kerrix_columnar
