// Gathering the documents of dictionary terms into a bit set of the segment: the matching
// step of the weights that walk a term dictionary (ranges, fuzzy terms, term sets).
//
//   kerrix_common::BitSet docs = kerrix_common::BitSet::new_empty(reader.max_doc());
//   while (terms.advance()) insert_term_docs(*index, terms.value(), docs);
#pragma once

#include "kerrix/index/inverted_index_reader.h"
#include "kerrix/termdict/term_info.h"
#include "kerrix_common/bit_set.h"

namespace kerrix {

// Sets the bit of every document of the term's postings (document numbers only). Throws
// KerrixError: IoError when the postings do not decode, DataCorruption when they name a
// document at or beyond the bit set's size or end before what they announce.
void insert_term_docs(const InvertedIndexReader& index, const TermInfo& info, kerrix_common::BitSet& docs);

}  // namespace kerrix
