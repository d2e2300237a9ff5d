// Writes one field's `.term` section: the postings serializer inserts each term's value
// bytes when the term starts and its TermInfo when the term is closed, in strictly
// increasing byte order of the keys, then finishes the section.
//
//   TermDictionaryBuilder builder(term_file.start_section(field, 0));
//   builder.insert_key("kerrix");
//   builder.insert_value(info);
//   std::move(builder).finish();
//
// The transducer is built in memory and written at `finish`, followed by the term info
// store and the trailer (store length, version 1, dictionary type 1). Format:
// docs/kerrix-term-dictionary.md. A builder belongs to one thread.
#pragma once

#include <string_view>

#include "kerrix/termdict/term_info.h"
#include "kerrix/termdict/term_info_store.h"
#include "kerrix_common/byte_writer.h"
#include "kerrix_fst/builder.h"

namespace kerrix {

class TermDictionaryBuilder {
 public:
  // `out` must outlive the builder.
  explicit TermDictionaryBuilder(kerrix_common::ByteWriter& out) : out_(&out) {}

  // Gives the key the next ordinal. A key equal to or smaller than the previous one throws
  // IoError Other with the transducer's text (for example "Error inserting out-of-order
  // key: a. (Previous key was b.) ...") and leaves the builder unchanged.
  void insert_key(std::string_view key);
  // The TermInfo of the key inserted last; see TermInfoStoreWriter::write for what it refuses.
  void insert_value(const TermInfo& info);
  // Writes the section. Throws the writer's IoError. Every key must have its TermInfo
  // (checked by an assertion).
  void finish() &&;

 private:
  kerrix_common::ByteWriter* out_;
  kerrix_fst::Builder fst_builder_;
  TermInfoStoreWriter store_writer_;
  TermOrdinal next_ordinal_ = 0;
};

}  // namespace kerrix
