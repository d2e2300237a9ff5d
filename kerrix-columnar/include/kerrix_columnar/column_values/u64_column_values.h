// Stored u64 column values: [codec byte][codec bytes], written by measuring every offered
// codec in one walk over the values and writing the smallest, opened as a typed view.
// docs/kerrix-column-values.md describes the bytes.
//
//   const CodecType codecs[] = {CodecType::Bitpacked, CodecType::BlockwiseLinear};
//   write_u64_column_values<int64_t>(SpanIterable<int64_t>(values), codecs, out);
//   auto column = open_u64_column_values<int64_t>(OwnedBytes(std::move(out).take()));
//
// Typed values go through to_ordered_u64 on the way in and from_ordered_u64 on the way out
// (T = uint64_t, uint32_t, int64_t, DateTime, double or bool). Failures are IoError.
#pragma once

#include <memory>
#include <span>

#include "kerrix_columnar/column_values/mapped_column_values.h"
#include "kerrix_columnar/column_values/monotonic_mapping.h"
#include "kerrix_columnar/column_values/u64_codec_estimators.h"
#include "kerrix_columnar/column_values/u64_codec_readers.h"
#include "kerrix_columnar/iterable.h"

namespace kerrix_columnar {

// Reads and drops the codec byte. Missing, or 3 and above: IoError InvalidData "Failed to
// read codec type".
[[nodiscard]] CodecType read_codec_type(OwnedBytes& bytes);

// Writes the values with the smallest of `candidates` (ties go to the one listed first):
// the codec byte, then the codec's bytes. No candidate can store them: IoError InvalidData
// "No available applicable codec.", nothing written. Sink errors pass through.
void write_u64_codes(const Iterable<uint64_t>& values, std::span<const CodecType> candidates,
                     kerrix_common::ByteWriter& out);

// A typed source seen as its ordered u64 codes.
template <typename T>
class OrderedU64Iterable final : public Iterable<uint64_t> {
 public:
  explicit OrderedU64Iterable(const Iterable<T>& values) : values_(values) {}

  [[nodiscard]] std::unique_ptr<ValueIterator<uint64_t>> boxed_iter() const override {
    return std::make_unique<Iterator>(values_.boxed_iter());
  }

 private:
  class Iterator final : public ValueIterator<uint64_t> {
   public:
    explicit Iterator(std::unique_ptr<ValueIterator<T>> inner) : inner_(std::move(inner)) {}
    std::optional<uint64_t> next() override {
      const std::optional<T> value = inner_->next();
      if (!value) return std::nullopt;
      return to_ordered_u64(*value);
    }

   private:
    std::unique_ptr<ValueIterator<T>> inner_;
  };

  const Iterable<T>& values_;
};

template <typename T>
void write_u64_column_values(const Iterable<T>& values, std::span<const CodecType> candidates,
                             kerrix_common::ByteWriter& out) {
  if constexpr (std::is_same_v<T, uint64_t>) {
    write_u64_codes(values, candidates, out);
  } else {
    write_u64_codes(OrderedU64Iterable<T>(values), candidates, out);
  }
}

// Opens [codec byte][codec bytes] as shared values of T; the codec's load errors pass
// through.
template <typename T>
[[nodiscard]] std::shared_ptr<const ColumnValues<T>> open_u64_column_values(OwnedBytes bytes) {
  using Mapping = FromOrderedU64<T>;
  switch (read_codec_type(bytes)) {
    case CodecType::Bitpacked:
      return std::make_shared<MappedColumnValues<Mapping, BitpackedColumnValues>>(
          BitpackedColumnValues::load(std::move(bytes)));
    case CodecType::Linear:
      return std::make_shared<MappedColumnValues<Mapping, LinearColumnValues>>(
          LinearColumnValues::load(std::move(bytes)));
    case CodecType::BlockwiseLinear:
      return std::make_shared<MappedColumnValues<Mapping, BlockwiseLinearColumnValues>>(
          BlockwiseLinearColumnValues::load(std::move(bytes)));
  }
  return nullptr;
}

}  // namespace kerrix_columnar
