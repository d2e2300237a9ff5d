/*
 * Looks up the terms of one field and opens their postings and, when asked for, their positions. A
 * lookup yields a TermInfo, which the read methods turn into postings. Its numbers are checked
 * against the segment's document count and the length of the data before they are used for
 * reading, and a mismatch is thrown as data corruption that names the file concerned.
 */
#include "kerrix/index/inverted_index_reader.h"

#include <fmt/format.h>

#include <algorithm>

#include "kerrix/kerrix_error.h"

namespace kerrix {
namespace {

[[noreturn]] void corrupt(const std::filesystem::path& file, std::string comment) {
  throw KerrixError::data_corruption(DataCorruption::with_path(file, std::move(comment)));
}

void check_range(const ByteRange& range, size_t data_len, const std::filesystem::path& file, std::string_view what) {
  // Ranges are half open: within 100 bytes, 90..100 and 100..100 pass, while 90..101 is refused.
  // The first test is needed as well, since 50..40 would pass the second.
  if (range.start > range.end || range.end > data_len) {
    corrupt(file, fmt::format("The term's {} range {}..{} lies outside the field's {} bytes", what, range.start,
                              range.end, data_len));
  }
}

}  // namespace

InvertedIndexReader::InvertedIndexReader(TermDictionary terms, kerrix_common::FileSlice postings,
                                         kerrix_common::FileSlice positions, IndexRecordOption record_option,
                                         uint64_t total_num_tokens, uint32_t max_doc, InvertedIndexFiles files)
    : terms_(std::move(terms)),
      postings_(std::move(postings)),
      positions_(std::move(positions)),
      record_option_(record_option),
      total_num_tokens_(total_num_tokens),
      max_doc_(max_doc),
      files_(std::move(files)) {}

InvertedIndexReader InvertedIndexReader::empty(IndexRecordOption record_option) {
  // With a document count of 0, a TermInfo from another reader is refused as corrupt if its
  // frequency is not zero.
  return InvertedIndexReader(TermDictionary::empty(), kerrix_common::FileSlice::empty(),
                             kerrix_common::FileSlice::empty(), record_option, 0, 0, {});
}

void InvertedIndexReader::check_doc_freq(const TermInfo& info) const {
  if (info.doc_freq > max_doc_) {
    corrupt(files_.terms, fmt::format("A term's document frequency {} exceeds the segment's {} documents",
                                      info.doc_freq, max_doc_));
  }
}

std::optional<TermInfo> InvertedIndexReader::get_term_info(const Term& term) const {
  std::optional<TermInfo> info = convert_errors([&] { return terms_.get(term.value_bytes()); });
  if (info) check_doc_freq(*info);
  return info;
}

uint32_t InvertedIndexReader::doc_freq(const Term& term) const {
  const std::optional<TermInfo> info = get_term_info(term);
  return info ? info->doc_freq : 0;
}

BlockSegmentPostings InvertedIndexReader::read_block_postings_from_terminfo(const TermInfo& info,
                                                                            IndexRecordOption requested) const {
  // Repeated although get_term_info() has the same check, because a caller may pass a TermInfo
  // that did not come from there.
  check_doc_freq(info);
  check_range(info.postings_range, postings_.len(), files_.postings, "postings");
  BlockSegmentPostings postings = convert_errors([&] {
    return BlockSegmentPostings::open(info.doc_freq, postings_.slice(info.postings_range.start, info.postings_range.end),
                                      record_option_, requested);
  });
  // An undecodable first block is reported through a flag on the postings, so it is tested here
  // before they reach the caller.
  if (postings.corrupted()) corrupt(files_.postings, "The term's first postings block does not decode");
  return postings;
}

SegmentPostings InvertedIndexReader::read_postings_from_terminfo(const TermInfo& info,
                                                                 IndexRecordOption requested) const {
  // No more can be read than was recorded, and taking the minimum relies on the enum growing with
  // the detail stored. Asking for positions in a Basic field therefore gives Basic postings
  // without a position reader.
  const IndexRecordOption option = std::min(requested, record_option_);
  BlockSegmentPostings block_postings = read_block_postings_from_terminfo(info, option);
  if (option != IndexRecordOption::WithFreqsAndPositions) return SegmentPostings(std::move(block_postings));
  check_range(info.positions_range, positions_.len(), files_.positions, "positions");
  PositionReader positions = convert_errors([&] {
    return PositionReader::open(positions_.slice(info.positions_range.start, info.positions_range.end));
  });
  return SegmentPostings(std::move(block_postings), std::move(positions));
}

}  // namespace kerrix
