// One field of one segment: its term dictionary and, per term, postings cursors over the
// term's bytes in the field's `.idx` and `.pos` sections.
//
//   std::shared_ptr<const InvertedIndexReader> reader = segment_reader.inverted_index(field);
//   if (std::optional<TermInfo> info = reader->get_term_info(term)) {
//     SegmentPostings postings = reader->read_postings_from_terminfo(*info, IndexRecordOption::WithFreqs);
//   }
//
// What a term info announces is checked against the field's bytes and the segment's
// document count before anything is read: a range outside the data or a document
// frequency above `max_doc` throws KerrixError DataCorruption naming the file; bytes that
// do not decode throw IoError. Immutable; shared between threads, each cursor belongs to its
// caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "kerrix/postings/block_segment_postings.h"
#include "kerrix/postings/segment_postings.h"
#include "kerrix/schema/field_type.h"
#include "kerrix/schema/term.h"
#include "kerrix/termdict/term_dictionary.h"
#include "kerrix_common/file_slice.h"

namespace kerrix {

// The files of a field's sections, for the errors that name them.
struct InvertedIndexFiles {
  std::filesystem::path terms;
  std::filesystem::path postings;
  std::filesystem::path positions;
};

class InvertedIndexReader {
 public:
  // `postings` is the field's `.idx` section after its 8-byte token count.
  InvertedIndexReader(TermDictionary terms, kerrix_common::FileSlice postings, kerrix_common::FileSlice positions,
                      IndexRecordOption record_option, uint64_t total_num_tokens, uint32_t max_doc,
                      InvertedIndexFiles files);
  // No terms, no tokens.
  [[nodiscard]] static InvertedIndexReader empty(IndexRecordOption record_option);

  [[nodiscard]] const TermDictionary& terms() const { return terms_; }
  [[nodiscard]] IndexRecordOption record_option() const { return record_option_; }
  [[nodiscard]] uint64_t total_num_tokens() const { return total_num_tokens_; }

  // The term's info (looked up by its value bytes), its document frequency checked.
  [[nodiscard]] std::optional<TermInfo> get_term_info(const Term& term) const;
  // 0 for an absent term.
  [[nodiscard]] uint32_t doc_freq(const Term& term) const;

  // A cursor on the term's first block; frequencies decoded when `requested` keeps them and
  // the term has them.
  [[nodiscard]] BlockSegmentPostings read_block_postings_from_terminfo(const TermInfo& info,
                                                                       IndexRecordOption requested) const;
  // A cursor on the term's first document, with positions when both the field and
  // `requested` keep them.
  [[nodiscard]] SegmentPostings read_postings_from_terminfo(const TermInfo& info, IndexRecordOption requested) const;

 private:
  void check_doc_freq(const TermInfo& info) const;

  TermDictionary terms_;
  kerrix_common::FileSlice postings_;
  kerrix_common::FileSlice positions_;
  IndexRecordOption record_option_;
  uint64_t total_num_tokens_;
  uint32_t max_doc_;
  InvertedIndexFiles files_;
};

}  // namespace kerrix
