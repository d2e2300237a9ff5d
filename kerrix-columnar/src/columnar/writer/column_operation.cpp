/*
 * Encodes column operations as compact byte records and reads them back. A record is one metadata
 * byte, with the kind in the top two bits and the payload length in the low six, followed by the
 * payload. An operation either starts a row or carries a value. The value type T is not recorded,
 * so a reader must use the same T as the writer. Malformed records go to fatal and are not
 * reported to the caller.
 */
#include "kerrix_columnar/columnar/column_operation.h"

#include <bit>
#include <cstring>

#include "kerrix_common/fatal.h"

namespace kerrix_columnar {
namespace {

using kerrix_common::fatal;

constexpr uint8_t kNewDocKind = 0;
constexpr uint8_t kValueKind = 1;

// Little-endian without its high zero bytes; returns the byte count.
size_t write_compact(uint64_t value, uint8_t* out) {
  // Zero takes no bytes at all, since 64 leading zeros leave 7 / 8 = 0. For 300 there are 55
  // leading zeros, (9 + 7) / 8 is 2, and the bytes are 2C 01.
  const size_t len = static_cast<size_t>((64 - std::countl_zero(value) + 7) / 8);
  for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  return len;
}

uint64_t read_compact(std::span<const uint8_t> bytes) {
  // A ninth byte would need a shift by 64 bits, which is undefined for a 64-bit integer.
  if (bytes.size() > 8) fatal("column operation payload longer than 8 bytes");
  uint64_t value = 0;
  for (size_t i = 0; i < bytes.size(); ++i) value |= uint64_t{bytes[i]} << (8 * i);
  return value;
}

// Gives values near zero small codes whatever their sign, so write_compact can shorten negative
// numbers too: 0, -1, 1, -2 become 0, 1, 2, 3.
uint64_t zigzag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
// The low bit selects an all-ones or all-zero mask: code 3 gives 1 xor all ones, which is -2.
int64_t unzigzag(uint64_t c) { return static_cast<int64_t>((c >> 1) ^ (0 - (c & 1))); }

// Writes the payload at out[1..]; returns its length.
size_t write_payload(bool value, uint8_t* out) {
  out[0] = value ? 1 : 0;
  return 1;
}
size_t write_payload(uint32_t value, uint8_t* out) { return write_compact(value, out); }
size_t write_payload(const Ipv6Addr& value, uint8_t* out) {
  std::memcpy(out, value.data(), value.size());
  return value.size();
}
size_t write_payload(const NumericalValue& value, uint8_t* out) {
  out[0] = static_cast<uint8_t>(value.type());
  uint64_t bits = 0;
  switch (value.type()) {
    case NumericalType::I64: return 1 + write_compact(zigzag(std::get<int64_t>(value.value)), out + 1);
    case NumericalType::U64: return 1 + write_compact(std::get<uint64_t>(value.value), out + 1);
    case NumericalType::F64: bits = std::bit_cast<uint64_t>(std::get<double>(value.value)); break;
  }
  // Doubles keep a fixed 8 bytes, so the payload is 9 bytes long with its type byte.
  for (size_t i = 0; i < 8; ++i) out[1 + i] = static_cast<uint8_t>(bits >> (8 * i));
  return 9;
}

template <typename T>
T read_payload(std::span<const uint8_t> payload);

template <>
bool read_payload<bool>(std::span<const uint8_t> payload) {
  if (payload.size() != 1) fatal("bool column operation without its byte");
  return payload[0] == 1;
}
template <>
uint32_t read_payload<uint32_t>(std::span<const uint8_t> payload) {
  if (payload.size() > 4) fatal("id column operation longer than 4 bytes");
  return static_cast<uint32_t>(read_compact(payload));
}
template <>
Ipv6Addr read_payload<Ipv6Addr>(std::span<const uint8_t> payload) {
  if (payload.size() != 16) fatal("address column operation without its 16 bytes");
  Ipv6Addr addr{};
  std::memcpy(addr.data(), payload.data(), addr.size());
  return addr;
}
template <>
NumericalValue read_payload<NumericalValue>(std::span<const uint8_t> payload) {
  if (payload.empty()) fatal("numerical column operation without its type byte");
  const uint64_t code = read_compact(payload.subspan(1));
  // These codes must match the numeric values of NumericalType, which write_payload casts to a
  // byte; reordering that enum would change what a record decodes to.
  switch (payload[0]) {
    case 0: return NumericalValue::i64(unzigzag(code));
    case 1: return NumericalValue::u64(code);
    case 2: return NumericalValue::f64(std::bit_cast<double>(code));
    default: fatal("Invalid numerical type code");
  }
}

}  // namespace

template <OperationValue T>
size_t encode_operation(const ColumnOperation<T>& op, std::array<uint8_t, kMaxOperationLen>& out) {
  const size_t len = op.is_new_doc ? write_compact(op.row, out.data() + 1) : write_payload(op.value, out.data() + 1);
  // The length has to stay below 64 to leave the kind bits untouched; the longest payload is a
  // 16-byte address. Starting row 300 gives 02 2C 01, and the id 5 gives 41 05.
  out[0] = static_cast<uint8_t>(((op.is_new_doc ? kNewDocKind : kValueKind) << 6) | len);
  return 1 + len;
}

// Returns nullopt only at a record boundary with nothing left. rest_ moves past a record once its
// kind and length are checked, and it views the caller's bytes, which must stay in place while
// reading.
template <OperationValue T>
std::optional<ColumnOperation<T>> ColumnOperationReader<T>::next() {
  if (rest_.empty()) return std::nullopt;
  const uint8_t meta = rest_[0];
  const uint8_t kind = meta >> 6;
  const size_t len = meta & 0x3F;
  if (kind > kValueKind) fatal("Invalid op metadata byte");
  if (rest_.size() < 1 + len) fatal("column operation cut short");
  const std::span<const uint8_t> payload = rest_.subspan(1, len);
  rest_ = rest_.subspan(1 + len);
  if (kind == kNewDocKind) return ColumnOperation<T>::new_doc(read_payload<uint32_t>(payload));
  return ColumnOperation<T>::value_of(read_payload<T>(payload));
}

// The templates are defined in this source file, so each value type needs its instantiations here
// for other files to link against.
template size_t encode_operation(const ColumnOperation<bool>&, std::array<uint8_t, kMaxOperationLen>&);
template size_t encode_operation(const ColumnOperation<uint32_t>&, std::array<uint8_t, kMaxOperationLen>&);
template size_t encode_operation(const ColumnOperation<Ipv6Addr>&, std::array<uint8_t, kMaxOperationLen>&);
template size_t encode_operation(const ColumnOperation<NumericalValue>&, std::array<uint8_t, kMaxOperationLen>&);
template class ColumnOperationReader<bool>;
template class ColumnOperationReader<uint32_t>;
template class ColumnOperationReader<Ipv6Addr>;
template class ColumnOperationReader<NumericalValue>;

}  // namespace kerrix_columnar
