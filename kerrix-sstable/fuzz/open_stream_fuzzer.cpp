// libFuzzer target: any bytes as a sorted string table. Opening and reading it as a reader
// would (a whole stream, a short range from a key) may give IoError but must never crash,
// read outside the bytes or throw anything else.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "../tests/table_fixtures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  // A probe key from the input's first bytes, so that ranges start in varied blocks.
  const std::string_view probe(reinterpret_cast<const char*>(data), size < 12 ? size : 12);
  kerrix_sstable::testing::read_like_a_reader(bytes, probe, 1'000'000);
  return 0;
}
