/*
 * Builds the section that TermDictionary::open reads, numbering keys by insertion and storing
 * their TermInfos in a parallel sequence. The nth value belongs to the nth key; finish compares
 * just the two totals, so callers must keep the order.
 */
#include "kerrix/termdict/term_dictionary_builder.h"

#include <utility>
#include <vector>

#include "kerrix/termdict/term_dictionary.h"
#include "kerrix_common/binary_serializable.h"
#include "kerrix_common/fatal.h"
#include "kerrix_common/io_error.h"
#include "kerrix_fst/error.h"

namespace kerrix {

void TermDictionaryBuilder::insert_key(std::string_view key) {
  try {
    fst_builder_.insert(key, next_ordinal_);
  } catch (const kerrix_fst::FstError& error) {
    throw kerrix_common::IoError(kerrix_common::IoErrorKind::Other, error.what());
  }
  // Reached only after a successful insert, so a refused key uses up no ordinal.
  ++next_ordinal_;
}

void TermDictionaryBuilder::insert_value(const TermInfo& info) {
  store_writer_.write(info);
}

void TermDictionaryBuilder::finish() && {
  if (store_writer_.num_terms() != next_ordinal_) {
    kerrix_common::fatal("assertion failed: every inserted key has its TermInfo");
  }
  // Transducer, store, store length, version, type: the reader peels these off from the end.
  const std::vector<uint8_t> fst_bytes = std::move(fst_builder_).finish();
  out_->write_all(fst_bytes);
  const uint64_t store_len = std::move(store_writer_).serialize(*out_);
  kerrix_common::serialize(store_len, *out_);
  kerrix_common::serialize(TermDictionary::kVersion, *out_);
  kerrix_common::serialize(TermDictionary::kFstDictionaryType, *out_);
}

}  // namespace kerrix
