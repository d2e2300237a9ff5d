/*
 * Adds the documents of one term to a bit set, block by block, without clearing what is there.
 */
#include "kerrix/query/term_docs_bit_set.h"

#include "kerrix/kerrix_error.h"

namespace kerrix {

void insert_term_docs(const InvertedIndexReader& index, const TermInfo& info, kerrix_common::BitSet& docs) {
  BlockSegmentPostings postings =
      convert_errors([&] { return index.read_block_postings_from_terminfo(info, IndexRecordOption::Basic); });
  for (;;) {
    const auto& block = postings.docs();
    if (block[0] == TERMINATED) break;
    for (DocId doc : block) {
      if (doc == TERMINATED) break;
      if (doc >= docs.max_value()) {
        throw KerrixError::data_corruption(DataCorruption::comment_only("postings name a document beyond the segment"));
      }
      docs.insert(doc);
    }
    convert_errors([&] { postings.advance(); });
  }
  // The loop ends on TERMINATED, so this check is what tells a list cut short from a complete one.
  if (postings.corrupted()) {
    throw KerrixError::data_corruption(DataCorruption::comment_only("postings end before their documents"));
  }
}

}  // namespace kerrix
