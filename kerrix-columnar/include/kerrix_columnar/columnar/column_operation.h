// The entries of a column's operation log, as the columnar writer keeps them while a segment
// is indexed: one metadata byte (bits 7-6 the kind, 0 NewDoc and 1 Value; bits 5-0 the
// payload length), then the payload. docs/kerrix-columnar-file.md lists the payloads.
//
//   std::vector<uint8_t> log;
//   append_operation(ColumnOperation<uint32_t>::new_doc(300), log);   // 02 2C 01
//   append_operation(ColumnOperation<uint32_t>::value(256), log);     // 42 00 01
//   ColumnOperationReader<uint32_t> reader(log);
//   while (auto op = reader.next()) use(*op);
//
// A log is written and read back only by the writer itself, so a malformed entry is an
// internal fault: it stops the process ("Invalid op metadata byte" for a bad kind).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kerrix_columnar/column_values/monotonic_mapping.h"
#include "kerrix_columnar/columnar/column_type.h"

namespace kerrix_columnar {

// The payload kinds of Value entries: bool, unordered dictionary id (u32), IPv6 address,
// NumericalValue. A log holds one kind only.
template <typename T>
concept OperationValue = std::is_same_v<T, bool> || std::is_same_v<T, uint32_t> || std::is_same_v<T, Ipv6Addr> ||
                         std::is_same_v<T, NumericalValue>;

template <OperationValue T>
struct ColumnOperation {
  bool is_new_doc = false;
  RowId row = 0;  // NewDoc
  T value{};      // Value

  [[nodiscard]] static ColumnOperation new_doc(RowId row) { return {true, row, T{}}; }
  [[nodiscard]] static ColumnOperation value_of(T value) { return {false, 0, value}; }
  bool operator==(const ColumnOperation&) const = default;
};

// The longest entry: metadata byte and a 16-byte address.
inline constexpr size_t kMaxOperationLen = 17;

// Encodes one entry into `out`; returns its length.
template <OperationValue T>
size_t encode_operation(const ColumnOperation<T>& op, std::array<uint8_t, kMaxOperationLen>& out);

template <OperationValue T>
void append_operation(const ColumnOperation<T>& op, std::vector<uint8_t>& log) {
  std::array<uint8_t, kMaxOperationLen> entry{};
  const size_t len = encode_operation(op, entry);
  log.insert(log.end(), entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(len));
}

// Decodes the entries of a log front to back; borrows the bytes.
template <OperationValue T>
class ColumnOperationReader {
 public:
  explicit ColumnOperationReader(std::span<const uint8_t> log) : rest_(log) {}
  // The next entry, or nothing at the end of the bytes.
  std::optional<ColumnOperation<T>> next();

 private:
  std::span<const uint8_t> rest_;
};

extern template size_t encode_operation(const ColumnOperation<bool>&, std::array<uint8_t, kMaxOperationLen>&);
extern template size_t encode_operation(const ColumnOperation<uint32_t>&, std::array<uint8_t, kMaxOperationLen>&);
extern template size_t encode_operation(const ColumnOperation<Ipv6Addr>&, std::array<uint8_t, kMaxOperationLen>&);
extern template size_t encode_operation(const ColumnOperation<NumericalValue>&,
                                        std::array<uint8_t, kMaxOperationLen>&);
extern template class ColumnOperationReader<bool>;
extern template class ColumnOperationReader<uint32_t>;
extern template class ColumnOperationReader<Ipv6Addr>;
extern template class ColumnOperationReader<NumericalValue>;

}  // namespace kerrix_columnar
