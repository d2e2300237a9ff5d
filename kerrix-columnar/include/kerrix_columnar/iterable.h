// A value source that can be walked more than once: every `boxed_iter` call starts a fresh
// walk over the same values. The column writers take their input this way, because they
// walk it twice (statistics, then bytes).
//
//   std::vector<uint64_t> values = {1, 2, 3};
//   SpanIterable<uint64_t> iterable(values);
//   auto it = iterable.boxed_iter();
//   while (auto v = it->next()) use(*v);
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace kerrix_columnar {

template <typename T>
class ValueIterator {
 public:
  virtual ~ValueIterator() = default;
  // The next value, or nothing once the walk is over.
  virtual std::optional<T> next() = 0;
};

template <typename T>
class Iterable {
 public:
  virtual ~Iterable() = default;
  [[nodiscard]] virtual std::unique_ptr<ValueIterator<T>> boxed_iter() const = 0;
};

// The values of a span, which must outlive the iterable and its iterators.
template <typename T>
class SpanIterable final : public Iterable<T> {
 public:
  explicit SpanIterable(std::span<const T> values) : values_(values) {}

  [[nodiscard]] std::unique_ptr<ValueIterator<T>> boxed_iter() const override {
    return std::make_unique<SpanIterator>(values_);
  }

 private:
  class SpanIterator final : public ValueIterator<T> {
   public:
    explicit SpanIterator(std::span<const T> values) : values_(values) {}
    std::optional<T> next() override {
      if (position_ == values_.size()) return std::nullopt;
      return values_[position_++];
    }

   private:
    std::span<const T> values_;
    size_t position_ = 0;
  };

  std::span<const T> values_;
};

// Values made by a generator: `start` gives a fresh generator for every walk, which
// returns nothing once the walk is over.
template <typename T>
class GeneratorIterable final : public Iterable<T> {
 public:
  using Generator = std::function<std::optional<T>()>;
  explicit GeneratorIterable(std::function<Generator()> start) : start_(std::move(start)) {}

  [[nodiscard]] std::unique_ptr<ValueIterator<T>> boxed_iter() const override {
    return std::make_unique<GeneratorIterator>(start_());
  }

 private:
  class GeneratorIterator final : public ValueIterator<T> {
   public:
    explicit GeneratorIterator(Generator generator) : generator_(std::move(generator)) {}
    std::optional<T> next() override { return generator_(); }

   private:
    Generator generator_;
  };

  std::function<Generator()> start_;
};

}  // namespace kerrix_columnar
