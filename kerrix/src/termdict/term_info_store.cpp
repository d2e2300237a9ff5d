/*
 * Stores TermInfos by ordinal in blocks of kBlockLen terms, with direct access to a single term. A
 * block's first term sits in full in a fixed-size meta record; the others are bit-packed relative
 * to it, with widths chosen per block. For the packed terms just the starts are stored, plus the
 * block's final ends, because a range ends where the next one begins. The writer therefore refuses
 * ranges that do not join up. It buffers metas and bits in memory, and serialize puts them out
 * behind a header.
 */
#include "kerrix/termdict/term_info_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kerrix_bitpacker/bit_packer.h"
#include "kerrix_bitpacker/bit_unpacker.h"
#include "kerrix_common/binary_serializable.h"
#include "kerrix_common/io_error.h"

namespace kerrix {
namespace {

using kerrix_common::IoError;
using kerrix_common::IoErrorKind;

// Relative offsets are read with one 8-byte load and a shift of up to 7 bits.
constexpr uint32_t kMaxOffsetBits = 56;
constexpr uint32_t kMaxDocFreqBits = 32;
// Byte length of the metas and number of terms, both u64.
constexpr uint64_t kStoreHeaderLen = 16;

IoError corrupt(std::string message) {
  return IoError(IoErrorKind::InvalidData, std::move(message));
}

// The widths are in bits, while `offset` is in bytes. A width of 0 means that the values it covers
// are all zero and take no space.
struct BlockMeta {
  uint64_t offset = 0;  // of the block's bits in the bit area
  TermInfo first;
  uint8_t doc_freq_bits = 0;
  uint8_t postings_bits = 0;
  uint8_t positions_bits = 0;
};

// Writes 39 bytes in the order read_block_meta expects, and kBlockMetaLen has to agree with that.
// The lengths fit their casts because check_writable holds a block's opening term to 32-bit
// lengths.
void write_block_meta(const BlockMeta& meta, kerrix_common::ByteWriter& out) {
  kerrix_common::serialize(meta.offset, out);
  kerrix_common::serialize(meta.first.doc_freq, out);
  kerrix_common::serialize(meta.first.postings_range.start, out);
  kerrix_common::serialize(static_cast<uint32_t>(meta.first.postings_range.len()), out);
  kerrix_common::serialize(meta.first.positions_range.start, out);
  kerrix_common::serialize(static_cast<uint32_t>(meta.first.positions_range.len()), out);
  kerrix_common::serialize(meta.doc_freq_bits, out);
  kerrix_common::serialize(meta.postings_bits, out);
  kerrix_common::serialize(meta.positions_bits, out);
}

// start..end, refusing a range that ends before it starts (or wrapped around).
ByteRange checked_range(uint64_t start, uint64_t end) {
  if (end < start) throw corrupt(fmt::format("term info holds the reversed range {}..{}", start, end));
  return {start, end};
}

BlockMeta read_block_meta(std::span<const uint8_t> reader) {
  using kerrix_common::deserialize;
  BlockMeta meta;
  meta.offset = deserialize<uint64_t>(reader);
  meta.first.doc_freq = deserialize<uint32_t>(reader);
  // Read into a variable first, because the evaluation order of arguments is not fixed and the
  // start precedes the length in the record.
  const auto postings_start = deserialize<uint64_t>(reader);
  meta.first.postings_range = checked_range(postings_start, postings_start + deserialize<uint32_t>(reader));
  const auto positions_start = deserialize<uint64_t>(reader);
  meta.first.positions_range = checked_range(positions_start, positions_start + deserialize<uint32_t>(reader));
  meta.doc_freq_bits = deserialize<uint8_t>(reader);
  meta.postings_bits = deserialize<uint8_t>(reader);
  meta.positions_bits = deserialize<uint8_t>(reader);
  if (meta.doc_freq_bits > kMaxDocFreqBits || meta.postings_bits > kMaxOffsetBits ||
      meta.positions_bits > kMaxOffsetBits) {
    throw corrupt(fmt::format("term info block has the bit widths {}, {} and {}", meta.doc_freq_bits,
                              meta.postings_bits, meta.positions_bits));
  }
  return meta;
}

// Refuses, for `ordinal`, a range the block layout cannot hold (see TermInfoStoreWriter::write).
void check_writable(std::string_view what, TermOrdinal ordinal, const ByteRange& range, const ByteRange* previous,
                    const ByteRange* block_first) {
  if (range.end < range.start) {
    throw IoError(IoErrorKind::InvalidInput,
                  fmt::format("term {} has the reversed {} range {}..{}", ordinal, what, range.start, range.end));
  }
  // A gap cannot be represented, as a packed term's end is read from the next term's start. The
  // rule is applied across blocks too, where `previous` comes from the block before.
  if (previous != nullptr && range.start != previous->end) {
    throw IoError(IoErrorKind::InvalidInput,
                  fmt::format("term {} starts its {} at {}, not where the previous term's ended ({})", ordinal, what,
                              range.start, previous->end));
  }
  if (block_first == nullptr && range.len() > UINT32_MAX) {
    throw IoError(IoErrorKind::InvalidInput, fmt::format("term {} opens a term info block with {} bytes of {}, "
                                                         "more than the block meta's 32-bit length holds",
                                                         ordinal, range.len(), what));
  }
  // The range is known to run forwards and to join the previous one here, so the subtraction
  // cannot wrap.
  if (block_first != nullptr && std::bit_width(range.end - block_first->start) > kMaxOffsetBits) {
    throw IoError(IoErrorKind::InvalidInput,
                  fmt::format("term {} makes its term info block span {} bytes of {}, more than {} bits hold", ordinal,
                              range.end - block_first->start, what, kMaxOffsetBits));
  }
}

}  // namespace

TermInfoStore TermInfoStore::open(const kerrix_common::FileSlice& data) {
  if (data.len() < kStoreHeaderLen) throw kerrix_common::unexpected_eof();
  const kerrix_common::OwnedBytes header = data.read_bytes_slice(0, kStoreHeaderLen);
  std::span<const uint8_t> reader = header.as_slice();
  const auto metas_len = kerrix_common::deserialize<uint64_t>(reader);
  const auto num_terms = kerrix_common::deserialize<uint64_t>(reader);
  const uint64_t available = data.len() - kStoreHeaderLen;
  if (metas_len > available) {
    throw corrupt(fmt::format("term info store declares {} bytes of block metas, but only {} bytes follow its header",
                              metas_len, available));
  }
  // Rounds up without adding to `num_terms`, which could overflow with a damaged header. With
  // blocks of 100 terms, 250 terms would need 3.
  const uint64_t num_blocks = num_terms / kBlockLen + (num_terms % kBlockLen != 0 ? 1 : 0);
  // Dividing avoids multiplying an unchecked block count. Once this holds, get finds a complete
  // meta for any ordinal below `num_terms_`.
  if (metas_len % kBlockMetaLen != 0 || metas_len / kBlockMetaLen != num_blocks) {
    throw corrupt(fmt::format("term info store of {} terms needs {} block metas, found {} bytes of them", num_terms,
                              num_blocks, metas_len));
  }
  TermInfoStore store;
  store.num_terms_ = num_terms;
  store.block_metas_ = data.read_bytes_slice(kStoreHeaderLen, kStoreHeaderLen + metas_len);
  store.bit_area_ = data.read_bytes_slice(kStoreHeaderLen + metas_len, data.len());
  return store;
}

TermInfo TermInfoStore::get(TermOrdinal ordinal) const {
  if (ordinal >= num_terms_) {
    throw corrupt(fmt::format("term ordinal {} is beyond the {} terms of the dictionary", ordinal, num_terms_));
  }
  const BlockMeta meta =
      read_block_meta(block_metas_.as_slice().subspan(ordinal / kBlockLen * kBlockMetaLen, kBlockMetaLen));
  const uint64_t index = ordinal % kBlockLen;
  if (index == 0) return meta.first;

  // Entry `index - 1` of the block's bits holds this term's starts and doc_freq; entry
  // `index` begins with the next term's starts, or the block's final ends.
  const uint32_t postings_bits = meta.postings_bits;
  const uint32_t positions_bits = meta.positions_bits;
  const uint64_t entry_bits = uint64_t{postings_bits} + positions_bits + meta.doc_freq_bits;
  // Take a block with postings 100..110, 110..113 and 113..120, no positions, and 2-bit doc_freqs.
  // Offsets up to 20 need 5 bits, so an entry has 7. The third term (index 2) reads its start 13
  // at bit 7 and its end 20 at bit 14, which gives 113..120.
  const uint64_t own_at = (index - 1) * entry_bits;
  const uint64_t next_at = index * entry_bits;
  const uint64_t bit_area_len = bit_area_.len();
  // The offset is tested first so that the subtraction cannot wrap. The block's last entry holds
  // two ends and no doc_freq, hence the sum leaves out doc_freq_bits.
  if (meta.offset > bit_area_len || next_at + postings_bits + positions_bits > (bit_area_len - meta.offset) * 8) {
    throw corrupt(
        fmt::format("term info block {} reaches past the {} bytes of the bit area", ordinal / kBlockLen, bit_area_len));
  }
  const std::span<const uint8_t> bits = bit_area_.as_slice().subspan(meta.offset);
  const uint64_t postings_base = meta.first.postings_range.start;
  const uint64_t positions_base = meta.first.positions_range.start;
  TermInfo info;
  info.postings_range = checked_range(postings_base + kerrix_bitpacker::read_bits(bits, own_at, postings_bits),
                                      postings_base + kerrix_bitpacker::read_bits(bits, next_at, postings_bits));
  info.positions_range = checked_range(positions_base + kerrix_bitpacker::read_bits(bits, own_at + postings_bits, positions_bits),
                                       positions_base + kerrix_bitpacker::read_bits(bits, next_at + postings_bits, positions_bits));
  info.doc_freq = static_cast<uint32_t>(kerrix_bitpacker::read_bits(bits, own_at + postings_bits + positions_bits, meta.doc_freq_bits));
  return info;
}

TermInfoStoreWriter::TermInfoStoreWriter() {
  pending_.reserve(TermInfoStore::kBlockLen);
}

// Both ranges are checked before any state changes, so a refused term leaves the writer as it was.
// `last_` is kept apart from `pending_` because a flush empties the latter.
void TermInfoStoreWriter::write(const TermInfo& info) {
  const bool has_previous = num_terms_ > 0;
  const TermInfo* block_first = pending_.empty() ? nullptr : &pending_.front();
  check_writable("postings", num_terms_, info.postings_range, has_previous ? &last_.postings_range : nullptr,
                 block_first != nullptr ? &block_first->postings_range : nullptr);
  check_writable("positions", num_terms_, info.positions_range, has_previous ? &last_.positions_range : nullptr,
                 block_first != nullptr ? &block_first->positions_range : nullptr);
  pending_.push_back(info);
  last_ = info;
  ++num_terms_;
  if (pending_.size() == TermInfoStore::kBlockLen) flush_block();
}

void TermInfoStoreWriter::flush_block() {
  const TermInfo& first = pending_.front();
  const TermInfo& last = pending_.back();
  const uint64_t postings_base = first.postings_range.start;
  const uint64_t positions_base = first.positions_range.start;
  uint32_t max_doc_freq = 0;
  // Starts at 1 because the first term's doc_freq is in the meta in full and need not widen the
  // packed ones.
  for (size_t j = 1; j < pending_.size(); ++j) max_doc_freq = std::max(max_doc_freq, pending_[j].doc_freq);
  // The ranges join up and ascend, so the last end is the largest offset and its width suffices
  // for the block. For an end 20 past the base bit_width gives 5, for 0 it gives 0.
  const BlockMeta meta{
      .offset = bit_area_.bytes().size(),
      .first = first,
      .doc_freq_bits = static_cast<uint8_t>(std::bit_width(max_doc_freq)),
      .postings_bits = static_cast<uint8_t>(std::bit_width(last.postings_range.end - postings_base)),
      .positions_bits = static_cast<uint8_t>(std::bit_width(last.positions_range.end - positions_base)),
  };
  write_block_meta(meta, block_metas_);

  kerrix_bitpacker::BitPacker packer;
  for (size_t j = 1; j < pending_.size(); ++j) {
    const TermInfo& info = pending_[j];
    packer.write(info.postings_range.start - postings_base, meta.postings_bits, bit_area_);
    packer.write(info.positions_range.start - positions_base, meta.positions_bits, bit_area_);
    packer.write(info.doc_freq, meta.doc_freq_bits, bit_area_);
  }
  // Closing entry: the last term finds its ends here, where the others find the next term's
  // starts. A block of one term packs just these two values.
  packer.write(last.postings_range.end - postings_base, meta.postings_bits, bit_area_);
  packer.write(last.positions_range.end - positions_base, meta.positions_bits, bit_area_);
  // The next block's offset is taken as a byte count, so this block must end on a whole byte.
  packer.close(bit_area_);
  pending_.clear();
}

uint64_t TermInfoStoreWriter::serialize(kerrix_common::ByteWriter& out) && {
  // The final block may hold fewer than kBlockLen terms; its closing entry directly follows its
  // last term, so get needs no special case.
  if (!pending_.empty()) flush_block();
  const std::vector<uint8_t>& metas = block_metas_.bytes();
  const std::vector<uint8_t>& bits = bit_area_.bytes();
  kerrix_common::serialize(uint64_t{metas.size()}, out);
  kerrix_common::serialize(num_terms_, out);
  out.write_all(metas);
  out.write_all(bits);
  // The builder writes this length into the dictionary trailer, where it locates the start of the
  // store, so it must equal the bytes written above.
  return kStoreHeaderLen + metas.size() + bits.size();
}

}  // namespace kerrix
