/*
 * Encodes the postings of one term at a time. write_doc gathers documents into a block; a full
 * block is bit-packed into postings_bytes_ and described by an entry in skip_bytes_. Both buffers
 * wait in memory until close_term, because the skip data and its length come first in the output.
 * new_term has to precede the documents of a term, and close_term has to follow them, since it is
 * what empties the buffers.
 */
#include "kerrix/postings/postings_serializer.h"

#include <algorithm>
#include <limits>

#include "kerrix_common/endian.h"
#include "kerrix_common/fatal.h"
#include "kerrix_common/vint.h"

namespace kerrix {

using kerrix_common::VInt;

namespace {

// Doc deltas are stored minus one.
constexpr uint8_t kDeltaMinusOneFlag = 0x40;

void append_u32(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t bytes[4];
  kerrix_common::store_le(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

}  // namespace

PostingsSerializer::PostingsSerializer(kerrix_common::ByteWriter& out, IndexRecordOption record_option,
                                       const FieldNormReader* fieldnorm_reader)
    : out_(&out), record_option_(record_option), fieldnorm_reader_(fieldnorm_reader) {}

void PostingsSerializer::new_term(bool record_term_freq) {
  block_len_ = 0;
  last_doc_id_encoded_ = 0;
  num_docs_ = 0;
  // Both the field and the term must keep frequencies; one field can hold terms with and without
  // them.
  term_has_freq_ = record_option_ != IndexRecordOption::Basic && record_term_freq;
}

void PostingsSerializer::write_doc(DocId doc, uint32_t term_freq) {
  // The document before is the last one in the open block or, right after a flush, the last one
  // encoded. The first document has none, so 0 is accepted.
  if (num_docs_ > 0 && doc <= (block_len_ > 0 ? docs_[block_len_ - 1] : last_doc_id_encoded_)) {
    kerrix_common::fatal("assertion failed: the documents of a term come in increasing order");
  }
  docs_[block_len_] = doc;
  term_freqs_[block_len_] = term_freq;
  ++block_len_;
  ++num_docs_;
  if (block_len_ == COMPRESSION_BLOCK_SIZE) write_block();
}

void PostingsSerializer::write_block() {
  // The first doc of a term's first block is stored as is: its predecessor is "-1".
  DocId previous = last_doc_id_encoded_ == 0 ? std::numeric_limits<DocId>::max() : last_doc_id_encoded_;
  // Unsigned wrap-around makes the first delta come out right: documents 5, 7, 8 at the start of a
  // term give 5, 1, 0.
  for (size_t i = 0; i < COMPRESSION_BLOCK_SIZE; ++i) {
    scratch_[i] = docs_[i] - previous - 1;
    previous = docs_[i];
  }
  const uint32_t doc_num_bits = block_num_bits(scratch_);
  pack_block(scratch_, doc_num_bits, postings_bytes_);
  last_doc_id_encoded_ = docs_[COMPRESSION_BLOCK_SIZE - 1];
  append_u32(skip_bytes_, last_doc_id_encoded_);
  // A width is at most 32, so the flag bit is free: width 32 is stored as 0x60.
  skip_bytes_.push_back(static_cast<uint8_t>(doc_num_bits | kDeltaMinusOneFlag));
  if (term_has_freq_) {
    uint32_t freq_sum = 0;
    for (size_t i = 0; i < COMPRESSION_BLOCK_SIZE; ++i) {
      // Frequencies are at least 1 here, so a block in which each is 1 packs into zero bits.
      scratch_[i] = term_freqs_[i] - 1;
      freq_sum += term_freqs_[i];
    }
    const uint32_t freq_num_bits = block_num_bits(scratch_);
    pack_block(scratch_, freq_num_bits, postings_bytes_);
    skip_bytes_.push_back(static_cast<uint8_t>(freq_num_bits));
    // An entry thus takes 5 bytes without frequencies, 8 with them and 12 with positions.
    // BlockSegmentPostings::open tells the first case from the others by this size.
    if (record_option_ == IndexRecordOption::WithFreqsAndPositions) append_u32(skip_bytes_, freq_sum);
    const auto [fieldnorm_id, term_freq] = block_max();
    skip_bytes_.push_back(fieldnorm_id);
    skip_bytes_.push_back(static_cast<uint8_t>(std::min<uint32_t>(term_freq, 255)));
  }
  block_len_ = 0;
}

// The two values are taken separately and may come from different documents. Without field norms
// the id is 0.
std::pair<uint8_t, uint32_t> PostingsSerializer::block_max() const {
  const bool has_norms = fieldnorm_reader_ != nullptr && fieldnorm_reader_->num_docs() != 0;
  uint8_t shortest = has_norms ? std::numeric_limits<uint8_t>::max() : 0;
  uint32_t most_frequent = 0;
  for (size_t i = 0; i < COMPRESSION_BLOCK_SIZE; ++i) {
    if (has_norms) shortest = std::min(shortest, fieldnorm_reader_->fieldnorm_id(docs_[i]));
    most_frequent = std::max(most_frequent, term_freqs_[i]);
  }
  return {shortest, most_frequent};
}

void PostingsSerializer::close_term() {
  if (block_len_ > 0) {
    // The tail stores plain differences: after a block ending at 197, documents 199 and 203 become
    // 2 and 4.
    DocId previous = last_doc_id_encoded_;
    for (size_t i = 0; i < block_len_; ++i) {
      VInt::serialize_into_vec(docs_[i] - previous, postings_bytes_);
      previous = docs_[i];
    }
    if (term_has_freq_) {
      for (size_t i = 0; i < block_len_; ++i) VInt::serialize_into_vec(term_freqs_[i], postings_bytes_);
    }
    block_len_ = 0;
  }
  // The reader makes the same comparison with the document count to decide whether a skip length
  // comes first, so both conditions must stay alike.
  if (num_docs_ >= COMPRESSION_BLOCK_SIZE) {
    VInt::serialize(skip_bytes_.size(), out_);
    out_.write_all(skip_bytes_);
  }
  out_.write_all(postings_bytes_);
  skip_bytes_.clear();
  postings_bytes_.clear();
}

}  // namespace kerrix
