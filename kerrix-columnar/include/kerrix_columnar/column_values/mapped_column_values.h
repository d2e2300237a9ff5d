// A typed face on other column values: every value read goes through the mapping's
// `forward`, every search bound through its `inverse` (see monotonic_mapping.h).
//
//   MappedColumnValues<FromOrderedU64<int64_t>, BitpackedColumnValues> view(std::move(reader));
//   auto hits = ...; view.row_ids_in_value_range(-5, 5, {0, view.value_count()}, hits);
//
// `Inner` is a concrete codec reader held by value (its `get_val` is final, so the batch
// loops below inline the codec's arithmetic) or a std::shared_ptr to any ColumnValues of
// `Mapping::In`. Immutable and thread-safe like its inner values.
#pragma once

#include <memory>
#include <utility>

#include "kerrix_columnar/column_values/column_values.h"

namespace kerrix_columnar {

template <typename Mapping, typename Inner>
class MappedColumnValues final : public ColumnValues<typename Mapping::Out> {
 public:
  using In = typename Mapping::In;
  using Out = typename Mapping::Out;

  explicit MappedColumnValues(Inner inner) : inner_(std::move(inner)) {}

  [[nodiscard]] const auto& inner() const {
    if constexpr (requires { *inner_; }) {
      return *inner_;
    } else {
      return inner_;
    }
  }

  [[nodiscard]] Out get_val(uint32_t index) const override { return Mapping::forward(inner().get_val(index)); }

  void get_batch(std::span<const uint32_t> indexes, std::span<Out> output) const override {
    check_batch_lengths(indexes.size(), output.size());
    const auto& in = inner();
    size_t k = 0;
    for (; k + 4 <= indexes.size(); k += 4) {
      output[k] = Mapping::forward(in.get_val(indexes[k]));
      output[k + 1] = Mapping::forward(in.get_val(indexes[k + 1]));
      output[k + 2] = Mapping::forward(in.get_val(indexes[k + 2]));
      output[k + 3] = Mapping::forward(in.get_val(indexes[k + 3]));
    }
    for (; k < indexes.size(); ++k) output[k] = Mapping::forward(in.get_val(indexes[k]));
  }

  void get_batch_opt(std::span<const uint32_t> indexes, std::span<std::optional<Out>> output) const override {
    check_batch_lengths(indexes.size(), output.size());
    const auto& in = inner();
    for (size_t k = 0; k < indexes.size(); ++k) output[k] = Mapping::forward(in.get_val(indexes[k]));
  }

  void fill_range(uint64_t start, std::span<Out> output) const override {
    const auto& in = inner();
    size_t k = 0;
    for (; k + 4 <= output.size(); k += 4) {
      const auto first = static_cast<uint32_t>(start + k);
      output[k] = Mapping::forward(in.get_val(first));
      output[k + 1] = Mapping::forward(in.get_val(first + 1));
      output[k + 2] = Mapping::forward(in.get_val(first + 2));
      output[k + 3] = Mapping::forward(in.get_val(first + 3));
    }
    for (; k < output.size(); ++k) output[k] = Mapping::forward(in.get_val(static_cast<uint32_t>(start + k)));
  }

  void row_ids_in_value_range(Out lower, Out upper, RowRange rows, std::vector<uint32_t>& hits) const override {
    inner().row_ids_in_value_range(Mapping::inverse(lower), Mapping::inverse(upper), rows, hits);
  }

  [[nodiscard]] Out min_value() const override { return Mapping::forward(inner().min_value()); }
  [[nodiscard]] Out max_value() const override { return Mapping::forward(inner().max_value()); }
  [[nodiscard]] uint32_t value_count() const override { return inner().value_count(); }

 private:
  Inner inner_;
};

// A view over shared values of `Mapping::In`.
template <typename Mapping>
[[nodiscard]] std::shared_ptr<const ColumnValues<typename Mapping::Out>> map_column_values(
    std::shared_ptr<const ColumnValues<typename Mapping::In>> inner) {
  return std::make_shared<MappedColumnValues<Mapping, std::shared_ptr<const ColumnValues<typename Mapping::In>>>>(
      std::move(inner));
}

}  // namespace kerrix_columnar
