// Writes the doc ids and term frequencies of each term into a field's `.idx` section: for
// terms of 128 documents or more a VInt skip length and one skip entry per full block
// (last doc, bit widths, frequency sum, block-max pair), then the packed blocks of 128, then
// the remaining documents as VInts.
//
//   PostingsSerializer postings(idx_section, IndexRecordOption::WithFreqs, &norms);
//   postings.new_term(true);
//   postings.write_doc(doc, term_freq);
//   postings.close_term();
//   uint64_t end = postings.written_bytes();
//
// Format: docs/kerrix_postings.md. `out` and the fieldnorm reader must outlive the
// serializer; one thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kerrix/doc_id.h"
#include "kerrix/fieldnorm/fieldnorm_reader.h"
#include "kerrix/postings/block_packer.h"
#include "kerrix/schema/field_type.h"
#include "kerrix_common/byte_writer.h"
#include "kerrix_common/counting_writer.h"

namespace kerrix {

class PostingsSerializer {
 public:
  // Offsets count from the current position of `out`.
  PostingsSerializer(kerrix_common::ByteWriter& out, IndexRecordOption record_option,
                     const FieldNormReader* fieldnorm_reader);

  // Starts a term; frequencies are written when the field keeps them and
  // `record_term_freq` asks for them.
  void new_term(bool record_term_freq);
  // Documents in strictly increasing order; `term_freq` at least 1 when frequencies are kept.
  void write_doc(DocId doc, uint32_t term_freq);
  // Writes the term's skip data and postings. Throws IoError.
  void close_term();

  [[nodiscard]] uint64_t written_bytes() const { return out_.written_bytes(); }
  [[nodiscard]] bool term_has_freq() const { return term_has_freq_; }

 private:
  void write_block();
  // The block's smallest fieldnorm id and its largest frequency (from different documents,
  // as may be): BM25 rises with the frequency and falls with the length under any average
  // length, so their score bounds every document of the block. Without field norms the
  // id is 0, the shortest.
  [[nodiscard]] std::pair<uint8_t, uint32_t> block_max() const;

  kerrix_common::CountingWriter<kerrix_common::ByteWriter*> out_;
  IndexRecordOption record_option_;
  const FieldNormReader* fieldnorm_reader_;

  std::array<DocId, COMPRESSION_BLOCK_SIZE> docs_{};
  std::array<uint32_t, COMPRESSION_BLOCK_SIZE> term_freqs_{};
  std::array<uint32_t, COMPRESSION_BLOCK_SIZE> scratch_{};
  size_t block_len_ = 0;
  // The last doc of the term's previous full block; 0 before the first.
  DocId last_doc_id_encoded_ = 0;
  uint32_t num_docs_ = 0;
  std::vector<uint8_t> skip_bytes_;
  std::vector<uint8_t> postings_bytes_;
  bool term_has_freq_ = false;
};

}  // namespace kerrix
