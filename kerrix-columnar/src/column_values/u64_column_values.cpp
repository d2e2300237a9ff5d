/*
 * Writes a column of 64-bit values with whichever candidate codec promises the smallest size,
 * behind one byte that names the codec, and reads that byte back. Writing takes two walks over the
 * values, one to measure and one to serialize, so the iterable must yield the same sequence both
 * times.
 */
#include "kerrix_columnar/column_values/u64_column_values.h"

#include "kerrix_common/io_error.h"

namespace kerrix_columnar {

using kerrix_common::IoError;
using kerrix_common::IoErrorKind;

CodecType read_codec_type(OwnedBytes& bytes) {
  if (bytes.is_empty() || bytes[0] > static_cast<uint8_t>(CodecType::BlockwiseLinear)) {
    throw IoError(IoErrorKind::InvalidData, "Failed to read codec type");
  }
  const auto codec = static_cast<CodecType>(bytes[0]);
  bytes.drop_front(1);
  return codec;
}

void write_u64_codes(const Iterable<uint64_t>& values, std::span<const CodecType> candidates,
                     kerrix_common::ByteWriter& out) {
  std::vector<std::unique_ptr<ColumnCodecEstimator>> estimators;
  for (const CodecType codec : candidates) estimators.push_back(make_estimator(codec));
  StatsCollector collector;
  {
    const auto walk = values.boxed_iter();
    while (const auto value = walk->next()) {
      collector.collect(*value);
      for (const auto& estimator : estimators) estimator->collect(*value);
    }
  }
  // Without this step the last partial block would be left out of the blockwise estimate, and the
  // linear intercept would not be settled.
  for (const auto& estimator : estimators) estimator->finalize();
  const ValueStats stats = collector.stats();

  size_t winner = estimators.size();
  uint64_t smallest = 0;
  for (size_t i = 0; i < estimators.size(); ++i) {
    const std::optional<uint64_t> estimate = estimators[i]->estimate(stats);
    // The strict comparison lets the earlier candidate win a tie. Codecs without an estimate are
    // passed over.
    if (estimate && (winner == estimators.size() || *estimate < smallest)) {
      winner = i;
      smallest = *estimate;
    }
  }
  if (winner == estimators.size()) throw IoError(IoErrorKind::InvalidData, "No available applicable codec.");

  out.write_byte(static_cast<uint8_t>(candidates[winner]));
  const auto walk = values.boxed_iter();
  estimators[winner]->serialize(stats, *walk, out);
}

}  // namespace kerrix_columnar
