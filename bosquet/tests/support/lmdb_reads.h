// What the calling thread reads through LMDB while a `ReadLog` lives: the key and value of
// every `mdb_get` that found one and of every cursor step that gave an entry. The test
// programs that link this define `mdb_get` and `mdb_cursor_get` themselves, forwarding to
// LMDB's, so that the library under test is watched as it runs.
//
//   ReadLog log;
//   (void)reader.query_nearest(txn, query, 10);
//   for (const Read& read : log.reads()) ...
#pragma once

#include <cstdint>
#include <vector>

#include "bosquet/bytes.h"

namespace bosquet::testing {

struct Read {
  std::vector<std::uint8_t> key;
  Bytes value;  // borrowed from the transaction that read it
  bool by_cursor = false;
};

// One per thread at a time.
class ReadLog {
 public:
  ReadLog();
  ReadLog(const ReadLog&) = delete;
  ReadLog& operator=(const ReadLog&) = delete;
  ~ReadLog();

  [[nodiscard]] const std::vector<Read>& reads() const { return reads_; }

 private:
  std::vector<Read> reads_;
};

}  // namespace bosquet::testing
