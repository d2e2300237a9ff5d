// Decodes one term's postings block by block: full blocks of 128 bit-packed doc deltas (and
// frequencies), then the VInt tail. Blocks are decoded lazily and at most once; seeking
// steps over skip entries without decoding.
//
//   BlockSegmentPostings block = BlockSegmentPostings::open(
//       info.doc_freq, idx_body.slice(info.postings_range.start, info.postings_range.end),
//       IndexRecordOption::WithFreqs, IndexRecordOption::WithFreqs);
//   block.docs();   // 128 doc ids, TERMINATED after the last valid one
//   block.advance();
//
// Everything the term's bytes announce is checked by `open` (IoError InvalidData), so that
// decoding cannot run out of bytes. What only shows while decoding (a block whose last doc
// differs from its skip entry) ends the postings at TERMINATED and sets `corrupted()`.
// Format: docs/kerrix_postings.md. One thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "kerrix/fieldnorm/fieldnorm_reader.h"
#include "kerrix/postings/block_packer.h"
#include "kerrix/postings/skip_reader.h"
#include "kerrix/query/bm25.h"
#include "kerrix_common/file_slice.h"
#include "kerrix_common/owned_bytes.h"

namespace kerrix {

enum class FreqReadingOption : uint8_t {
  NoFreq,    // the postings have no frequencies
  SkipFreq,  // they have them, unread
  ReadFreq,
};

class BlockSegmentPostings {
 public:
  // Standing on the first block, decoded. Throws IoError for bytes that do not hold what
  // they announce.
  [[nodiscard]] static BlockSegmentPostings open(uint32_t doc_freq, const kerrix_common::FileSlice& term_bytes,
                                                 IndexRecordOption field_option, IndexRecordOption requested_option);
  // No documents: TERMINATED only.
  [[nodiscard]] static BlockSegmentPostings empty();

  // Decodes the current block unless done already.
  void load_block();
  // The next block, decoded.
  void advance();
  // Steps over the blocks that end before `target` without decoding them, then decodes
  // the block it stands on.
  void seek(DocId target);
  // The same without decoding: a block it moved to is decoded by the next `load_block`.
  void shallow_seek(DocId target);

  // An upper bound of the BM25 scores of the current block's documents under the weight's
  // average length, whatever the segment's own: a full block scores its skip entry's
  // (smallest fieldnorm id, largest frequency), which may exceed the weight's `max_score`.
  [[nodiscard]] Score block_max_score(const FieldNormReader& fieldnorm_reader, const Bm25Weight& weight);

  [[nodiscard]] const std::array<DocId, COMPRESSION_BLOCK_SIZE>& docs() const { return docs_; }
  // 1 where frequencies are not read. A bit-packed block's frequencies are unpacked when
  // first asked for, so that blocks only sought through decode their doc ids alone.
  [[nodiscard]] const std::array<uint32_t, COMPRESSION_BLOCK_SIZE>& freqs() const {
    if (packed_freqs_) unpack_freqs();
    return freqs_;
  }
  [[nodiscard]] uint32_t doc_freq() const { return doc_freq_; }
  [[nodiscard]] FreqReadingOption freq_reading_option() const { return freq_reading_option_; }
  [[nodiscard]] const SkipReader& skip_reader() const { return skip_reader_; }
  [[nodiscard]] bool corrupted() const { return corrupted_; }
  // Blocks decoded so far (bit-packed and tail).
  [[nodiscard]] uint64_t num_decoded_blocks() const { return num_decoded_blocks_; }
  // Blocks decoded by every cursor of the calling thread, for telling what a search read.
  [[nodiscard]] static uint64_t blocks_decoded_on_this_thread();

 private:
  BlockSegmentPostings() { docs_.fill(TERMINATED); freqs_.fill(1); }
  void load_bit_packed(const BitPackedBlockInfo& info);
  void load_vint(const VIntBlockInfo& info);
  void mark_corrupted();
  void unpack_freqs() const;

  // Where the frequencies of the last bit-packed block loaded lie in `block_data_`.
  struct PackedFreqs {
    size_t offset = 0;
    uint32_t num_bits = 0;
    bool strict_delta = false;
  };

  std::array<DocId, COMPRESSION_BLOCK_SIZE> docs_;
  // The frequencies of the loaded block once `packed_freqs_` is empty.
  mutable std::array<uint32_t, COMPRESSION_BLOCK_SIZE> freqs_;
  mutable std::optional<PackedFreqs> packed_freqs_;
  bool loaded_ = false;
  FreqReadingOption freq_reading_option_ = FreqReadingOption::NoFreq;
  std::optional<Score> block_max_score_cache_;
  uint32_t doc_freq_ = 0;
  kerrix_common::OwnedBytes block_data_;
  SkipReader skip_reader_;
  bool corrupted_ = false;
  uint64_t num_decoded_blocks_ = 0;
};

}  // namespace kerrix
