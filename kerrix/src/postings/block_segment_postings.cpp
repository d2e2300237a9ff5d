/*
 * Walks the postings of one term block by block. The term's bytes are split into skip data and
 * block data, checked against each other, and the first block is decoded on opening. From then on
 * skip_reader_ says which block is current and loaded_ says whether docs_ holds it. advance and
 * seek both move and decode, while shallow_seek just moves, so load_block has to run before docs_
 * is read again. Full blocks are bit-packed; the remaining documents form a VInt tail.
 */
#include "kerrix/postings/block_segment_postings.h"

#include <algorithm>
#include <string>

#include "kerrix_common/io_error.h"
#include "kerrix_common/vint.h"

namespace kerrix {

using kerrix_common::IoError;
using kerrix_common::IoErrorKind;
using kerrix_common::OwnedBytes;
using kerrix_common::VInt;

namespace {

thread_local uint64_t thread_decoded_blocks = 0;

IoError corrupt_postings(const std::string& what) {
  return IoError(IoErrorKind::InvalidData, "Corrupted postings: " + what);
}

bool keeps_freqs(IndexRecordOption option) {
  return option != IndexRecordOption::Basic;
}

// Checks what the skip entries and the tail announce against the term's bytes.
void check_postings(uint32_t doc_freq, const OwnedBytes& skip_data, IndexRecordOption skip_info,
                    std::span<const uint8_t> block_data, bool tail_has_freqs) {
  // With 300 documents there are 2 full blocks, and the tail holds the other 44.
  const uint32_t num_blocks = doc_freq / COMPRESSION_BLOCK_SIZE;
  if (skip_data.len() != uint64_t{num_blocks} * skip_entry_len(skip_info)) {
    throw corrupt_postings("the skip data does not describe the term's blocks");
  }
  SkipReader skip = SkipReader::open(skip_data, doc_freq, skip_info);
  // Signed and wider than a DocId, so that -1 can stand before document 0 in the order check.
  int64_t last_doc = -1;
  uint64_t blocks_len = 0;
  for (uint32_t block = 0; block < num_blocks; ++block) {
    const auto& info = std::get<BitPackedBlockInfo>(skip.block_info());
    if (info.doc_num_bits > 32 || info.tf_num_bits > 32) throw corrupt_postings("a bit width above 32");
    if (skip.last_doc_in_block() >= TERMINATED || skip.last_doc_in_block() <= last_doc) {
      throw corrupt_postings("skip entries out of order");
    }
    last_doc = skip.last_doc_in_block();
    blocks_len += packed_block_len(info.doc_num_bits + info.tf_num_bits);
    if (blocks_len > block_data.size()) throw corrupt_postings("blocks beyond the term's bytes");
    skip.advance();
  }
  std::span<const uint8_t> tail = block_data.subspan(blocks_len);
  const uint32_t tail_len = doc_freq % COMPRESSION_BLOCK_SIZE;
  // Summed in 64 bits, so an id that grows too large is noticed instead of wrapping around.
  int64_t doc = num_blocks > 0 ? last_doc : 0;
  for (uint32_t i = 0; i < tail_len; ++i) {
    const uint32_t delta = VInt::read_u32(tail);
    // A zero delta is valid just for the first document of a term without full blocks, where it
    // means document 0. Later it would repeat the document before.
    if (delta == 0 && (i > 0 || num_blocks > 0)) throw corrupt_postings("a repeated document");
    doc += delta;
    if (doc >= TERMINATED) throw corrupt_postings("a doc id beyond the largest");
  }
  // A term written without frequencies has none in its tail.
  if (tail_has_freqs && tail_len > 0 && !tail.empty()) {
    for (uint32_t i = 0; i < tail_len; ++i) (void)VInt::read_u32(tail);
  }
}

}  // namespace

uint64_t BlockSegmentPostings::blocks_decoded_on_this_thread() { return thread_decoded_blocks; }

BlockSegmentPostings BlockSegmentPostings::open(uint32_t doc_freq, const kerrix_common::FileSlice& term_bytes,
                                                IndexRecordOption field_option, IndexRecordOption requested_option) {
  const OwnedBytes bytes = term_bytes.read_bytes();
  BlockSegmentPostings postings;
  postings.doc_freq_ = doc_freq;
  // Falls back to Basic below when the entries are too short to describe frequencies, which takes
  // at least 8 bytes per block: 300 documents with 10 bytes of skip data have two 5-byte entries.
  IndexRecordOption skip_info = field_option;
  OwnedBytes skip_data;
  if (doc_freq >= COMPRESSION_BLOCK_SIZE) {
    std::span<const uint8_t> rest = bytes.as_slice();
    const uint64_t skip_len = VInt::deserialize(rest);
    if (skip_len > rest.size()) throw corrupt_postings("skip data beyond the term's bytes");
    // Reading the length has shortened rest, so the difference in size is the offset at which the
    // skip data begins.
    const size_t skip_start = bytes.len() - rest.size();
    skip_data = bytes.slice(skip_start, skip_start + skip_len);
    postings.block_data_ = bytes.slice_from(skip_start + skip_len);
    // Terms written without frequencies in a field that keeps them have 5-byte entries.
    if (skip_len < 8 * uint64_t{doc_freq / COMPRESSION_BLOCK_SIZE}) skip_info = IndexRecordOption::Basic;
  } else {
    postings.block_data_ = bytes;
  }
  if (!keeps_freqs(skip_info)) {
    postings.freq_reading_option_ = FreqReadingOption::NoFreq;
  } else {
    postings.freq_reading_option_ =
        keeps_freqs(requested_option) ? FreqReadingOption::ReadFreq : FreqReadingOption::SkipFreq;
  }
  // Runs before skip_data is moved into the reader and before the first block is decoded, because
  // decoding relies on the widths and lengths checked here.
  check_postings(doc_freq, skip_data, skip_info, postings.block_data_.as_slice(), keeps_freqs(skip_info));
  postings.skip_reader_ = SkipReader::open(std::move(skip_data), doc_freq, skip_info);
  postings.load_block();
  return postings;
}

BlockSegmentPostings BlockSegmentPostings::empty() {
  BlockSegmentPostings postings;
  // Marked as loaded so that load_block returns at once instead of asking for a block.
  postings.loaded_ = true;
  return postings;
}

void BlockSegmentPostings::load_block() {
  if (loaded_) return;
  std::visit([this](const auto& info) {
    if constexpr (std::is_same_v<std::decay_t<decltype(info)>, BitPackedBlockInfo>) {
      load_bit_packed(info);
    } else {
      load_vint(info);
    }
  }, skip_reader_.block_info());
  loaded_ = true;
}

void BlockSegmentPostings::load_bit_packed(const BitPackedBlockInfo& info) {
  ++num_decoded_blocks_;
  ++thread_decoded_blocks;
  const std::span<const uint8_t> data = block_data_.as_slice().subspan(skip_reader_.byte_offset());
  const size_t docs_len = packed_block_len(info.doc_num_bits);
  // docs_ first receives the raw deltas and is then turned into doc ids in place.
  unpack_block(data.first(docs_len), info.doc_num_bits, docs_);
  const DocId previous_last = skip_reader_.last_doc_in_previous_block();
  // Strict deltas of a term's first block count from -1.
  int64_t doc = info.strict_delta && previous_last == 0 ? -1 : int64_t{previous_last};
  // Strict deltas are stored minus one: after document 10, a stored 2 means document 13.
  const int64_t step = info.strict_delta ? 1 : 0;
  for (DocId& entry : docs_) {
    doc += entry + step;
    entry = static_cast<DocId>(doc);
  }
  // The skip entry states the last document on its own, so a different sum reveals damaged deltas
  // that the length checks in open cannot detect.
  if (doc != int64_t{skip_reader_.last_doc_in_block()}) {
    mark_corrupted();
    return;
  }
  if (freq_reading_option_ == FreqReadingOption::ReadFreq) {
    // Just remembers where the frequencies lie, so a caller that reads doc ids alone does not pay
    // for unpacking them.
    packed_freqs_ = PackedFreqs{skip_reader_.byte_offset() + docs_len, info.tf_num_bits, info.strict_delta};
  }
}

void BlockSegmentPostings::unpack_freqs() const {
  // Requires packed_freqs_ to be set. It is cleared at once, so the frequencies of a block are
  // unpacked a single time; freqs_ holds them afterwards.
  const PackedFreqs packed = *packed_freqs_;
  packed_freqs_.reset();
  unpack_block(block_data_.as_slice().subspan(packed.offset, packed_block_len(packed.num_bits)), packed.num_bits,
               freqs_);
  if (packed.strict_delta) {
    for (uint32_t& freq : freqs_) ++freq;
  }
}

void BlockSegmentPostings::load_vint(const VIntBlockInfo& info) {
  // The slots after the tail stay TERMINATED, which is how a scan over docs_ finds the end.
  docs_.fill(TERMINATED);
  if (info.num_docs == 0) return;
  // Entries past the tail keep the previous block's frequencies.
  if (packed_freqs_) unpack_freqs();
  ++num_decoded_blocks_;
  ++thread_decoded_blocks;
  std::span<const uint8_t> data = block_data_.as_slice().subspan(skip_reader_.byte_offset());
  try {
    // Tail deltas are plain differences without the minus one. For a term with no full block the
    // base is 0, so the first delta is the doc id itself.
    DocId doc = skip_reader_.last_doc_in_previous_block();
    for (uint32_t i = 0; i < info.num_docs; ++i) {
      doc += VInt::read_u32(data);
      docs_[i] = doc;
    }
    // A term shorter than a block has no skip data to show that it was written without
    // frequencies. Here the missing bytes after the doc ids show it.
    if (freq_reading_option_ == FreqReadingOption::ReadFreq && !data.empty()) {
      for (uint32_t i = 0; i < info.num_docs; ++i) freqs_[i] = VInt::read_u32(data);
    }
  } catch (const IoError&) {
    mark_corrupted();  // `open` checked the tail; kept for safety
  }
}

// Makes a damaged block look like the end of the postings: docs_ reads as TERMINATED and the skip
// reader is moved to its end, while corrupted_ keeps the reason.
void BlockSegmentPostings::mark_corrupted() {
  corrupted_ = true;
  docs_.fill(TERMINATED);
  skip_reader_.terminate();
}

void BlockSegmentPostings::advance() {
  skip_reader_.advance();
  loaded_ = false;
  block_max_score_cache_.reset();
  load_block();
}

void BlockSegmentPostings::shallow_seek(DocId target) {
  // After a move docs_ still holds the old block, and the cached score belongs to it as well, so
  // both are invalidated.
  if (skip_reader_.seek(target)) {
    loaded_ = false;
    block_max_score_cache_.reset();
  }
}

void BlockSegmentPostings::seek(DocId target) {
  shallow_seek(target);
  load_block();
}

Score BlockSegmentPostings::block_max_score(const FieldNormReader& fieldnorm_reader, const Bm25Weight& weight) {
  if (block_max_score_cache_) return *block_max_score_cache_;
  // A packed block gets its score from the values in its skip entry, so it can be judged after
  // shallow_seek without being decoded.
  if (const auto* info = std::get_if<BitPackedBlockInfo>(&skip_reader_.block_info())) {
    block_max_score_cache_ = weight.score(info->block_max_fieldnorm_id, info->block_max_term_freq);
    return *block_max_score_cache_;
  }
  // Left uncached on purpose: once the tail is loaded, a later call can compute a value for its
  // own documents.
  if (!loaded_) return weight.max_score();
  Score best = 0.0f;
  for (size_t i = 0; i < COMPRESSION_BLOCK_SIZE && docs_[i] != TERMINATED; ++i) {
    best = std::max(best, weight.score(fieldnorm_reader.fieldnorm_id(docs_[i]), freqs_[i]));
  }
  block_max_score_cache_ = best;
  return best;
}

}  // namespace kerrix
